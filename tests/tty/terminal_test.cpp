// tty::Terminal on a real pseudo-terminal: raw mode and keys, colours by
// terminal type, a new size, and the terminal given back on every way out.
#include <curses.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/tty/pty.h"

namespace {

using ttytest::PtyProgram;

std::string probe_path() { return std::string(VOZ_BINARY_DIR) + "/tests/tty/tty_terminal_probe"; }

PtyProgram::Options probe(const std::string& term = "xterm-256color") {
  PtyProgram::Options o;
  o.argv = {probe_path()};
  o.env = {{"TERM", term}};
  return o;
}

// The terminal as it was before: cooked mode with echo, the cursor shown,
// the main screen.
void expect_given_back(const PtyProgram& p) {
  const termios t = p.modes();
  EXPECT_TRUE(t.c_lflag & ICANON) << "cooked mode";
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ISIG);
  EXPECT_TRUE(p.cursor_visible());
  EXPECT_FALSE(p.alternate_screen());
}

bool shows(const PtyProgram& p, const std::string& text) { return p.screen_text().find(text) != std::string::npos; }

TEST(Terminal, RawModeKeysAndTheWayBack) {
  PtyProgram p(probe());
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "80x24 full"); }, 10)) << p.screen_text();
  const termios raw = p.modes();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG)) << "raw mode";
  EXPECT_FALSE(p.cursor_visible());
  EXPECT_TRUE(p.alternate_screen());
  // Ctrl+C arrives as a key; an arrow as one key code.
  p.send("\x03");
  p.send("\x1bOD");  // as a terminal sends it in keypad mode
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "keys: 3 " + std::to_string(KEY_LEFT)); }, 10)) << p.screen_text();
  p.send("q");
  EXPECT_EQ(p.wait_exit(10), 0);
  expect_given_back(p);
  EXPECT_TRUE(shows(p, "closed"));
}

TEST(Terminal, GivenBackOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* key;  // or null: SIGTERM
    int status, signal;
  } cases[] = {
      {"a crash", "c", -1, SIGABRT},
      {"exit() while open", "x", 3, 0},
      {"SIGTERM", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProgram p(probe());
    ASSERT_TRUE(p.wait_until([&] { return shows(p, "80x24"); }, 10)) << p.screen_text();
    ASSERT_TRUE(p.alternate_screen());
    if (c.key)
      p.send(c.key);
    else
      p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(10), c.status);
    EXPECT_EQ(p.signal_number(), c.signal);
    expect_given_back(p);
  }
}

TEST(Terminal, ColoursFollowTheTerminalType) {
  struct Case {
    const char* term;
    const char* mode;
    int volume_bg, peak_bg;  // xterm colour indexes; -1 default
    const char* cells;       // the bar cells' characters
  } cases[] = {
      {"xterm-256color", "full", 231, 196, "   "},  // grey 63: white; red 126: the cube's full red
      {"xterm", "eight", COLOR_WHITE, COLOR_RED, "  #"},
      {"vt100", "none", -1, -1, "=-#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    PtyProgram p(probe(c.term));
    ASSERT_TRUE(p.wait_until([&] { return shows(p, std::string("80x24 ") + c.mode); }, 10)) << p.screen_text();
    p.pump(0.2);  // the rest of the frame
    EXPECT_EQ(p.background(2, 0), c.volume_bg);
    EXPECT_EQ(p.background(2, 1), c.peak_bg);
    EXPECT_EQ(p.row(2).substr(0, 3), std::string(c.cells).substr(0, p.row(2).size()));
    p.send("q");
    EXPECT_EQ(p.wait_exit(10), 0);
  }
}

// Frame after frame, only the cells that changed are sent: what the
// terminal shows at the end is what the last frame shows drawn alone, cell
// for cell (characters, colours, attributes), in every colour mode and
// encoding.
TEST(Terminal, FramesDrawnOneAfterAnotherLookAsTheLastDrawnAlone) {
  struct Case {
    const char* term;
    const char* locale;
  } cases[] = {{"xterm-256color", "C.UTF-8"}, {"xterm", "C.UTF-8"}, {"vt100", "C"}, {"xterm-256color", "C"}};
  constexpr int kLast = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.locale);
    std::string looks[2];
    for (int alone = 0; alone < 2; ++alone) {
      PtyProgram::Options o = probe(c.term);
      o.argv = {probe_path(), "frames", alone ? std::to_string(kLast) : "1", std::to_string(kLast)};
      o.env.push_back({"LC_ALL", c.locale});
      PtyProgram p(o);
      ASSERT_TRUE(p.wait_until([&] { return shows(p, "frame " + std::to_string(kLast)); }, 10)) << p.screen_text();
      p.pump(0.2);  // the rest of the frame
      looks[alone] = p.screen_look();
      p.send("q");
      EXPECT_EQ(p.wait_exit(10), 0);
      expect_given_back(p);
    }
    EXPECT_EQ(looks[0], looks[1]);
  }
}

// A suspend (kill -TSTP) gives the terminal back, with the cursor on the
// last row (below the picture where there is no alternate screen), and the
// way on takes it again and draws the whole frame. (The test's program has
// no shell to stop for, so it goes on at once.)
TEST(Terminal, ASuspendGivesTheTerminalBackAndTheFrameComesBackWhole) {
  for (const char* term : {"xterm-256color", "vt100"}) {
    SCOPED_TRACE(term);
    PtyProgram p(probe(term));
    ASSERT_TRUE(p.wait_until([&] { return shows(p, "80x24"); }, 10)) << p.screen_text();
    const bool alternate = p.alternate_screen(), cursor = p.cursor_visible();  // vt100: neither to switch
    const size_t before = p.output().size();
    p.signal(SIGTSTP);
    ASSERT_TRUE(p.wait_until([&] { return p.output().find("\x1b[24;1H", before) != std::string::npos; }, 10))
        << "the cursor to the last row";
    if (alternate) {
      ASSERT_TRUE(p.wait_until([&] { return p.output().find("\x1b[?1049l", before) != std::string::npos; }, 10))
          << "the alternate screen left";
    }
    ASSERT_TRUE(p.wait_until([&] { return shows(p, "80x24"); }, 10)) << p.screen_text();
    EXPECT_EQ(p.alternate_screen(), alternate);
    EXPECT_EQ(p.cursor_visible(), cursor);
    EXPECT_FALSE(p.modes().c_lflag & (ICANON | ECHO | ISIG)) << "raw mode again";
    p.send("q");
    EXPECT_EQ(p.wait_exit(10), 0);
    expect_given_back(p);
  }
}

TEST(Terminal, ANewSizeIsPickedUp) {
  PtyProgram p(probe());
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "80x24"); }, 10));
  p.resize(20, 60);
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "60x20"); }, 10)) << p.screen_text();
  p.send("q");
  EXPECT_EQ(p.wait_exit(10), 0);
}

}  // namespace
