// The whole program in a real window, as a user runs it: a virtual X server,
// `vozivezivu MODULE` with a register log, a screenshot of the window checked
// pixel by pixel (bars, markers, status texts, palette colours), then Escape
// or the close button; the program must end with status 0, print its closing
// notice only once the window is gone, and leave the chip silent with the FM
// driver's exit reset as the last register writes. Ctrl+C ends it the same way.
//
// Needs Xvfb, xdotool and ImageMagick's import; skips without them, and
// without a module to play (examples/demo.rad, else one from the shared
// test modules).
#include <allegro.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/allegro_system.h"
#include "playback/controls.h"
#include "tests/e2e/x_session.h"
#include "tests/module/rad_fixture.h"

namespace {

using e2e::Image;

constexpr int W = 320, H = 200;
// The window's scale without --scale on the virtual screen (800x600): the
// largest in half the screen, at least 2.
constexpr int kDefaultScale = 2;
constexpr int kTextColour = 60;
constexpr int kBandHeight = 6;
constexpr int kVolTop = 70;
constexpr int kChannels = 9;
constexpr const char* kTitle = "VOZIVEZIVU";
constexpr const char* kClosingLine = "VOZIVEZIVU - thanks for listening!";

// The built-in font, to know what the status texts must look like.
class FontEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(platform::start_library(false)) << allegro_error; }
  void TearDown() override { platform::stop_library(); }
};
const auto* const font_env = ::testing::AddGlobalTestEnvironment(new FontEnvironment);

// A module of one short pass (0.24 s): pattern 0 holds a note, then a break
// to the next order, and the order list is pattern 0 alone.
void write_short_module(const std::string& path) {
  radfix::RadFile rad;
  radfix::InstBytes inst;
  inst.fill(0x11);
  rad.instruments = {{1, inst}};
  rad.patterns[0] = {0x00, 0x80, 0x41, 0x10, 0x81, 0x80, 0x00, 0x0D, 0x00};
  const radfix::Bytes bytes = rad.bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string module_path() {
  const std::string demo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";
  if (exists(demo)) return demo;
  const std::string shared = std::string(VOZ_SHARED_DIR) + "/modules/rip4.rad";
  if (exists(shared)) return shared;
  return "";
}

// The module's tick-rate label: header flag bit 6 marks a slow module.
std::string tick_label(const std::string& module) {
  const std::string bytes = read_file(module);
  constexpr size_t kFlags = 17;
  constexpr unsigned kSlowTimer = 0x40;
  return bytes.size() > kFlags && (static_cast<unsigned char>(bytes[kFlags]) & kSlowTimer) ? "18.5Hz" : "50Hz";
}

// ---- the picture ---------------------------------------------------------------------------------

// A screenshot as palette entries: grey n (0-63) or red n - 64 (64-126), each
// component shown as n * 255 / 63. Black reads as 0. -1: no palette colour.
struct Picture {
  std::vector<int> px;
  int at(int x, int y) const { return px[static_cast<size_t>(y) * W + x]; }
};

int level(int v) {
  const int n = (v * 63 + 127) / 255;
  return std::abs(n * 255 / 63 - v) <= 2 ? n : -1;
}

int palette_entry(const uint8_t* p) {
  if (p[0] == p[1] && p[1] == p[2]) return level(p[0]);
  if (p[1] == 0 && p[2] == 0) {
    const int n = level(p[0]);
    return n < 0 || n > 62 ? -1 : 64 + n;
  }
  return -1;
}

// The 320x200 picture from a screenshot `scale` times larger, every block of
// scale x scale pixels one colour.
::testing::AssertionResult to_picture(const Image& image, int scale, Picture* pic) {
  if (image.w != W * scale || image.h != H * scale)
    return ::testing::AssertionFailure() << "window is " << image.w << "x" << image.h;
  pic->px.assign(W * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = image.at(x * scale, y * scale);
      for (int b = 0; b < scale; ++b)
        for (int a = 0; a < scale; ++a)
          if (!std::equal(p, p + 3, image.at(x * scale + a, y * scale + b)))
            return ::testing::AssertionFailure() << "block at " << x << "," << y << " is not one colour";
      const int e = palette_entry(p);
      if (e < 0)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is not a palette colour: " << int(p[0])
                                             << "," << int(p[1]) << "," << int(p[2]);
      pic->px[static_cast<size_t>(y) * W + x] = e;
    }
  return ::testing::AssertionSuccess();
}

// Red entry 64 is black like grey 0.
int shown(int entry) { return entry == 64 ? 0 : entry; }

// A volume band: column x in grey x from column 0 to the level, black after.
// The level, or -1 when the band is not such a bar.
int volume_level(const Picture& pic, int i) {
  const int top = kVolTop + kBandHeight * i;
  int len = 1;
  while (len < W && pic.at(len, top) == len) ++len;
  for (int y = top; y < top + kBandHeight; ++y)
    for (int x = 0; x < W; ++x)
      if (pic.at(x, y) != (x < len ? x : 0)) return -1;
  return len - 1;
}

struct FreqBand {
  int marker = -1;  // the marker's column
  int bar = -1;     // the bar's length
};

// A frequency band: a red-ramp bar from column 0 (column x in 64 + x, from
// column 62 on 126), black up to the 6x6 marker whose pixel (X + a, top + b)
// is 126 - 2 max(a, b), black after it. marker -1 when the band is not that.
FreqBand frequency_band(const Picture& pic, int i) {
  const int top = kBandHeight * i;
  const int right = top < 8 ? W - 48 : W;  // the tick-rate label's corner
  auto marker_at = [&](int X) {
    for (int b = 0; b < kBandHeight; ++b)
      for (int a = 0; a < kBandHeight; ++a)
        if (pic.at(X + a, top + b) != 126 - 2 * std::max(a, b)) return false;
    return true;
  };
  FreqBand band;
  for (int X = 0; X + kBandHeight <= right && band.marker < 0; ++X)
    if (marker_at(X)) band.marker = X;
  if (band.marker < 0) return {};
  int len = 0;
  while (len < band.marker && pic.at(len, top) == shown(std::min(64 + len, 126))) ++len;
  // A bar's first column is black, like the background: a bar of length 1 and
  // none look the same.
  for (int y = top; y < top + kBandHeight; ++y)
    for (int x = 0; x < right; ++x) {
      if (x >= band.marker && x < band.marker + kBandHeight) continue;
      if (pic.at(x, y) != (x < len ? shown(std::min(64 + x, 126)) : 0)) return {};
    }
  band.bar = len;
  return band;
}

// Whether the region (x0..x0+w-1, y0..y0+7) shows exactly `text` in the text
// colour from its left edge, black elsewhere.
bool shows_text(const Picture& pic, int x0, int y0, int w, const std::string& text) {
  BITMAP* b = create_bitmap_ex(8, w, 8);
  clear_to_color(b, 0);
  textout_ex(b, font, text.c_str(), 0, 0, kTextColour, 0);
  bool same = true;
  for (int y = 0; y < 8 && same; ++y)
    for (int x = 0; x < w && same; ++x) same = pic.at(x0 + x, y0 + y) == getpixel(b, x, y);
  destroy_bitmap(b);
  return same;
}

// The value a status text shows ("Line: %d" and so on), or -1.
int shown_value(const Picture& pic, int x0, int y0, int w, const std::string& prefix) {
  for (int v = 0; v <= 255; ++v)
    if (shows_text(pic, x0, y0, w, prefix + std::to_string(v))) return v;
  return -1;
}

// Whether `text` stands somewhere in the picture, whole (drawn opaque in the
// text colour, as the window draws its texts).
bool shows_text_anywhere(const Picture& pic, const std::string& text) {
  const int w = static_cast<int>(text.size()) * 8;
  BITMAP* b = create_bitmap_ex(8, w, 8);
  clear_to_color(b, 0);
  textout_ex(b, font, text.c_str(), 0, 0, kTextColour, 0);
  bool found = false;
  for (int y0 = 0; y0 + 8 <= H && !found; ++y0)
    for (int x0 = 0; x0 + w <= W && !found; ++x0) {
      bool same = true;
      for (int y = 0; y < 8 && same; ++y)
        for (int x = 0; x < w && same; ++x) same = pic.at(x0 + x, y0 + y) == getpixel(b, x, y);
      found = same;
    }
  destroy_bitmap(b);
  return found;
}

struct Screen {
  int volume[kChannels];
  FreqBand freq[kChannels];
  int line, pattern, order, speed;
  bool label;
  bool blank_between;  // nothing between the areas
};

Screen read_screen(const Picture& pic, const std::string& label) {
  Screen s{};
  for (int i = 0; i < kChannels; ++i) {
    s.volume[i] = volume_level(pic, i);
    s.freq[i] = frequency_band(pic, i);
  }
  s.line = shown_value(pic, 0, 190, 80, "Line: ");
  s.pattern = shown_value(pic, 80, 190, 96, "Pattern: ");
  s.order = shown_value(pic, 176, 190, W - 176, "Order: ");
  s.speed = shown_value(pic, 0, 181, W, "Speed: ");
  // The label ends at the right edge: "50Hz" from W - 32, "18.5Hz" from W - 48.
  const int lx = W - 8 * static_cast<int>(label.size());
  s.label = shows_text(pic, lx, 0, W - lx, label);
  s.blank_between = true;
  auto blank_rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < W; ++x)
        if (pic.at(x, y) != 0) s.blank_between = false;
  };
  blank_rows(54, 70);
  blank_rows(124, 181);
  blank_rows(189, 190);
  blank_rows(198, 200);
  return s;
}

