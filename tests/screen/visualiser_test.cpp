// Pixel tests of the visualiser: frames drawn into a memory bitmap, checked
// against the layout, colours, glide and decay rules of the display.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "playback/channel_bars.h"
#include "player/dorivu_player.h"
#include "screen/picture_copy.h"
#include "screen/visualiser.h"

namespace {

constexpr int W = 320, H = 200;

class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(platform::start_library(false)) << allegro_error; }
  void TearDown() override { platform::stop_library(); }
};
const auto* const library_env = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

int vol_top(int i) { return window::kVolTop + window::kBandHeight * i; }
int freq_top(int i) { return window::kFreqTop + window::kBandHeight * i; }

class Visualiser : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer = create_bitmap_ex(8, W, H);
    ASSERT_NE(buffer, nullptr);
    std::memset(channels, 0, sizeof channels);
    for (auto& c : channels) c.vol = 64;
    std::memset(&music, 0, sizeof music);
    music.cur_speed = 6;
    bars.reset();
  }
  void TearDown() override { destroy_bitmap(buffer); }

  // One pass of the frame loop's drawing: clear, then the frame.
  void frame() {
    clear_to_color(buffer, 0);
    playback::PlaybackPosition pos;
    pos.order = music.cur_order;
    pos.pattern = music.cur_pattern;
    pos.line = music.cur_line;
    pos.speed = music.cur_speed;
    pos.slow_timer = music.slow_timer != 0;
    window::draw_frame(buffer, bars.step(channels), pos, W);
  }
  void frames(int n) {
    for (int k = 0; k < n; ++k) frame();
  }

  // Width of the run of non-background columns from column x0 in a row.
  int run_from(int x0, int y) const {
    int x = x0;
    while (x < W && getpixel(buffer, x, y) != 0) ++x;
    return x - x0;
  }

  // A frequency bar of len columns in the red ramp, then nothing up to the
  // marker at column X.
  void expect_bar(int top, int len, int X) const {
    for (int x = 0; x < len; ++x) expect_column(x, top, x <= 62 ? 64 + x : 126);
    for (int x = len; x < X; ++x) expect_column(x, top, 0);
  }

  // Every pixel of a band's six rows at column x has colour c.
  void expect_column(int x, int top, int c) const {
    for (int y = top; y < top + window::kBandHeight; ++y)
      ASSERT_EQ(getpixel(buffer, x, y), c) << "x=" << x << " y=" << y;
  }

  BITMAP* buffer = nullptr;
  ADLChannels channels[module::kChannels];
  DORIVU music;
  playback::ChannelBars bars;
};

TEST_F(Visualiser, StartShowsEveryVolumeBarAt65ColumnsLastOneBlack) {
  frame();
  for (int i = 0; i < module::kChannels; ++i) {
    for (int x = 0; x <= 64; ++x) expect_column(x, vol_top(i), x);
    expect_column(65, vol_top(i), 0);
    EXPECT_EQ(bars.vol_bar(i).x, 64);  // volume 64: no glide
  }
  // Between the areas nothing is drawn.
  for (int y = 54; y < 70; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(getpixel(buffer, x, y), 0);
}

TEST_F(Visualiser, VolumeBarGlidesOneColumnAFrame) {
  struct Case {
    int start_vol;     // volume the bar has settled at first
    int vol;           // the new volume
    int after_frames;  // frames drawn with the new volume
    int level;         // the bar's level drawn on the next frame
  };
  const Case cases[] = {
      {64, 40, 0, 64}, {64, 40, 1, 63},  {64, 40, 24, 40}, {64, 40, 30, 40},  // down and settles
      {64, 0, 64, 0},  {64, 0, 70, 0},                                        // volume 0
      {10, 20, 5, 15}, {10, 20, 10, 20}, {10, 20, 11, 20},                    // up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start_vol) + " vol " + std::to_string(c.vol) + " after " +
                 std::to_string(c.after_frames));
    bars.reset();
    for (auto& ch : channels) ch.vol = c.start_vol;
    frames(64 - c.start_vol);
    for (auto& ch : channels) ch.vol = c.vol;
    frames(c.after_frames);
    // the level drawn now, before this frame's step
    const int drawn = bars.vol_bar(4).x;
    frame();
    EXPECT_EQ(drawn, c.level);
    EXPECT_EQ(run_from(1, vol_top(4)), c.level);  // column 0 is colour 0: the run starts at 1
    for (int x = 1; x <= c.level; ++x) expect_column(x, vol_top(4), x);
    expect_column(c.level + 1, vol_top(4), 0);
  }
}

