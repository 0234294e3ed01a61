// The terminal display's layout: a picture laid out on grids of several
// sizes, checked for the rows, the bars' cells and how it degrades.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tty/layout.h"

namespace {

using tty::Bar;
using tty::Ink;
using tty::Picture;
using tty::TextGrid;

Picture module_picture() {
  Picture p;
  p.title = "demo.rad";
  p.description = "A little tune";
  p.corner = "50Hz";
  p.position = {{"Line", "L", "12"}, {"Pattern", "P", "3"}, {"Order", "O", "5"}, {"Speed", "S", "6"}};
  p.time = "0:42";
  p.list = "2/5";
  p.bars.assign(9, Bar{});
  return p;
}

// The rows that are bar rows: " N " then bar cells or blanks.
int bar_rows(const TextGrid& g) {
  int n = 0;
  for (int y = 0; y < g.height(); ++y)
    if (std::regex_search(g.row_text(y), std::regex("^[ 1][0-9] [=# -]*( [ 1][0-9] [=# -]*)?$"))) ++n;
  return n;
}

int row_of(const TextGrid& g, const std::string& start) {
  for (int y = 0; y < g.height(); ++y)
    if (g.row_text(y).rfind(start, 0) == 0) return y;
  return -1;
}

// The cells of one ink in a row, from the left.
int count_ink(const TextGrid& g, int y, Ink ink) {
  int n = 0;
  for (int x = 0; x < g.width(); ++x) n += g.at(x, y).ink == ink;
  return n;
}

int first_ink(const TextGrid& g, int y, Ink ink) {
  for (int x = 0; x < g.width(); ++x)
    if (g.at(x, y).ink == ink) return x;
  return -1;
}

TEST(TerminalLayout, FullSizeShowsTitleNineBarRowsPositionAndTime) {
  const TextGrid g = tty::lay_out(module_picture(), 80, 24);
  EXPECT_EQ(g.row_text(0).rfind("VOZIVEZIVU  demo.rad", 0), 0u) << g.row_text(0);
  EXPECT_EQ(g.row_text(0).substr(g.row_text(0).size() - 6), "  50Hz");
  EXPECT_EQ(g.row_text(1), " A little tune");
  EXPECT_EQ(bar_rows(g), 9);
  const int first = row_of(g, " 1 ");
  ASSERT_GT(first, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g.row_text(first + i).substr(0, 3), " " + std::to_string(i + 1) + " ");
  EXPECT_GE(row_of(g, "Line: 12   Pattern: 3   Order: 5   Speed: 6"), first + 9);
  const int time = row_of(g, "Time: 0:42   File 2/5");
  ASSERT_GT(time, 0);
  EXPECT_NE(g.row_text(time).find("h: keys"), std::string::npos);
}

TEST(TerminalLayout, BarsFollowTheWindowsColumns) {
  Picture p = module_picture();
  p.bars[0] = {0, 0, 64};      // full volume; marker at column 0, no frequency bar
  p.bars[1] = {160, 160, 0};   // volume 0; the bar reaches the marker in the middle
  p.bars[2] = {319, 100, 32};  // marker at the right edge, bar part-way
  const TextGrid g = tty::lay_out(p, 80, 24);
  const int y = row_of(g, " 1 ");

  // Full volume fills every volume cell, in greys rising along the bar.
  const int vol_cells = count_ink(g, y, Ink::volume);
  EXPECT_GE(vol_cells, 4);
  EXPECT_EQ(count_ink(g, y + 1, Ink::volume), 0);
  EXPECT_NEAR(count_ink(g, y + 2, Ink::volume), vol_cells / 2, 1);
  const int vx = first_ink(g, y, Ink::volume);
  for (int k = 1; k < vol_cells; ++k) EXPECT_GT(g.at(vx + k, y).shade, g.at(vx + k - 1, y).shade);
  EXPECT_LE(g.at(vx + vol_cells - 1, y).shade, 63);

  // Markers: one cell each; the frequency area runs from after the volume cells to the edge.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(count_ink(g, y + i, Ink::marker), 1);
  const int fx = first_ink(g, y, Ink::marker);  // column 0 of the frequency area
  EXPECT_EQ(count_ink(g, y, Ink::peak), 0);
  EXPECT_EQ(first_ink(g, y + 2, Ink::marker), 79 - 1) << "the marker of column 319 in the last cell";
  // A bar that reaches its marker ends in the cell before it, red shades
  // rising to the full red and staying there.
  const int m = first_ink(g, y + 1, Ink::marker);
  EXPECT_NEAR(m - fx, (80 - 1 - fx) / 2, 1);
  EXPECT_EQ(count_ink(g, y + 1, Ink::peak), m - fx);
  EXPECT_LT(g.at(fx, y + 1).shade, g.at(fx + 3, y + 1).shade);
  EXPECT_EQ(g.at(m - 1, y + 1).shade, 126);
  EXPECT_EQ(g.at(m, y + 1).shade, 126);
}

TEST(TerminalLayout, DegradesWithTheTerminalsSize) {
  struct Case {
    int w, h, voices;
    int bar_rows;          // rows of bars shown
    const char* position;  // the position line's start, "" for none
  } cases[] = {
      {80, 24, 9, 9, "Line: 12   Pattern: 3"},
      {40, 12, 9, 9, "Line: 12  Pattern: 3  Order: 5"},  // narrower gaps
      {39, 12, 9, 9, "L12 P3 O5 S6"},                    // short forms
      {20, 12, 9, 9, "L12 P3 O5 S6"},
      {19, 12, 9, 0, "L12 P3 O5 S6"},           // too narrow for bars: texts only
      {80, 11, 9, 0, "Line: 12   Pattern: 3"},  // too short for bars
      {80, 24, 18, 18, "Line: 12"},             // 18 voices in one column
      {80, 16, 18, 9, "Line: 12"},              // ... or two
      {80, 1, 9, 0, "Line: 12   Pattern: 3   Order: 5   Speed: 6  0:42 2/5"},
      {0, 0, 9, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.voices) + " bars");
    Picture p = module_picture();
    p.bars.assign(static_cast<size_t>(c.voices), Bar{100, 90, 40});
    const TextGrid g = tty::lay_out(p, c.w, c.h);
    ASSERT_EQ(g.width(), c.w);
    ASSERT_EQ(g.height(), c.h);
    EXPECT_EQ(bar_rows(g), c.bar_rows);
    if (*c.position) {
      EXPECT_GE(row_of(g, c.position), 0);
    }
    for (int y = 0; y < g.height(); ++y) EXPECT_LE(static_cast<int>(g.row_text(y).size()), c.w);
  }
}