// Music is showing: some volume bar and a marker within the notes' range
// (frequencies 363 to 686 put it at columns 121 to 228).
bool playing(const Screen& s) {
  bool vol = false, marker = false;
  for (int i = 0; i < kChannels; ++i) {
    vol |= s.volume[i] > 0;
    marker |= s.freq[i].marker >= 121 && s.freq[i].marker <= 228;
  }
  return vol && marker;
}

// Everything the screen must show while a module plays.
::testing::AssertionResult screen_ok(const Picture& pic, const std::string& label) {
  const Screen s = read_screen(pic, label);
  auto fail = [] { return ::testing::AssertionFailure(); };
  for (int i = 0; i < kChannels; ++i) {
    if (s.volume[i] < 0 || s.volume[i] > 64) return fail() << "channel " << i << ": no grey ramp volume bar";
    const FreqBand& f = s.freq[i];
    if (f.marker < 0) return fail() << "channel " << i << ": no red ramp frequency bar with its marker";
    if (f.marker != 0 && (f.marker < 121 || f.marker > 228))
      return fail() << "channel " << i << ": marker at column " << f.marker;
  }
  if (!playing(s)) return fail() << "no bars: the music does not show";
  if (!s.label) return fail() << "no \"" << label << "\" at the top right";
  if (s.line < 0 || s.line > 63) return fail() << "no \"Line: %d\" at (0, 190)";
  if (s.pattern < 0 || s.pattern > 31) return fail() << "no \"Pattern: %d\" at (80, 190)";
  if (s.order < 0) return fail() << "no \"Order: %d\" at (176, 190)";
  if (s.speed < 0) return fail() << "no \"Speed: %d\" at (0, 181)";
  if (!s.blank_between) return fail() << "something drawn outside the bands and texts";
  return ::testing::AssertionSuccess();
}

// ---- the register log -------------------------------------------------------------------------------

struct Write {
  unsigned reg, val;
};

std::vector<Write> log_writes(const std::string& path) {
  std::vector<Write> w;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    unsigned reg, val;
    if (std::sscanf(line.c_str(), "w %x %x", &reg, &val) == 2) w.push_back({reg, val});
  }
  return w;
}