TEST_F(Visualiser, VolumeZeroLeavesNothingVisible) {
  for (auto& ch : channels) ch.vol = 0;
  frames(64);
  frame();
  for (int i = 0; i < module::kChannels; ++i)
    for (int x = 0; x < W; ++x) expect_column(x, vol_top(i), 0);
}

TEST_F(Visualiser, MarkerStandsAtFreqOverThreeAndBarReachesItsLeftEdge) {
  struct Case {
    int freq, marker, bar;
  };
  const Case cases[] = {{0, 0, 0}, {363, 121, 121}, {686, 228, 228}, {364, 121, 121}, {365, 121, 121}, {366, 122, 122}};
  for (const Case& c : cases) {
    SCOPED_TRACE("freq " + std::to_string(c.freq));
    bars.reset();
    channels[2].freq = c.freq;
    frame();
    const int y = freq_top(2);
    EXPECT_EQ(getpixel(buffer, c.marker, y), window::kRedLast);
    expect_bar(y, c.bar, c.marker);
    // Nothing right of the marker.
    for (int x = c.marker + 6; x < W - 48; ++x) expect_column(x, y, 0);
    // The other channels keep frequency 0: marker at column 0, no bar.
    expect_column(6, freq_top(1), 0);
    EXPECT_EQ(getpixel(buffer, 0, freq_top(1)), window::kRedLast);
  }
}

TEST_F(Visualiser, MarkerIsSixNestedSquares) {
  channels[7].freq = 363;
  frame();
  const int X = 121, y = freq_top(7);
  for (int b = 0; b < 6; ++b)
    for (int a = 0; a < 6; ++a)
      EXPECT_EQ(getpixel(buffer, X + a, y + b), 126 - 2 * std::max(a, b)) << "a=" << a << " b=" << b;
  EXPECT_EQ(getpixel(buffer, X + 5, y + 5), 116);
  EXPECT_EQ(getpixel(buffer, X + 6, y), 0);
  EXPECT_EQ(getpixel(buffer, X, y + 6), 0);  // the next band's frequency 0 marker is at column 0
}

TEST_F(Visualiser, FrequencyBarRampsToFullRedAndDecays) {
  channels[0].freq = 686;
  frame();
  for (int x = 0; x < 228; ++x) expect_column(x, freq_top(0), x <= 62 ? 64 + x : 126);
  frames(10);
  frame();
  expect_bar(freq_top(0), 228 - 11, 228);
  frames(300);
  frame();
  expect_bar(freq_top(0), 0, 228);
  EXPECT_EQ(bars.freq_bar(0).x, 0);
  EXPECT_EQ(getpixel(buffer, 228, freq_top(0)), 126);  // the marker stays
}

TEST_F(Visualiser, SameFrequencyDoesNotRestartTheBarAChangeDoes) {
  struct Step {
    int freq;
    int bar;  // the bar's length drawn in this frame
  };
  const Step steps[] = {
      {363, 121}, {363, 120}, {363, 119},  // a new note at the same value: no restart
      {385, 128}, {386, 128}, {387, 129},  // a slide restarts on every change
      {387, 128}, {0, 0},     {0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("freq " + std::to_string(s.freq));
    channels[3].freq = s.freq;
    frame();
    expect_bar(freq_top(3), s.bar, s.freq / 3);
    EXPECT_EQ(getpixel(buffer, s.freq / 3, freq_top(3)), window::kRedLast);
  }
}

// The pixels a text leaves in a bitmap cleared to 0, drawn opaque on colour 0.
std::vector<int> rendered(const char* s, int w) {
  BITMAP* b = create_bitmap_ex(8, w, 8);
  clear_to_color(b, 0);
  textout_ex(b, font, s, 0, 0, window::kTextColour, 0);
  std::vector<int> px;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < w; ++x) px.push_back(getpixel(b, x, y));
  destroy_bitmap(b);
  return px;
}