TEST(TerminalLayout, TwoColumnsOfVoicesNumberedInOrder) {
  Picture p = module_picture();
  p.bars.assign(18, Bar{});
  const TextGrid g = tty::lay_out(p, 80, 16);
  const int y = row_of(g, " 1 ");
  ASSERT_GE(y, 0);
  EXPECT_EQ(g.row_text(y + 8).substr(0, 3), " 9 ");
  EXPECT_EQ(g.row_text(y).substr(40, 3), "10 ");
  EXPECT_EQ(g.row_text(y + 8).substr(40, 3), "18 ");
}

TEST(TerminalLayout, HelpAndPauseAndForeignBytes) {
  Picture p = module_picture();
  p.help = true;
  p.paused = true;
  p.help_lines = {"Space    pause / resume", "q Esc    end"};
  p.title = "caf\xc3\xa9\xff.rad";  // UTF-8, then a byte that is none
  const TextGrid g = tty::lay_out(p, 80, 24);
  EXPECT_EQ(bar_rows(g), 0);
  EXPECT_GE(row_of(g, " Space    pause / resume"), 0);
  EXPECT_GE(row_of(g, "Time: 0:42   File 2/5   Paused"), 0);
  EXPECT_EQ(g.row_text(0).rfind("VOZIVEZIVU  caf\xc3\xa9?.rad", 0), 0u) << g.row_text(0);
}

// More keys than bar rows: two columns where the terminal is wide enough,
// so that every key is shown.
TEST(TerminalLayout, AKeyHelpTallerThanTheBarsTakesTwoColumns) {
  Picture p = module_picture();
  p.help = true;
  for (int i = 0; i < 11; ++i)
    p.help_lines.push_back("key" + std::to_string(i) + std::string(12, ' ') + "what it does");
  const TextGrid g = tty::lay_out(p, 80, 24);
  for (const std::string& line : p.help_lines) {
    bool shown = false;
    for (int y = 0; y < g.height(); ++y) shown |= g.row_text(y).find(line) != std::string::npos;
    EXPECT_TRUE(shown) << line;
  }
}

}  // namespace

namespace {

// A pattern page of 64 lines, playing line 20 of order 1.
tty::Picture pattern_picture() {
  static const playback::PatternPage page = [] {
    playback::PatternPage made;
    made.line = 20;
    made.order = 1;
    made.orders = {0, 3, -1};
    made.lines.resize(playback::kPatternLines);
    for (auto& line : made.lines) line.fill("--- . ...");
    made.lines[20][0] = "C-4 1 A05";
    made.lines[20][8] = "F#3 V 3FF";
    return made;
  }();
  tty::Picture p = module_picture();
  p.pattern = true;
  p.page = &page;
  return p;
}

TEST(TerminalLayout, ThePatternViewInEightyColumnsAndWider) {
  struct Case {
    int width;
    std::string playing;
  };
  for (const Case& c :
       {Case{80, "20 C-41A05 ---.... ---.... ---.... ---.... ---.... ---.... ---.... F#3V3FF"},
        Case{100, "20 C-4 1 A05 --- . ... --- . ... --- . ... --- . ... --- . ... --- . ... --- . ... F#3 V 3FF"}}) {
    const TextGrid g = tty::lay_out(pattern_picture(), c.width, 24);
    const int y = row_of(g, c.playing);
    ASSERT_GE(y, 0) << c.width;
    EXPECT_EQ(g.at(0, y).ink, tty::Ink::playing);
    EXPECT_EQ(g.at(0, y - 1).ink, tty::Ink::text);
    EXPECT_GE(row_of(g, "19 "), 0);
    EXPECT_GE(row_of(g, "Orders: 0 [3] ->"), 0);
    for (int r = 0; r < g.height(); ++r) EXPECT_LE(static_cast<int>(g.row_text(r).size()), c.width);
  }
}

}  // namespace