// The log's last writes are the FM driver's reset: every register from 0xF5
// down to 0x01 cleared (the key-on bits with them), then only silencing
// writes (operator levels 63, the wave-select enable, the rhythm register's
// deep tremolo and vibrato, the second bank's clearing), 0xBD last. With
// `music`, notes were keyed on before it.
::testing::AssertionResult ends_with_exit_reset(const std::vector<Write>& w, bool music = true) {
  constexpr unsigned kTop = 0xF5;
  size_t sweep = w.size();
  for (size_t p = w.size(); p-- > 0;) {
    if (w[p].reg != kTop || w[p].val != 0 || p + kTop > w.size()) continue;
    bool run = true;
    for (unsigned k = 0; k < kTop && run; ++k) run = w[p + k].reg == kTop - k && w[p + k].val == 0;
    if (run) {
      sweep = p;
      break;
    }
  }
  if (sweep == w.size()) return ::testing::AssertionFailure() << "no register reset in the log";
  for (size_t p = sweep + kTop; p < w.size(); ++p) {
    const Write& x = w[p];
    const bool level = (x.reg & 0xFF) >= 0x40 && (x.reg & 0xFF) <= 0x55 && x.val == 0x3F;
    const bool silent_setup = (x.reg & 0xFF) == 0x01 || (x.reg & 0xFF) == 0xBD || x.reg == 0x105 || x.val == 0;
    const bool keys_on = (x.reg & 0xF0) == 0xB0 && (x.reg & 0x0F) <= 8 && (x.val & 0x20);
    if (!(level || silent_setup) || keys_on)
      return ::testing::AssertionFailure() << "write " << std::hex << x.reg << " " << x.val << " after the reset";
  }
  if (w.back().reg != 0xBD) return ::testing::AssertionFailure() << "last write is to " << std::hex << w.back().reg;
  bool notes = false;
  for (size_t p = 0; p < sweep; ++p) notes |= (w[p].reg & 0xF0) == 0xB0 && (w[p].val & 0x20);
  if (music && !notes) return ::testing::AssertionFailure() << "no note was played before the reset";
  return ::testing::AssertionSuccess();
}

// ---- the sessions -----------------------------------------------------------------------------------

std::string program() { return std::string(VOZ_BINARY_DIR) + "/app/vozivezivu"; }

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = module_path();
    if (module_.empty()) GTEST_SKIP() << "no module to play";
    char dir[] = "/tmp/voz-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/opl.log";
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The module from now on: a copy of it marked as slow.
  void use_slow_copy() {
    std::string bytes = read_file(module_);
    ASSERT_GT(bytes.size(), 17u);
    bytes[17] = static_cast<char>(bytes[17] | 0x40);
    module_ = dir_ + "/slow.rad";
    std::ofstream(module_, std::ios::binary) << bytes;
  }

  // Tools for a window session; false (the test skipped) without them.
  bool x_tools() {
    xvfb_path_ = e2e::find_tool("Xvfb");
    xdotool_ = e2e::find_tool("xdotool");
    import_ = e2e::find_tool("import");
    return !xvfb_path_.empty() && !xdotool_.empty() && !import_.empty();
  }

  std::unique_ptr<e2e::Process> start(std::vector<std::string> options, const std::string& display) {
    std::vector<std::string> argv = {program(), "--opl-log=" + log_};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(module_);
    e2e::Env env = {{"SDL_AUDIODRIVER", "dummy"},
                    {"HOME", dir_},
                    // the leaks of system libraries that sanitizer builds ignore
                    {"LSAN_OPTIONS", "suppressions=" + std::string(VOZ_SOURCE_DIR) + "/scripts/lsan.supp"}};
    std::vector<std::string> unset;
    if (display.empty())
      unset.push_back("DISPLAY");
    else
      env.push_back({"DISPLAY", display});
    return std::make_unique<e2e::Process>(argv, env, unset, dir_, dir_ + "/stderr.txt");
  }

  std::string stderr_text() { return read_file(dir_ + "/stderr.txt"); }

  // The window of the program, once it is there; 0 if it never comes.
  unsigned long wait_for_window(const std::string& display, e2e::Process& p) {
    return e2e::wait_for_window(display, kTitle, p);
  }

  bool screenshot(const std::string& display, unsigned long window, Image* image) {
    const auto r = e2e::run_tool({import_, "-window", std::to_string(window), "-depth", "8", "ppm:-"}, display);
    return r.status == 0 && e2e::parse_ppm(r.out, image);
  }

  // About a second into the music, the window's picture. A screenshot may
  // catch the window between two frames, and the sound device's first blocks
  // may take a moment: a few more are taken until one shows the music.
  void check_picture(const std::string& display, unsigned long window, int scale) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "no screenshot";
    for (int attempt = 0; attempt < 40 && !last; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      Image image;
      ASSERT_TRUE(screenshot(display, window, &image));
      Picture pic;
      last = to_picture(image, scale, &pic);
      if (last) last = screen_ok(pic, tick_label(module_));
    }
    EXPECT_TRUE(last);
  }

  // The program's output up to its closing notice. When the notice arrives
  // the program is held still for a moment to look whether its window is
  // still there.
  void expect_clean_end(e2e::Process& p, const std::string& display, bool music = true) {
    std::vector<std::string> lines;
    std::string line;
    bool window_at_notice = true;
    while (p.read_line(&line, 30)) {
      lines.push_back(line);
      if (line.find(kTitle) != std::string::npos) {
        p.stop();
        window_at_notice = e2e::find_window(display, kTitle) != 0;
        p.resume();
      }
    }
    EXPECT_EQ(p.wait(30), 0) << stderr_text();
    ASSERT_EQ(lines.size(), 3u) << stderr_text();
    EXPECT_EQ(lines[0], "Initing...");
    EXPECT_EQ(lines[1], "Loading music...");
    EXPECT_NE(lines[2].find(kTitle), std::string::npos) << "the closing notice names the program: " << lines[2];
    EXPECT_FALSE(window_at_notice) << "the closing notice came while the window was still open";
    EXPECT_TRUE(ends_with_exit_reset(log_writes(log_), music));
  }

  std::string module_, dir_, log_;
  std::string xvfb_path_, xdotool_, import_;
};