std::vector<int> region(BITMAP* b, int x0, int y0, int w) {
  std::vector<int> px;
  for (int y = y0; y < y0 + 8; ++y)
    for (int x = x0; x < x0 + w; ++x) px.push_back(getpixel(b, x, y));
  return px;
}

TEST_F(Visualiser, TickRateLabelEndsAtTheRightEdge) {
  struct Case {
    int slow_timer;
    const char* label;
    int x;
  };
  const Case cases[] = {{0, "50Hz", W - 32}, {1, "18.5Hz", W - 48}, {2, "18.5Hz", W - 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    music.slow_timer = static_cast<uint8_t>(c.slow_timer);
    frame();
    EXPECT_EQ(region(buffer, c.x, 0, W - c.x), rendered(c.label, W - c.x));
    EXPECT_EQ(text_length(font, c.label), W - c.x);
  }
}

TEST_F(Visualiser, PositionTextsWithValue255FitWithoutOverlap) {
  music.cur_line = music.cur_pattern = music.cur_order = music.cur_speed = 255;
  frame();
  struct Text {
    const char* s;
    int x, y, next;  // next: the column where the following text starts
  };
  const Text texts[] = {{"Line: 255", 0, 190, 80},
                        {"Pattern: 255", 80, 190, 176},
                        {"Order: 255", 176, 190, 256},
                        {"Speed: 255", 0, 181, W}};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.s);
    const int w = text_length(font, t.s);
    EXPECT_LE(t.x + w, t.next);
    EXPECT_EQ(region(buffer, t.x, t.y, w), rendered(t.s, w));
  }
  // The order text ends at column 255; right of it row 190-197 is empty.
  for (int y = 190; y < 198; ++y)
    for (int x = 256; x < W; ++x) ASSERT_EQ(getpixel(buffer, x, y), 0);
}

TEST_F(Visualiser, PositionTextsShowTheModulesFields) {
  music.cur_line = 7;
  music.cur_pattern = 12;
  music.cur_order = 3;
  music.cur_speed = 0;
  frame();
  EXPECT_EQ(region(buffer, 0, 190, 64), rendered("Line: 7", 64));
  EXPECT_EQ(region(buffer, 80, 190, 88), rendered("Pattern: 12", 88));
  EXPECT_EQ(region(buffer, 176, 190, 64), rendered("Order: 3", 64));
  EXPECT_EQ(region(buffer, 0, 181, 64), rendered("Speed: 0", 64));
}