// How the user ends the session, the window's size, and whether the module
// is marked as slow (a copy with the header's slow-timer flag set).
struct Ending {
  const char* name;
  int scale;  // --scale, 0 for none (the window then kDefaultScale times the picture)
  enum { escape_key, close_button, interrupt, interrupt_at_once } how;
  bool slow = false;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class WindowSession : public Window, public ::testing::WithParamInterface<Ending> {};

TEST_P(WindowSession, PlaysShowsTheChannelsAndEndsCleanly) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const Ending& e = GetParam();
  if (e.slow) use_slow_copy();
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_path_)) << x.why();
  std::vector<std::string> options;
  if (e.scale != 0) options.push_back("--scale=" + std::to_string(e.scale));
  auto p = start(options, x.display());
  const unsigned long window = wait_for_window(x.display(), *p);
  ASSERT_NE(window, 0u) << p->read_rest(1) << stderr_text();
  if (e.how == Ending::interrupt_at_once) {
    // Ctrl+C the moment the window shows, while the program may still be
    // opening it: the session ends as cleanly (perhaps before a note).
    kill(p->pid(), SIGINT);
    expect_clean_end(*p, x.display(), false);
    return;
  }

  check_picture(x.display(), window, e.scale != 0 ? e.scale : kDefaultScale);

  switch (e.how) {
    case Ending::escape_key: {
      // A key press as the keyboard makes it, with the pointer over the window.
      const auto key = e2e::run_tool(
          {xdotool_, "mousemove", "--window", std::to_string(window), "10", "10", "key", "Escape"}, x.display());
      EXPECT_EQ(key.status, 0);
      break;
    }
    case Ending::close_button:
      EXPECT_TRUE(e2e::send_close_request(x.display(), window));
      break;
    case Ending::interrupt:  // Ctrl+C in the terminal
    case Ending::interrupt_at_once:
      kill(p->pid(), SIGINT);
      break;
  }
  expect_clean_end(*p, x.display());
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowSession,
                         ::testing::Values(Ending{"Escape", 0, Ending::escape_key},
                                           Ending{"CloseButtonOfAWindowAt320x200", 1, Ending::close_button},
                                           Ending{"CtrlCWhileASlowModulePlays", 0, Ending::interrupt, true},
                                           Ending{"CtrlCTheMomentTheWindowShows", 0, Ending::interrupt_at_once}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST_F(Window, LosingTheDisplayStopsWithOneLineAndASilentChip) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_path_)) << x.why();
  auto p = start({}, x.display());
  const unsigned long window = wait_for_window(x.display(), *p);
  ASSERT_NE(window, 0u) << p->read_rest(1) << stderr_text();
  check_picture(x.display(), window, kDefaultScale);

  x.stop();
  const std::string out = p->read_rest(30);
  EXPECT_EQ(p->wait(30), 1);
  // The line that says so, then the closing notice.
  EXPECT_EQ(out, "Initing...\nLoading music...\nVOZIVEZIVU - thanks for listening!\n");
  EXPECT_EQ(stderr_text(), "vozivezivu: the display has gone away; stopping\n");
  EXPECT_TRUE(ends_with_exit_reset(log_writes(log_)));
}

// An X server that starts afresh when its last client leaves (a bare Xvfb,
// xvfb-run) drops a connection that comes in meanwhile. The program looks
// for the display before the library connects: were it ever without a
// connection of its own between its first and its last, the server could
// start afresh there and drop the library's, and no window would open (most
// times on a loaded machine). The server's audit trail shows the order.
TEST_F(Window, HoldsAConnectionToTheDisplayFromItsFirstToItsLast) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  e2e::Xvfb x;
  const std::string audit = dir_ + "/audit.txt";
  ASSERT_TRUE(x.start(xvfb_path_, /*resets=*/true, audit)) << x.why();
  auto p = start({"--seconds=0.5"}, x.display());
  const std::string out = p->read_rest(60);
  EXPECT_EQ(p->wait(30), 0) << out << stderr_text();
  EXPECT_EQ(out.find("Sorry"), std::string::npos) << out;
  // "client N connected from local host ( ... pid=P )", "client N disconnected"
  const std::regex came(R"(client (\d+) connected .*pid=(\d+))"), left(R"(client (\d+) disconnected)");
  std::map<std::string, std::string> owner;  // client -> process, while connected
  int open = 0, connections = 0;
  bool closed_all = false;
  std::istringstream in(read_file(audit));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, came)) {
      owner[m[1]] = m[2];
      if (m[2] != std::to_string(p->pid())) continue;
      EXPECT_FALSE(closed_all) << "connected again after it had left the server with no connection:\n"
                               << read_file(audit);
      ++open;
      ++connections;
    } else if (std::regex_search(line, m, left)) {
      if (owner[m[1]] == std::to_string(p->pid()) && --open == 0) closed_all = true;
      owner.erase(m[1]);
    }
  }
  EXPECT_GE(connections, 1) << read_file(audit);
}

TEST_F(Window, WithoutADisplaySaysSoAndPointsToRender) {
  auto p = start({}, "");
  const std::string out = p->read_rest(60);
  EXPECT_EQ(p->wait(30), 1) << stderr_text();
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << out << stderr_text();
  EXPECT_EQ(lines[0], "Initing...");
  EXPECT_EQ(lines[1], "Loading music...");
  EXPECT_EQ(lines[2], "Sorry, VGA is required!");
  EXPECT_NE(lines[3].find("--render"), std::string::npos) << lines[3];
  // The chip was reset at the library's shut-down, and nothing written after.
  EXPECT_TRUE(ends_with_exit_reset(log_writes(log_), false));
}

// ---- keys, several files, the desktop ----------------------------------------------------------------

class Keys : public Window {
 protected:
  // A virtual X server and the program with these options, and its window
  // once it shows (the test fails when it does not).
  struct Run {
    e2e::Xvfb x;
    std::unique_ptr<e2e::Process> p;
    unsigned long window = 0;
  };
  void open_window(Run& r, const std::vector<std::string>& options) {
    ASSERT_TRUE(r.x.start(xvfb_path_)) << r.x.why();
    r.p = start(options, r.x.display());
    r.window = wait_for_window(r.x.display(), *r.p);
    ASSERT_NE(r.window, 0u) << r.p->read_rest(1) << stderr_text();
  }
  // The program's own lines of standard error (a sanitizer build adds its
  // report of suppressed leaks).
  static std::string program_lines(const std::string& err) {
    std::istringstream in(err);
    std::string lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("vozivezivu:", 0) == 0) lines += line + "\n";
    return lines;
  }
  // The window's title, as the desktop shows it.
  std::string title(const std::string& display, unsigned long window) {
    std::string t = e2e::run_tool({xdotool_, "getwindowname", std::to_string(window)}, display).out;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // Waits up to 10 s for the title to contain `part` (or, with absent, not).
  bool title_shows(const std::string& display, unsigned long window, const std::string& part, bool absent = false) {
    for (int i = 0; i < 200; ++i) {
      if ((title(display, window).find(part) == std::string::npos) == absent) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "title \"" << title(display, window) << "\" " << (absent ? "still shows " : "never shows ")
                  << part;
    return false;
  }
  // The time played that a title shows, in seconds (-1: none shown).
  static int clock_shown(const std::string& title) {
    static const std::regex kClock(R"((?:^| )(?:(\d+):)?(\d+):(\d\d)(?: |$))");
    std::smatch m;
    if (!std::regex_search(title, m, kClock)) return -1;
    return (m[1].matched ? std::stoi(m[1]) * 3600 : 0) + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }
  // Waits up to 10 s for the title's clock to show `seconds` or more.
  bool clock_reaches(const std::string& display, unsigned long window, int seconds) {
    for (int i = 0; i < 200; ++i) {
      if (clock_shown(title(display, window)) >= seconds) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void key(const std::string& display, unsigned long window, const std::string& name) {
    EXPECT_EQ(
        e2e::run_tool({xdotool_, "mousemove", "--window", std::to_string(window), "10", "10", "key", name}, display)
            .status,
        0);
  }
  // The picture now, read as the visualiser draws it.
  bool picture(const std::string& display, unsigned long window, Picture* pic) {
    Image image;
    return screenshot(display, window, &image) && to_picture(image, image.w / W, pic);
  }
  // Waits up to 10 s for the picture to show order `order`.
  bool shows_order(const std::string& display, unsigned long window, int order) {
    Picture pic;
    for (int i = 0; i < 100; ++i) {
      if (picture(display, window, &pic) && read_screen(pic, tick_label(module_)).order == order) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The program's console lines until it ends, and its status.
  std::vector<std::string> lines_to_end(e2e::Process& p, int* status) {
    std::vector<std::string> lines;
    for (std::string line; p.read_line(&line, 30);) lines.push_back(line);
    *status = p.wait(30);
    return lines;
  }
};

// Space pauses (the title says so, the picture says "Paused", the clock
// stands still; what the machine does meanwhile is the terminal tests'
// register log), Left and Right
// move by orders, n goes to the next file, Escape ends with status 0.
TEST_F(Keys, PauseSeekAndNextFileInTheWindow) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const std::string first = dir_ + "/first.rad";
  std::ofstream(first, std::ios::binary) << read_file(module_);
  Run r;
  open_window(r, {first});  // first.rad, then the module
  if (HasFatalFailure()) return;
  e2e::Xvfb& x = r.x;
  e2e::Process* p = r.p.get();
  const unsigned long window = r.window;
  EXPECT_TRUE(title_shows(x.display(), window, "VOZIVEZIVU - first.rad (1/2) 0:0"));

  ASSERT_TRUE(shows_order(x.display(), window, 0));
  key(x.display(), window, "Right");
  key(x.display(), window, "Right");
  EXPECT_TRUE(shows_order(x.display(), window, 2));
  key(x.display(), window, "Left");
  EXPECT_TRUE(shows_order(x.display(), window, 1));
  // Shift+Right 10 s on, Shift+Left 10 s back: the title's clock follows.
  key(x.display(), window, "shift+Right");
  EXPECT_TRUE(title_shows(x.display(), window, "(1/2) 0:1"));
  key(x.display(), window, "shift+Left");
  EXPECT_TRUE(title_shows(x.display(), window, "(1/2) 0:0"));

  key(x.display(), window, "space");
  EXPECT_TRUE(title_shows(x.display(), window, " - paused"));
  Picture pic;
  ASSERT_TRUE(picture(x.display(), window, &pic));
  EXPECT_TRUE(shows_text(pic, 0, 124, 48, "Paused"));
  const std::string paused_title = title(x.display(), window);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(title(x.display(), window), paused_title);  // the clock stands still
  key(x.display(), window, "space");
  EXPECT_TRUE(title_shows(x.display(), window, "paused", true));

  key(x.display(), window, "n");
  EXPECT_TRUE(title_shows(x.display(), window, "(2/2)"));
  EXPECT_NE(title(x.display(), window).find(module_.substr(module_.find_last_of('/') + 1)), std::string::npos);
  key(x.display(), window, "Escape");

  int status = -1;
  const std::vector<std::string> lines = lines_to_end(*p, &status);
  EXPECT_EQ(status, 0) << stderr_text();
  ASSERT_EQ(lines.size(), 4u) << stderr_text();
  EXPECT_EQ(lines[1], "Loading music...");
  EXPECT_EQ(lines[2], "Loading music...");
  EXPECT_TRUE(ends_with_exit_reset(log_writes(log_)));
}

// The part keys and the views in the window: 2 mutes channel 2 (named
// under the bars), v shows a scope per channel (its frame, its name, "2 M"
// on the muted one, a trace in red), v again the bars; a brings every part
// back.
TEST_F(Keys, PartKeysAndTheViewsInTheWindow) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  Run r;
  open_window(r, {module_});
  if (HasFatalFailure()) return;
  const std::string& d = r.x.display();
  const unsigned long window = r.window;
  ASSERT_TRUE(shows_order(d, window, 0));
  const auto wait_for = [&](const std::function<bool(const Picture&)>& test) {
    Picture pic;
    for (int i = 0; i < 50; ++i) {
      if (picture(d, window, &pic) && test(pic)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  key(d, window, "2");
  EXPECT_TRUE(wait_for([](const Picture& pic) { return shows_text(pic, 0, 124, 80, "Muted: 2"); }));

  // The grid of 3x3 scopes, 106x56 pixels each.
  constexpr int kCellW = 106, kCellH = 56, kFrame = 20;
  const auto scopes = [&](const Picture& pic) {
    int red = 0;
    for (int i = 0; i < kChannels; ++i) {
      const int x0 = (i % 3) * kCellW, y0 = (i / 3) * kCellH;
      if (pic.at(x0, y0) != kFrame || pic.at(x0 + kCellW - 2, y0 + kCellH - 2) != kFrame) return false;
      const std::string name = std::to_string(i + 1) + (i == 1 ? " M" : "");
      if (!shows_text(pic, x0 + 2, y0 + 2, 8 * static_cast<int>(name.size()), name)) return false;
      for (int y = y0 + 1; y < y0 + kCellH - 2; ++y)
        for (int x = x0 + 1; x < x0 + kCellW - 2; ++x) red += pic.at(x, y) == 126;
    }
    return red > 300 && shows_text(pic, 0, 172, 48, "Line: ");
  };
  key(d, window, "v");
  EXPECT_TRUE(wait_for(scopes)) << "no scope per channel";
  // v: the pattern in the small font, the playing line bright on a grey
  // band in the middle of the lines (row 16 of 4x6 cells), the others dim.
  key(d, window, "v");
  const auto pattern = [](const Picture& pic) {
    constexpr int kBandTop = 16 * 6, kBand = 24;
    int bright = 0, dim = 0;
    for (int y = kBandTop + 1; y < kBandTop + 6; ++y)
      for (int x = 0; x < W; ++x) bright += pic.at(x, y) == 63;
    for (int y = kBandTop - 6; y < kBandTop - 1; ++y)
      for (int x = 0; x < W; ++x) dim += pic.at(x, y) == 40 || pic.at(x, y) == 50;
    return pic.at(W - 1, kBandTop) == kBand && pic.at(W - 1, kBandTop + 6) == kBand && bright > 100 && dim > 100;
  };
  EXPECT_TRUE(wait_for(pattern)) << "no pattern view";
  key(d, window, "v");
  EXPECT_TRUE(wait_for([&](const Picture& pic) { return !scopes(pic) && !pattern(pic) && volume_level(pic, 0) >= 0; }));
  key(d, window, "a");
  EXPECT_TRUE(wait_for([](const Picture& pic) { return shows_text(pic, 0, 124, 96, "All parts on"); }));
  key(d, window, "Escape");
  int status = -1;
  lines_to_end(*r.p, &status);
  EXPECT_EQ(status, 0) << stderr_text();
}

// Two short modules (a pass of 0.24 s each) play one after the other, one
// pass each, and the program ends by itself.
TEST_F(Keys, SeveralFilesPlayInOrderAndTheListEnds) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  for (const char* name : {"/one.rad", "/two.rad"}) write_short_module(dir_ + name);
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_path_)) << x.why();
  module_ = dir_ + "/two.rad";
  auto p = start({dir_ + "/one.rad"}, x.display());
  int status = -1;
  const std::vector<std::string> lines = lines_to_end(*p, &status);
  EXPECT_EQ(status, 0) << stderr_text();
  EXPECT_EQ(lines, (std::vector<std::string>{"Initing...", "Loading music...", "Loading music...",
                                             "VOZIVEZIVU - thanks for listening!"}))
      << stderr_text();
  // Each module's note was played: two key-ons on channel 0.
  int notes = 0;
  for (const Write& w : log_writes(log_)) notes += w.reg == 0xB0 && (w.val & 0x20);
  EXPECT_EQ(notes, 2);
  EXPECT_TRUE(ends_with_exit_reset(log_writes(log_)));
}

// --seconds ends each file of the list live, too: two files of a second
// each, and the program ends by itself.
TEST_F(Keys, SecondsEndEachFileOfALiveList) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const std::string first = dir_ + "/first.rad";
  std::ofstream(first, std::ios::binary) << read_file(module_);
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_path_)) << x.why();
  const auto t0 = std::chrono::steady_clock::now();
  auto p = start({"-s", "1", first}, x.display());
  int status = -1;
  const std::vector<std::string> lines = lines_to_end(*p, &status);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(status, 0) << stderr_text();
  EXPECT_EQ(lines.size(), 4u) << stderr_text();
  EXPECT_GT(took, 2.0);
  EXPECT_TRUE(ends_with_exit_reset(log_writes(log_)));
}