// The window makes its frames of pieces drawn once (FramePieces), in a
// buffer cleared only where the frame before drew (its ink), and compares
// only the columns either frame drew with the frame shown: every frame so
// made is the frame drawn with the library's calls in a cleared buffer,
// pixel for pixel, and its changed rectangles bring the frame shown up to
// date. For a module and for a song on 9 and 18 voices, through bars cut
// at the picture's edges or beyond them, texts that change and come back,
// and a tag longer than a piece's row.
TEST(FramePieces, MakeTheFramesTheCallsDraw) {
  auto pieces = window::FramePieces::make(W);
  ASSERT_NE(pieces, nullptr);
  BITMAP* drawn = create_bitmap_ex(8, W, H);
  BITMAP* made = create_bitmap_ex(8, W, H);
  clear_bitmap(made);
  window::Ink ink(W, H);
  pieces->mark_into(&ink);
  std::vector<unsigned char> shown(static_cast<size_t>(W) * H, 0);
  std::vector<int> shown_ink(H, W), reach(H);
  std::vector<window::Rect> rects;
  unsigned seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  // Values a bar takes at the edges: none, one column, the picture's width
  // and beyond it, a marker left of column 0 and at the right edge.
  const int edges[] = {-7, -1, 0, 1, 64, 65, 314, 315, 319, 320, 341, 400, 1000};
  const std::string long_tag(100, 'x');
  for (int f = 0; f < 600; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const int kind = f / 200;  // a module, a song on 9 voices, a register stream on 18
    playback::BarFrame frame;
    frame.count = kind == 2 ? 18 : 9;
    for (int i = 0; i < frame.count; ++i) {
      const bool edge = next(4) == 0;
      frame.bar[i].level = edge ? edges[next(13)] : next(65);
      frame.bar[i].freq = edge ? edges[next(13)] : next(342);
      frame.bar[i].marker = edge ? edges[next(13)] : next(342);
    }
    playback::PlaybackPosition pos;
    pos.line = next(3) == 0 ? next(256) : 7;  // the same text most frames, as the music plays
    pos.pattern = next(8) == 0 ? next(256) : 12;
    pos.order = next(8) == 0 ? next(256) : 3;
    pos.speed = next(16) == 0 ? next(256) : 6;
    pos.slow_timer = next(16) == 0;
    pos.midi = kind > 0;
    pos.seconds = f / 70;
    pos.length = 200;
    pos.beat = next(4) == 0 ? -1 : f / 35;
    pos.voices = next(19);
    pos.card = next(8) == 0 ? "OPL2 x2" : "OPL3";
    pos.stream = kind == 2;
    pos.format = "VGM 1.51";
    pos.track = next(3) == 0 ? long_tag.c_str() : "Track";
    pos.game = next(2) ? "Game" : "";
    clear_bitmap(drawn);
    window::clear_inked(made, ink);
    ink.clear();
    if (pos.midi) {
      window::draw_midi_frame(drawn, frame, pos, W);
      window::draw_midi_frame(made, frame, pos, W, pieces.get());
    } else {
      window::draw_frame(drawn, frame, pos, W);
      window::draw_frame(made, frame, pos, W, pieces.get());
    }
    for (int y = 0; y < H; ++y) ASSERT_EQ(std::memcmp(drawn->line[y], made->line[y], W), 0) << "row " << y;
    for (int y = 0; y < H; ++y) reach[y] = std::max(ink[y], shown_ink[y]);
    window::changed_rects(made->line, shown.data(), W, H, &rects, reach.data());
    for (const window::Rect& r : rects)
      for (int y = r.y; y < r.y + r.h; ++y)
        std::memcpy(&shown[static_cast<size_t>(y) * W + r.x], made->line[y] + r.x, static_cast<size_t>(r.w));
    for (int y = 0; y < H; ++y)
      ASSERT_EQ(std::memcmp(&shown[static_cast<size_t>(y) * W], made->line[y], W), 0) << "shown row " << y;
    std::copy(ink.rows(), ink.rows() + H, shown_ink.begin());
  }
  destroy_bitmap(made);
  destroy_bitmap(drawn);
}

TEST(Palette, GreyAndRedRampsRestLeftAlone) {
  PALETTE before;
  for (int n = 0; n < PAL_SIZE; ++n) {
    before[n].r = static_cast<unsigned char>((n * 7) & 63);
    before[n].g = static_cast<unsigned char>((n * 3) & 63);
    before[n].b = static_cast<unsigned char>((n * 5) & 63);
  }
  set_palette(before);
  create_palette();
  PALETTE after;
  get_palette(after);
  for (int n = 0; n < PAL_SIZE; ++n) {
    SCOPED_TRACE(n);
    if (n <= 63) {
      EXPECT_EQ(after[n].r, n);
      EXPECT_EQ(after[n].g, n);
      EXPECT_EQ(after[n].b, n);
    } else if (n <= 126) {
      EXPECT_EQ(after[n].r, n - 64);
      EXPECT_EQ(after[n].g, 0);
      EXPECT_EQ(after[n].b, 0);
    } else {
      EXPECT_EQ(after[n].r, before[n].r);
      EXPECT_EQ(after[n].g, before[n].g);
      EXPECT_EQ(after[n].b, before[n].b);
    }
  }
}

}  // namespace