// p at the first file plays it again from its start (it is loaded again), +
// and - change the volume on the way, and n after the last file ends the
// program with status 0.
TEST_F(Keys, PreviousAtTheFirstFileStartsItAgainAndNextAfterTheLastEnds) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  Run r;
  open_window(r, {});
  if (HasFatalFailure()) return;
  // The clock is read as it goes, not caught at one value: on a busy machine
  // a second of it can pass between two looks at the title.
  ASSERT_TRUE(clock_reaches(r.x.display(), r.window, 4)) << title(r.x.display(), r.window);
  for (const char* k : {"plus", "plus", "minus", "KP_Add", "KP_Subtract"}) key(r.x.display(), r.window, k);
  const int before = clock_shown(title(r.x.display(), r.window));
  const auto pressed = std::chrono::steady_clock::now();
  key(r.x.display(), r.window, "p");
  // From its start again: the clock shows less than it would have without p.
  bool again = false;
  for (int i = 0; i < 200 && !again; ++i) {
    const int shown = clock_shown(title(r.x.display(), r.window));
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - pressed);
    again = shown >= 0 && shown + 2 <= before + static_cast<int>(since.count());
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(again) << "played " << before << " s before p; title \"" << title(r.x.display(), r.window) << "\"";
  key(r.x.display(), r.window, "n");
  int status = -1;
  const std::vector<std::string> lines = lines_to_end(*r.p, &status);
  EXPECT_EQ(status, 0) << stderr_text();
  EXPECT_EQ(lines, (std::vector<std::string>{"Initing...", "Loading music...", "Loading music...",
                                             "VOZIVEZIVU - thanks for listening!"}))
      << stderr_text();
  EXPECT_TRUE(ends_with_exit_reset(log_writes(log_)));
}

// A MIDI song: Right and Left move 10 seconds (the beat shown moves on and
// back at the song's pace), Space pauses; the window answers throughout.
TEST_F(Keys, SeekAndPauseInAMidiSong) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  // 60 notes of one beat at 120 beats a minute: 30 seconds.
  std::string track;
  for (int i = 0; i < 60; ++i) track += std::string{'\x00', '\x90', '\x3c', '\x64', '\x60', '\x80', '\x3c', '\x00'};
  track += std::string{'\x00', '\xff', '\x2f', '\x00'};
  std::string song = std::string("MThd") + std::string{0, 0, 0, 6, 0, 0, 0, 1, 0, '\x60'} + "MTrk";
  for (int shift : {24, 16, 8, 0}) song += static_cast<char>((track.size() >> shift) & 0xFF);
  module_ = dir_ + "/song.mid";
  std::ofstream(module_, std::ios::binary) << song + track;
  Run r;
  open_window(r, {});
  if (HasFatalFailure()) return;
  const auto beat = [&] {
    Picture pic;
    return picture(r.x.display(), r.window, &pic) ? shown_value(pic, 0, 190, W, "Beat: ") : -1;
  };
  // The beat shown once the song plays and the keys have been taken (which
  // on a busy machine takes as long as it takes): until `reached` holds, at
  // most 10 s.
  const auto beat_when = [&](const std::function<bool(int)>& reached) {
    int b = beat();
    for (int i = 0; i < 100 && !reached(b); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      b = beat();
    }
    return b;
  };
  // The song's first beats (the beat is negative until the library's player
  // has started it).
  const int before = beat_when([](int b) { return b >= 0; });
  ASSERT_GE(before, 0);
  EXPECT_LT(before, 16);
  key(r.x.display(), r.window, "Right");
  key(r.x.display(), r.window, "Right");
  // 20 s at 2 beats a second, give or take the pace's estimate; the music
  // alone takes 15 s to get there.
  const int on = beat_when([&](int b) { return b >= before + 30; });
  EXPECT_GE(on, before + 30);
  key(r.x.display(), r.window, "Left");
  const int back = beat_when([&](int b) { return b >= 0 && b < on; });
  EXPECT_LT(back, on);
  EXPECT_GT(back, before);
  key(r.x.display(), r.window, "space");
  EXPECT_TRUE(title_shows(r.x.display(), r.window, " - paused"));
  key(r.x.display(), r.window, "q");
  int status = -1;
  lines_to_end(*r.p, &status);
  EXPECT_EQ(status, 0) << stderr_text();
}

// A window destroyed from outside (a tool, a desktop's "kill window") ends
// the program as the close button does: status 0, the chip silenced, the
// closing notice. The window's class names the program.
TEST_F(Keys, TheWindowDestroyedFromOutsideEndsLikeTheCloseButton) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  Run r;
  open_window(r, {});
  if (HasFatalFailure()) return;
  e2e::Xvfb& x = r.x;
  e2e::Process* p = r.p.get();
  const unsigned long window = r.window;
  const auto xprop = e2e::find_tool("xprop");
  if (!xprop.empty()) {
    const std::string cls = e2e::run_tool({xprop, "-id", std::to_string(window), "WM_CLASS"}, x.display()).out;
    EXPECT_NE(cls.find("\"vozivezivu\", \"Vozivezivu\""), std::string::npos) << cls;
  }
  check_picture(x.display(), window, kDefaultScale);
  EXPECT_EQ(e2e::run_tool({xdotool_, "windowclose", std::to_string(window)}, x.display()).status, 0);
  expect_clean_end(*p, x.display());
  EXPECT_EQ(program_lines(stderr_text()), "");
}

// The ways out, and the states they may come in: paused (the picture
// standing still, so that nothing is drawn to the window any more), paused
// with the keys shown, in a seek (the replay at full speed of what lies
// before the place asked for, which holds the machine: a Shift+Right in a
// module, and a start almost ten hours into a module, a MIDI song and a register
// stream, whose replay takes minutes), and between two files of a list
// (the first ends at once, the next starts as far in; or, with --loudness,
// the next, a song of days, is measured by a pass of it). Each way out ends
// the program cleanly, at once.
enum class Way { destroyed, close_button, escape, q, sigterm };
struct WayOut {
  const char* name;
  Way way;
};
const WayOut kWaysOut[] = {{"destroyed from outside", Way::destroyed},
                           {"close button", Way::close_button},
                           {"Escape", Way::escape},
                           {"q", Way::q},
                           {"SIGTERM", Way::sigterm}};

struct WayOutState {
  const char* name;
  enum Kind { paused, paused_on_help, shift_right, far, between_files, loudness_between_files } kind;
  enum Music { module, song, stream } music = module;
};
void PrintTo(const WayOutState& s, std::ostream* os) { *os << s.name; }

class WaysOut : public Keys, public ::testing::WithParamInterface<WayOutState> {
 protected:
  // A MIDI song of about 16 days: one note, held.
  std::string long_song() {
    std::string track = {'\x00', '\x90', '\x3c', '\x64', '\xff', '\xff', '\xff', '\x7f', '\x80', '\x3c', '\x00'};
    track += std::string{'\x00', '\xff', '\x2f', '\x00'};
    std::string song = std::string("MThd") + std::string{0, 0, 0, 6, 0, 0, 0, 1, 0, '\x60'} + "MTrk";
    for (int shift : {24, 16, 8, 0}) song += static_cast<char>((track.size() >> shift) & 0xFF);
    const std::string path = dir_ + "/long.mid";
    std::ofstream(path, std::ios::binary) << song + track;
    return path;
  }
  // A register stream (the program's own log form) of ten hours, its
  // longest: a note, then its frames.
  std::string long_stream() {
    const std::string path = dir_ + "/long.log";
    std::ofstream(path) << "chip opl2\nw 20 01\nw 40 10\nw 60 f0\nw 80 77\nw 23 01\nw 63 f0\nw 83 77\n"
                           "w a0 98\nw b0 31\ng "
                        << 10ull * 3600 * 49716 << "\n";
    return path;
  }
};

TEST_P(WaysOut, EndTheProgramAtOnce) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  const WayOutState& s = GetParam();
  std::vector<std::string> options;
  if (s.kind == WayOutState::far || s.kind == WayOutState::between_files) options.push_back("--start=9:50:00");
  if (s.kind == WayOutState::loudness_between_files) options.push_back("--loudness=-18");
  if (s.kind == WayOutState::between_files || s.kind == WayOutState::loudness_between_files) {
    write_short_module(dir_ + "/short.rad");  // its pass ends before the start time
    options.push_back(dir_ + "/short.rad");
  }
  if (s.music == WayOutState::song) module_ = long_song();
  if (s.music == WayOutState::stream) module_ = long_stream();
  for (const WayOut& w : kWaysOut) {
    SCOPED_TRACE(w.name);
    Run r;
    open_window(r, options);
    if (HasFatalFailure()) return;
    const std::string& d = r.x.display();
    switch (s.kind) {
      case WayOutState::paused:
      case WayOutState::paused_on_help:
        key(d, r.window, "space");
        EXPECT_TRUE(title_shows(d, r.window, " - paused"));
        if (s.kind == WayOutState::paused_on_help) key(d, r.window, "h");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the picture stands still
        break;
      case WayOutState::shift_right:
        key(d, r.window, "shift+Right");
        break;
      case WayOutState::far:
      case WayOutState::between_files:
      case WayOutState::loudness_between_files:
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the replay
        break;
    }
    switch (w.way) {
      case Way::destroyed:
        EXPECT_EQ(e2e::run_tool({xdotool_, "windowclose", std::to_string(r.window)}, d).status, 0);
        break;
      case Way::close_button:
        EXPECT_TRUE(e2e::send_close_request(d, r.window));
        break;
      case Way::escape:
        key(d, r.window, "Escape");
        break;
      case Way::q:
        key(d, r.window, "q");
        break;
      case Way::sigterm:
        kill(r.p->pid(), SIGTERM);
        break;
    }
    // At once: the replay of almost ten hours, minutes long, is not played out
    // first (each line is waited for 30 s at most).
    std::vector<std::string> lines;
    for (std::string line; r.p->read_line(&line, 30);) lines.push_back(line);
    EXPECT_EQ(r.p->wait(30), 0) << stderr_text();
    const std::vector<std::string> expected =
        s.kind == WayOutState::between_files || s.kind == WayOutState::loudness_between_files
            ? std::vector<std::string>{"Initing...", "Loading music...", "Loading music...", kClosingLine}
            : std::vector<std::string>{"Initing...", "Loading music...", kClosingLine};
    EXPECT_EQ(lines, expected) << stderr_text();
    // (A stream plays on a card of its own, which goes with it: its log
    // holds the stream's writes alone.)
    if (s.music != WayOutState::stream) {
      EXPECT_TRUE(ends_with_exit_reset(log_writes(log_), false));
    }
    EXPECT_EQ(program_lines(stderr_text()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, WaysOut,
    ::testing::Values(WayOutState{"Paused", WayOutState::paused},
                      WayOutState{"PausedOnTheHelpScreen", WayOutState::paused_on_help},
                      WayOutState{"InAShiftRightInAModule", WayOutState::shift_right},
                      WayOutState{"StartingTenHoursIntoAModule", WayOutState::far},
                      WayOutState{"StartingTenHoursIntoAMidiSong", WayOutState::far, WayOutState::song},
                      WayOutState{"StartingTenHoursIntoAStream", WayOutState::far, WayOutState::stream},
                      WayOutState{"BetweenTwoFilesOfAList", WayOutState::between_files, WayOutState::song},
                      WayOutState{"MeasuringTheLoudnessOfTheNextFile", WayOutState::loudness_between_files,
                                  WayOutState::song}),
    [](const ::testing::TestParamInfo<WayOutState>& info) { return std::string(info.param.name); });

// The key help fits inside the picture and hides nothing of it: shown over
// the paused picture (which stands still), it draws only where the picture
// is empty, and every key and what it does can be read whole; in the
// module's picture and in a MIDI song's, on 18 voices and on 9.
TEST_F(Keys, TheKeyHelpFitsThePictureAndHidesNoBar) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  // Eighteen notes held together for 20 seconds, on the first nine channels.
  std::string track;
  for (int k = 0; k < 18; ++k)
    track += std::string{'\x00', static_cast<char>(0x90 + k % 9), static_cast<char>(48 + 2 * k), '\x64'};
  track += std::string{'\x9e', '\x00', '\x80', '\x30', '\x00'};  // a delta of 3840 ticks: 20 s at 96 a beat
  track += std::string{'\x00', '\xff', '\x2f', '\x00'};
  std::string song = std::string("MThd") + std::string{0, 0, 0, 6, 0, 0, 0, 1, 0, '\x60'} + "MTrk";
  for (int shift : {24, 16, 8, 0}) song += static_cast<char>((track.size() >> shift) & 0xFF);
  const std::string midi = dir_ + "/chord.mid";
  std::ofstream(midi, std::ios::binary) << song + track;
  const std::string rad = module_;
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> options;
  } views[] = {{"module", rad, {}}, {"MIDI, 18 voices", midi, {}}, {"MIDI, 9 voices", midi, {"--chip=opl2"}}};
  for (const auto& v : views) {
    SCOPED_TRACE(v.name);
    module_ = v.file;
    Run r;
    open_window(r, v.options);
    if (HasFatalFailure()) return;
    const std::string& d = r.x.display();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the bars up
    key(d, r.window, "space");
    EXPECT_TRUE(title_shows(d, r.window, " - paused"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Picture bare, help;
    ASSERT_TRUE(picture(d, r.window, &bare));
    key(d, r.window, "h");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(picture(d, r.window, &help));
    int bars = 0, hidden = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bars += bare.at(x, y) != 0;
        hidden += bare.at(x, y) != 0 && help.at(x, y) != bare.at(x, y);
      }
    EXPECT_GT(bars, 2000) << "the picture shows little";
    EXPECT_EQ(hidden, 0) << "pixels of the picture under the help";
    for (const playback::KeyHelp& row : playback::kKeyHelp) {
      EXPECT_TRUE(shows_text_anywhere(help, row.keys)) << row.keys;
      EXPECT_TRUE(shows_text_anywhere(help, row.what)) << row.what;
    }
    key(d, r.window, "q");
    int status = -1;
    lines_to_end(*r.p, &status);
    EXPECT_EQ(status, 0) << stderr_text();
  }
}

// --scale larger than the screen (800x600) is clamped, with one line.
TEST_F(Keys, AScaleThatDoesNotFitTheScreenIsClamped) {
  if (!x_tools()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
  Run r;
  open_window(r, {"--scale=8"});
  if (HasFatalFailure()) return;
  e2e::Xvfb& x = r.x;
  e2e::Process* p = r.p.get();
  const unsigned long window = r.window;
  check_picture(x.display(), window, 2);
  EXPECT_TRUE(e2e::send_close_request(x.display(), window));
  expect_clean_end(*p, x.display());
  EXPECT_EQ(program_lines(stderr_text()),
            "vozivezivu: --scale=8 does not fit the screen (800x600); the window is 2 times the size\n");
}

}  // namespace
