// The program with the terminal display, on a pseudo-terminal as a user has
// it: the screen it shows (nine bar rows, the position, the time), the keys
// (Space pausing the time and resuming it), every way out ending with the
// closing notice and the terminal given back, and when the terminal display
// is chosen by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/app/run_program.h"
#include "tests/midi/smf_writer.h"
#include "tests/module/rad_fixture.h"
#include "tests/tty/pty.h"

namespace {

using ttytest::PtyProgram;

const char* const kNotice = "VOZIVEZIVU - thanks for listening!";

std::string program() { return std::string(VOZ_BINARY_DIR) + "/app/vozivezivu"; }
std::string demo() { return std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad"; }

// A folder of the test's own under /tmp (short paths: a whole line fits a
// row), removed with what the program wrote there when the test ends.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    char name[] = "/tmp/voz-tty-XXXXXX";
    if (mkdtemp(name)) path = name;
    EXPECT_FALSE(path.empty()) << "no folder under /tmp";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

PtyProgram::Options run(std::vector<std::string> args, int rows = 24, int cols = 80) {
  PtyProgram::Options o;
  o.argv = {program()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"TERM", "xterm-256color"}, {"SDL_AUDIODRIVER", "dummy"}};
  o.rows = rows;
  o.cols = cols;
  return o;
}

bool shows(const PtyProgram& p, const std::string& text) { return p.screen_text().find(text) != std::string::npos; }

// Rows that are bar rows: the row's number and then nothing but bar cells
// (blanks in colour, since the colour is the bar).
int bar_rows(const PtyProgram& p) {
  int n = 0;
  const std::regex bar("^[ 1][0-9]( [=# -]*)?$");
  for (const std::string& r : p.screen()) n += std::regex_search(r, bar);
  return n;
}

// The time the display shows, in seconds; -1 when it shows none.
int shown_seconds(const PtyProgram& p) {
  std::smatch m;
  const std::string s = p.screen_text();
  if (!std::regex_search(s, m, std::regex("Time: ([0-9]+):([0-9][0-9])"))) return -1;
  return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

// The value after "Label: " on the screen; -1 when not shown.
int shown_number(const PtyProgram& p, const std::string& label) {
  std::smatch m;
  const std::string s = p.screen_text();
  if (!std::regex_search(s, m, std::regex(label + ": ([0-9]+)"))) return -1;
  return std::stoi(m[1]);
}

bool playing(const PtyProgram& p) { return bar_rows(p) == 9 && shows(p, "Line: ") && shown_seconds(p) >= 0; }

// Space pauses: "Paused" shows, and then the whole screen stands still.
void expect_still_while_paused(PtyProgram& p) {
  p.send(" ");
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "Paused"); }, 5)) << p.screen_text();
  p.pump(0.3);
  const std::string still = p.screen_text();
  p.pump(1.0);
  EXPECT_EQ(p.screen_text(), still);
}

void expect_given_back(const PtyProgram& p) {
  const termios t = p.modes();
  EXPECT_TRUE(t.c_lflag & ICANON) << "cooked mode";
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(p.cursor_visible());
  EXPECT_FALSE(p.alternate_screen());
}

TEST(TerminalProgram, ShowsTheBarsPausesResumesAndEndsOnQ) {
  PtyProgram p(run({"--tty", demo()}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
  EXPECT_TRUE(shows(p, "VOZIVEZIVU  demo.rad")) << p.screen_text();
  EXPECT_TRUE(shows(p, "50Hz"));
  EXPECT_TRUE(shows(p, "Pattern: ") && shows(p, "Order: ") && shows(p, "Speed: "));
  // The time played and the length of one pass (61.6 s).
  EXPECT_TRUE(std::regex_search(p.screen_text(), std::regex("Time: 0:[0-9]{2} / 1:02"))) << p.screen_text();
  // The bars carry the window's ramps: the volume bars greys of the xterm ramp.
  bool grey = false;
  for (int y = 0; y < p.rows(); ++y)
    for (int x = 0; x < p.cols(); ++x) grey |= p.background(y, x) >= 232;
  EXPECT_TRUE(grey) << "no volume bar in the grey ramp";

  // Space: "Paused", and the time stands still.
  ASSERT_TRUE(p.wait_until([&] { return shown_seconds(p) >= 1; }, 10));
  p.send(" ");
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "Paused"); }, 5)) << p.screen_text();
  const int paused_at = shown_seconds(p);
  p.pump(2.5);
  EXPECT_EQ(shown_seconds(p), paused_at) << "the time moved while paused";
  EXPECT_TRUE(shows(p, "Paused"));
  // Space again: on from there.
  p.send(" ");
  EXPECT_TRUE(p.wait_until([&] { return !shows(p, "Paused") && shown_seconds(p) >= paused_at + 1; }, 5))
      << p.screen_text();

  // h: the keys over the bars, and back; Right: the next order at once.
  p.send("h");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "pause / resume") && bar_rows(p) == 0; }, 5)) << p.screen_text();
  p.send("h");
  EXPECT_TRUE(p.wait_until([&] { return playing(p); }, 5)) << p.screen_text();
  const int order = shown_number(p, "Order");
  p.send("\x1bOC");
  EXPECT_TRUE(p.wait_until([&] { return shown_number(p, "Order") == order + 1; }, 4)) << p.screen_text();

  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
  EXPECT_TRUE(shows(p, kNotice)) << p.screen_text();
  expect_given_back(p);
}

// The rows whose part is muted: "2M" after the row's number.
int muted_rows(const PtyProgram& p) {
  int n = 0;
  const std::regex row("^[ 1][0-9]M");
  for (const std::string& r : p.screen()) n += std::regex_search(r, row);
  return n;
}

// The part keys while paused: a digit mutes its channel, o and a digit
// hears it alone, a brings every part back; the screen says so at once.
TEST(TerminalProgram, PartKeysMuteAndSoloAndTheScreenSaysSo) {
  PtyProgram p(run({"--tty", demo()}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
  p.send(" ");
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "Paused"); }, 5)) << p.screen_text();
  p.send("2");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "Muted: 2") && muted_rows(p) == 1; }, 5)) << p.screen_text();
  EXPECT_TRUE(shows(p, " 2M")) << p.screen_text();
  p.send("o3");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "Solo: 3") && muted_rows(p) == 8; }, 5)) << p.screen_text();
  EXPECT_FALSE(shows(p, " 3M"));
  p.send("a");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "All parts on") && muted_rows(p) == 0; }, 5)) << p.screen_text();
  p.send("+");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "Volume 110%"); }, 5)) << p.screen_text();
  // The notice goes after a second; the marks of muted parts stay.
  p.send("b9");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "Muted: 9 bd") && muted_rows(p) == 1; }, 5)) << p.screen_text();
  p.send(" ");
  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
  expect_given_back(p);
}

// v: the scope view, one scope a channel, drawn in Braille cells in a UTF-8
// terminal and in plain characters in another; the waveforms stand still
// while paused; v again: the bars.
TEST(TerminalProgram, TheScopeViewDrawsEachChannelsWave) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "plain");
    PtyProgram::Options o = run({"--tty", demo()});
    o.env.push_back({"LC_ALL", utf8 ? "C.UTF-8" : "C"});
    PtyProgram p(o);
    ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
    ASSERT_TRUE(p.wait_until([&] { return shown_seconds(p) >= 2; }, 10));
    p.send("v");
    const auto drawn = [&] {
      return utf8 ? p.count_cells(0x2801, 0x28FF) : p.count_cells('.', '.') + p.count_cells('\'', '\'');
    };
    // A name over each scope, the position and the time below them (a
    // frame may be caught half drawn: waited for whole).
    const auto names = [&] {
      for (const char* name : {"1", "5", "9"}) {
        bool found = false;
        for (const std::string& r : p.screen())
          found |= std::regex_search(r, std::regex(std::string("(^| )") + name + "( |$)"));
        if (!found) return false;
      }
      return true;
    };
    ASSERT_TRUE(p.wait_until(
        [&] { return bar_rows(p) == 0 && drawn() > 40 && names() && shows(p, "Line: ") && shown_seconds(p) >= 2; }, 5))
        << p.screen_text();
    if (!utf8) {
      EXPECT_EQ(p.count_cells(0x2800, 0x28FF), 0);
    }
    // A muted channel is marked on its scope.
    p.send("4");
    EXPECT_TRUE(p.wait_until([&] { return shows(p, "4 M"); }, 5)) << p.screen_text();
    expect_still_while_paused(p);
    if (HasFatalFailure()) return;
    p.send(" vv");  // on, past the pattern view, back to the bars
    EXPECT_TRUE(p.wait_until([&] { return bar_rows(p) + muted_rows(p) == 9; }, 5)) << p.screen_text();
    p.send("q");
    EXPECT_EQ(p.wait_exit(20), 0);
    expect_given_back(p);
  }
}

TEST(TerminalProgram, EveryWayOutEndsWithTheNoticeAndTheTerminalBack) {
  struct Case {
    const char* name;
    const char* keys;  // or null: the signal
    int sig;
  } cases[] = {
      {"Escape", "\x1b", 0},       {"Ctrl+C", "\x03", 0},       {"SIGTERM", nullptr, SIGTERM},
      {"SIGINT", nullptr, SIGINT}, {"SIGHUP", nullptr, SIGHUP},
  };
  // Playing, paused, and paused with the keys shown.
  for (const char* state : {"", " ", " h"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " after '" + state + "'");
      PtyProgram p(run({"--tty", demo()}));
      ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
      if (*state) {
        p.send(state);
        ASSERT_TRUE(p.wait_until([&] { return shows(p, "Paused") || shows(p, "pause / resume"); }, 5))
            << p.screen_text();
      }
      if (c.keys)
        p.send(c.keys);
      else
        p.signal(c.sig);
      EXPECT_EQ(p.wait_exit(20), 0);
      EXPECT_EQ(p.signal_number(), 0);
      EXPECT_TRUE(shows(p, kNotice)) << p.screen_text();
      expect_given_back(p);
    }
  }
}

// The pattern row of line `line`: its number and nine cells "C-41A05" in
// 80 columns.
bool shows_pattern_line(const PtyProgram& p, int line) {
  char number[8];
  std::snprintf(number, sizeof number, "%02d", line);
  const std::regex row(std::string("^") + number + "( [A-G=-][-#=][0-7=-][.1-9A-V][.0-9A-V]{3}){9}$");
  for (const std::string& r : p.screen())
    if (std::regex_search(r, row)) return true;
  return false;
}

// v twice: the pattern as a tracker shows it, the playing line with the
// position's line number (in reverse), the order list with the playing
// order in brackets; it scrolls with the music, stands still while paused
// and follows a seek.
TEST(TerminalProgram, ThePatternViewShowsThePlayingLines) {
  PtyProgram p(run({"--tty", demo()}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
  p.send("vv");
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "Orders: [0]") && shown_number(p, "Line") >= 0; }, 5))
      << p.screen_text();
  EXPECT_TRUE(p.wait_until([&] { return shows_pattern_line(p, shown_number(p, "Line")); }, 5)) << p.screen_text();
  EXPECT_TRUE(shows(p, "C-")) << p.screen_text();
  for (const std::string& r : p.screen()) EXPECT_LE(r.size(), 80u);
  // Scrolls: the line moves on.
  const int first = shown_number(p, "Line");
  EXPECT_TRUE(p.wait_until([&] { return shown_number(p, "Line") != first; }, 5));
  // Paused, it stands still; Right: the next order, the bracket moves.
  expect_still_while_paused(p);
  if (HasFatalFailure()) return;
  p.send(" \x1bOC");
  EXPECT_TRUE(p.wait_until([&] { return shows(p, "Orders: 0 [") && shown_number(p, "Order") == 1; }, 5))
      << p.screen_text();
  p.send("v");
  EXPECT_TRUE(p.wait_until([&] { return playing(p); }, 5)) << p.screen_text();
  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
  expect_given_back(p);
}

// Every signal that ends the program gives the whole terminal back first:
// its modes, the main screen, the cursor. The crashes end it by their own
// signal, no closing notice. (SIGQUIT is a stop signal, as SIGINT is.)
TEST(TerminalProgram, EverySignalThatEndsItGivesTheWholeTerminalBack) {
  for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    PtyProgram p(run({"--tty", demo()}));
    ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
    p.signal(sig);
    p.wait_exit(20);
    // Ended by the signal (or, under the sanitizers, by their report of it).
    EXPECT_TRUE(p.signal_number() == sig || p.wait_exit(0) > 0) << p.signal_number();
    EXPECT_FALSE(shows(p, kNotice));
    expect_given_back(p);
  }
}

// Alt and a key, and sequences the terminal database does not name, are not
// the Escape key: the music plays on. Escape alone still ends it.
TEST(TerminalProgram, AltKeysAndUnknownSequencesAreNotEscape) {
  PtyProgram p(run({"--tty", demo()}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
  for (const char* keys : {"\x1bx", "\x1bq", "\x1b[1;9Z", "\x1b[200~", "\x1bOx"}) {
    p.send(keys);
    p.pump(0.3);
    EXPECT_EQ(p.wait_exit(0), -1) << "ended by " << keys + 1;
    EXPECT_TRUE(playing(p)) << keys + 1 << "\n" << p.screen_text();
  }
  p.send("\x1b");
  EXPECT_EQ(p.wait_exit(20), 0);
  expect_given_back(p);
}

TEST(TerminalProgram, AFailedSoundStartLeavesTheTerminalAsItWas) {
  PtyProgram p(run({"--tty", "--chip=none", demo()}));
  EXPECT_EQ(p.wait_exit(20), 1);
  EXPECT_TRUE(shows(p, "You need the base requirement of an OPL2!")) << p.screen_text();
  expect_given_back(p);
}

TEST(TerminalProgram, ChosenByItselfWithoutADisplayInATerminalOnly) {
  {
    PtyProgram p(run({demo()}));
    ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
    p.send("q");
    EXPECT_EQ(p.wait_exit(20), 0);
    EXPECT_TRUE(shows(p, "No display here: playing in the terminal (--tty).")) << p.screen_text();
  }
  {
    // Standard output a pipe: the window's answer, as without a terminal.
    PtyProgram::Options o = run({});
    o.argv = {"/bin/sh", "-c", "\"$0\" \"$1\" | cat; exit $?", program(), demo()};
    PtyProgram p(o);
    p.wait_exit(20);
    EXPECT_TRUE(shows(p, "Sorry, VGA is required!")) << p.screen_text();
    EXPECT_FALSE(shows(p, "No display here"));
  }
  {
    // A terminal the terminal display cannot draw on: the line names both
    // ways to hear the music, --tty and --render.
    PtyProgram::Options o = run({demo()});
    o.env = {{"TERM", "dumb"}, {"SDL_AUDIODRIVER", "dummy"}};
    PtyProgram p(o);
    EXPECT_EQ(p.wait_exit(20), 1);
    EXPECT_TRUE(shows(p, "Sorry, VGA is required!")) << p.screen_text();
    const std::string out = p.output();
    EXPECT_NE(out.find("(--tty) needs a terminal type that can move the cursor (TERM=dumb)"), std::string::npos) << out;
    EXPECT_NE(out.find("--render=demo.wav"), std::string::npos) << out;
  }
}

TEST(TerminalProgram, SmallTerminalsAndANewSize) {
  PtyProgram p(run({"--tty", demo()}, 10, 30));
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "L") && shows(p, "0:0"); }, 20)) << p.screen_text();
  EXPECT_EQ(bar_rows(p), 0);
  p.resize(24, 80);
  EXPECT_TRUE(p.wait_until([&] { return playing(p); }, 10)) << p.screen_text();
  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
}

// --start begins the module there; Shift+Right moves 10 s on and
// Shift+Left 10 s back (the module replayed from its start up to there).
TEST(TerminalProgram, AStartTimeAndShiftArrowsMoveThroughAModule) {
  PtyProgram p(run({"--tty", "--start=0:20", demo()}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p); }, 20)) << p.screen_text();
  const int begun = shown_seconds(p);
  EXPECT_GE(begun, 20);
  EXPECT_LE(begun, 23);
  const int order = shown_number(p, "Order");
  EXPECT_GT(order, 0) << p.screen_text();
  p.send("\x1b[1;2C");  // Shift+Right
  ASSERT_TRUE(p.wait_until([&] { return shown_seconds(p) >= begun + 10; }, 10)) << p.screen_text();
  const int on = shown_seconds(p);
  EXPECT_LE(on, begun + 14);
  p.send("\x1b[1;2D");  // Shift+Left
  ASSERT_TRUE(p.wait_until([&] { return shown_seconds(p) < on; }, 10)) << p.screen_text();
  EXPECT_GE(shown_seconds(p), on - 11);
  EXPECT_LE(shown_seconds(p), on - 8);
  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
}

// A description in the DOS code page shows as its letters where the
// terminal's locale is UTF-8, and as '?' where it is plain ASCII.
TEST(TerminalProgram, ADescriptionShowsItsLettersInAUtf8Terminal) {
  radfix::RadFile song;
  song.flags = 0x86;
  song.description = {'C', 'a', 'f', 0x82, ' ', 0xB0, 0xB1};
  song.orders = {0};
  song.patterns[0] = {0x00, 0x80, 0x41, 0x10};
  const std::string file = testing::TempDir() + "/voz-cafe-" + std::to_string(getpid()) + ".rad";
  const radfix::Bytes bytes = song.bytes();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  for (const auto& [locale, shown] :
       {std::pair<std::string, std::string>{"C.UTF-8", "Caf\u00e9 \u2591\u2592"}, {"C", "Caf? ??"}}) {
    SCOPED_TRACE(locale);
    PtyProgram::Options o = run({"--tty", file});
    o.env.push_back({"LC_ALL", locale});
    PtyProgram p(o);
    ASSERT_TRUE(p.wait_until([&] { return shows(p, "Line: "); }, 20)) << p.screen_text();
    EXPECT_TRUE(p.wait_until([&] { return shows(p, " " + shown + "\n"); }, 5)) << p.screen_text();
    p.send("q");
    EXPECT_EQ(p.wait_exit(20), 0);
  }
  std::remove(file.c_str());
}

TEST(TerminalProgram, AMidiSongShowsItsVoicesAndItsTime) {
  miditest::Track t;
  t.tempo(0, 500000).program(0, 0, 0);
  for (int i = 0; i < 16; ++i) t.note_on(i ? 48 : 0, 0, 60 + i % 12).note_off(48, 0, 60 + i % 12);
  const std::string song = miditest::write_temp("tty_song.mid", miditest::smf({t}));
  PtyProgram p(run({"--tty", song}));
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "Voices: 18") && shows(p, "Time: 0:0"); }, 20)) << p.screen_text();
  EXPECT_TRUE(shows(p, "OPL3"));
  EXPECT_TRUE(std::regex_search(p.screen_text(), std::regex("Time: 0:0[0-9] / 0:0[0-9]"))) << p.screen_text();
  EXPECT_EQ(bar_rows(p), 18);
  // The pattern view of a song: its channel's note now and its instrument.
  p.send("vv");
  EXPECT_TRUE(p.wait_until(
      [&] { return std::regex_search(p.screen_text(), std::regex("m1 +[A-G][-#][0-9] .*Acoustic Grand Piano")); }, 5))
      << p.screen_text();
  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
  EXPECT_TRUE(shows(p, kNotice));
}

TEST(TerminalProgram, AListShowsItsPlaceMovesOnAndEndsByItself) {
  miditest::Track t;
  t.tempo(0, 500000).program(0, 0, 0);
  for (int i = 0; i < 8; ++i) t.note_on(i ? 48 : 0, 0, 60 + i).note_off(48, 0, 60 + i);
  const std::string song = miditest::write_temp("tty_list.mid", miditest::smf({t}));
  PtyProgram p(run({"--tty", "--seconds=3", demo(), song}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p) && shows(p, "File 1/2") && shows(p, "demo.rad"); }, 20))
      << p.screen_text();
  p.send("n");
  ASSERT_TRUE(
      p.wait_until([&] { return shows(p, "File 2/2") && shows(p, "tty_list.mid") && shows(p, "Voices: "); }, 10))
      << p.screen_text();
  // The last file plays its three seconds, and the list ends by itself.
  EXPECT_EQ(p.wait_exit(20), 0);
  EXPECT_TRUE(shows(p, kNotice)) << p.screen_text();
  expect_given_back(p);
}

// A register log's writes: (frame from the log's start, register, value),
// those before `before` frames.
std::vector<std::tuple<uint64_t, int, int>> log_writes(const std::string& path, uint64_t before) {
  std::vector<std::tuple<uint64_t, int, int>> writes;
  std::ifstream in(path);
  uint64_t frame = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned reg = 0, value = 0;
    unsigned long long gap = 0;
    if (std::sscanf(line.c_str(), "g %llu", &gap) == 1) frame += gap;
    if (std::sscanf(line.c_str(), "w %x %x", &reg, &value) == 2 && frame < before)
      writes.emplace_back(frame, static_cast<int>(reg), static_cast<int>(value));
  }
  return writes;
}

// A pause freezes the whole machine: nothing is written to the chip for it
// (no key-off, no key-on again), and every write after it reaches the chip at
// the frame it would have had unpaused, so a paused session's register log is
// a render's, a module and a MIDI song alike.
TEST(TerminalProgram, APausedSessionWritesTheRegistersOfAnUnpausedOne) {
  miditest::Track t;
  t.tempo(0, 400000).program(0, 0, 0);
  for (int i = 0; i < 24; ++i) t.note_on(i ? 24 : 0, 0, 60 + i % 12).note_off(24, 0, 60 + i % 12);
  const std::string song = miditest::write_temp("tty_pause.mid", miditest::smf({t}));
  const ScratchFolder scratch;
  const std::string& dir = scratch.path;
  for (const std::string& file : {demo(), song}) {
    SCOPED_TRACE(file);
    const std::string live = dir + "/live.log", rendered = dir + "/render.log";
    {
      PtyProgram p(run({"--tty", "-s", "3", "--opl-log=" + live, file}));
      ASSERT_TRUE(p.wait_until([&] { return shown_seconds(p) >= 1; }, 20)) << p.screen_text();
      p.send(" ");
      ASSERT_TRUE(p.wait_until([&] { return shows(p, "Paused"); }, 5)) << p.screen_text();
      p.pump(1.5);
      p.send(" ");
      EXPECT_EQ(p.wait_exit(30), 0) << p.screen_text();
    }
    {
      PtyProgram::Options o = run({"-q", "-s", "3", "-o", dir + "/render.wav", "--opl-log=" + rendered, file});
      PtyProgram p(o);
      ASSERT_EQ(p.wait_exit(30), 0) << p.screen_text();
    }
    const uint64_t music = 49716 * 5 / 2;  // the writes of the music, before its end
    const auto want = log_writes(rendered, music);
    const auto got = log_writes(live, music);
    ASSERT_GT(want.size(), 100u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "write " << i << " of " << want.size();
  }
}

// Lines the program writes while the display is up (a later file's refusal
// and its cause) do not scroll the display: the cause stands on a row of its
// own for a few seconds, the bars and texts keep their rows, and every line
// is printed on the console once the terminal is given back, in order,
// before the closing notice.
TEST(TerminalProgram, LinesWrittenMeanwhileGoToAMessageRowAndTheConsoleAfter) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path;
  const std::string bad = dir + "/tty_bad.rad";  // a short path: the whole line fits the row
  std::ofstream(bad) << "not a module";
  PtyProgram p(run({"--tty", "-s", "1", demo(), bad, demo()}));
  ASSERT_TRUE(p.wait_until([&] { return playing(p) && shows(p, "File 1/3"); }, 20)) << p.screen_text();
  ASSERT_TRUE(p.wait_until([&] { return shows(p, "File 3/3") && shows(p, "vozivezivu: "); }, 20)) << p.screen_text();
  EXPECT_TRUE(playing(p)) << p.screen_text();
  EXPECT_EQ(p.row(0).rfind("VOZIVEZIVU  demo.rad", 0), 0u) << p.screen_text();
  EXPECT_NE(p.screen_text().find("tty_bad.rad"), std::string::npos) << p.screen_text();
  EXPECT_EQ(p.wait_exit(20), 1);  // a file of the list could not be played
  expect_given_back(p);
  const std::vector<std::string> rows = p.screen();
  auto row_of = [&](const std::string& text) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int refusal = row_of("Invalid or corrupted module!");
  const int cause = row_of("tty_bad.rad");
  const int notice = row_of(kNotice);
  EXPECT_GE(refusal, 0) << p.screen_text();
  EXPECT_GT(cause, refusal) << p.screen_text();
  EXPECT_GT(notice, cause) << p.screen_text();
}

// A list of renders on a terminal, on workers or in one process: one
// progress line (files done of all, the music rendered, the speed, the time
// left, the files being rendered), redrawn in place, the files' own lines
// above it in the list's order, and nothing of it left once the list is done.
TEST(TerminalProgram, AListOfRendersKeepsOneProgressLineRedrawnInPlace) {
  const struct {
    const char* jobs;
    const char* seconds;
    const char* length;  // as the Rendered lines say it
  } cases[] = {{"2", "120", "2:00"}, {"1", "60", "1:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("-j ") + c.jobs);
    ScratchFolder dir;
    const std::string out = dir.path + "/out/";
    PtyProgram p(run({"-j", c.jobs, "-s", c.seconds, "-o", out, demo(), demo(), demo()}, 24, 120));
    ASSERT_TRUE(p.started());
    const std::regex line("Rendering: [0-2] of 3 done, [0-9:]+ of music at [0-9]+x, [0-9:]+ left; demo.rad");
    EXPECT_TRUE(p.wait_until([&] { return std::regex_search(p.screen_text(), line); }, 60)) << p.screen_text();
    EXPECT_EQ(p.wait_exit(120), 0) << p.screen_text();
    // Each drawing begins at the row's start and clears the rest of it.
    size_t drawn = 0;
    for (size_t at = p.output().find("\rRendering: "); at != std::string::npos;
         at = p.output().find("\rRendering: ", at + 1))
      ++drawn;
    EXPECT_GE(drawn, 2u);
    const std::string rendered = std::string("Rendered ") + c.length + " of music to " + out;
    const std::vector<std::string> expected = {"Initing...",
                                               "Loading music...",
                                               rendered + "demo.wav",
                                               "Loading music...",
                                               rendered + "demo-2.wav",
                                               "Loading music...",
                                               rendered + "demo-3.wav",
                                               ""};
    const std::vector<std::string> screen = p.screen();
    ASSERT_GE(screen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + static_cast<long>(expected.size())), expected)
        << p.screen_text();
    EXPECT_EQ(p.screen_text().find("Rendering:"), std::string::npos) << p.screen_text();
  }
}

}  // namespace

namespace {

std::vector<int16_t> samples_from_first_sound(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> s;
  for (int16_t v; in.read(reinterpret_cast<char*>(&v), sizeof v);) s.push_back(v);
  size_t at = 0;
  while (at + 2 <= s.size() && s[at] == 0 && s[at + 1] == 0) at += 2;
  return std::vector<int16_t>(s.begin() + static_cast<std::ptrdiff_t>(at), s.end());
}

constexpr int kDeviceRate = 48000, kDeviceBlock = 1024;  // the device's rate and block (20 ms)

// The demo played live with `args` on SDL's disk device, `block_ms` a
// block (SDL's delay: the device's pace), and rendered with the same
// `args` at the device's rate: what the device was given and the render,
// each from its first sound.
struct HeardAndRendered {
  std::vector<int16_t> heard, music;
};
HeardAndRendered live_and_rendered(const std::vector<std::string>& args, int block_ms) {
  ScratchFolder dir;
  const std::string live = dir.path + "/live.raw", render = dir.path + "/render.raw";
  std::vector<std::string> live_args = {"--tty"};
  live_args.insert(live_args.end(), args.begin(), args.end());
  live_args.push_back(demo());
  PtyProgram::Options o = run(live_args);
  o.env = {{"TERM", "xterm-256color"},
           {"SDL_AUDIODRIVER", "disk"},
           {"SDL_DISKAUDIOFILE", live},
           {"SDL_DISKAUDIODELAY", std::to_string(block_ms)}};
  {
    PtyProgram p(o);
    EXPECT_EQ(p.wait_exit(60), 0) << p.screen_text();
  }
  std::string command = program() + " -q --render=" + render + " --format=raw --rate=" + std::to_string(kDeviceRate);
  for (const std::string& a : args) command += " " + a;
  command += " " + demo();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {samples_from_first_sound(live), samples_from_first_sound(render)};
}

// The render's samples are the first the device was given, and after them
// only silence.
void expect_heard_as_rendered(const HeardAndRendered& r) {
  ASSERT_GE(r.heard.size(), r.music.size()) << "the device stopped before the end";
  const auto differ = std::mismatch(r.music.begin(), r.music.end(), r.heard.begin());
  EXPECT_EQ(differ.first, r.music.end()) << "first differing frame " << (differ.first - r.music.begin()) / 2 << " of "
                                         << r.music.size() / 2;
  EXPECT_TRUE(std::all_of(r.heard.begin() + static_cast<std::ptrdiff_t>(r.music.size()), r.heard.end(), [](int16_t v) {
    return v == 0;
  })) << "sound after the set length";
}

}  // namespace

// The end of a live list is heard whole: the device plays the last block,
// with the end of the fade in it, before the program ends. The device here
// is slowed to a tenth of a second a block, so that the display loop sees
// the end of the list long before the device has asked for what follows
// the block that holds it: what it was given is all of the render of the
// same length, and a block more of silence.
TEST(TerminalProgram, TheEndOfALiveListIsHeardWholeBeforeTheProgramEnds) {
  const HeardAndRendered r = live_and_rendered({"--seconds=0.3"}, 100);
  ASSERT_GT(r.music.size(), 2u * kDeviceRate / 10);
  ASSERT_GE(r.heard.size(), r.music.size() + 2u * kDeviceBlock) << "the device stopped before the end was heard";
  expect_heard_as_rendered(r);
}

// Live --start begins exactly where a render's --start does (the start-up's
// time on the card is not counted in what is skipped): the same samples
// from the first on.
TEST(TerminalProgram, ALiveStartTimeBeginsWhereARendersDoes) {
  for (const char* start : {"--start=0.5", "--start=0:45"}) {
    SCOPED_TRACE(start);
    const HeardAndRendered r = live_and_rendered({start, "--seconds=0.4"}, 20);
    ASSERT_GT(r.music.size(), 2u * kDeviceRate / 10);
    expect_heard_as_rendered(r);
  }
}

// A --start session's register log keeps the part skipped, with its time, so
// that it replays to the music from its start, of which what was heard is
// the end (register writes cannot set the chip's state at the start time):
// the VGM log of two seconds skipped and one heard counts three seconds,
// live as rendered.
TEST(TerminalProgram, AStartSessionsLogKeepsThePartSkippedWithItsTime) {
  const ScratchFolder scratch;
  const std::string live = scratch.path + "/live.vgm", rendered = scratch.path + "/render.vgm";
  {
    PtyProgram p(run({"--tty", "--start=2", "-s", "1", "--opl-log=" + live, demo()}));
    ASSERT_EQ(p.wait_exit(30), 0) << p.screen_text();
  }
  {
    PtyProgram p(
        run({"-q", "--start=2", "-s", "1", "-o", scratch.path + "/render.wav", "--opl-log=" + rendered, demo()}));
    ASSERT_EQ(p.wait_exit(30), 0) << p.screen_text();
  }
  for (const std::string& log : {live, rendered}) {
    SCOPED_TRACE(log);
    std::ifstream in(log, std::ios::binary);
    unsigned char header[0x1C] = {};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(header), sizeof header));
    constexpr size_t kTotalSamples = 0x18;
    const uint32_t samples = header[kTotalSamples] | header[kTotalSamples + 1] << 8 | header[kTotalSamples + 2] << 16 |
                             static_cast<uint32_t>(header[kTotalSamples + 3]) << 24;
    EXPECT_NEAR(samples, 3 * 44100, 2);
  }
}

// A way out from the terminal while the start of a file is played at full
// speed (--start almost ten hours in: the replay takes minutes, and the
// terminal display is not open yet) ends the program at once, the terminal
// as it was.
TEST(TerminalProgram, AWayOutDuringAStartsReplayEndsAtOnce) {
  const struct {
    const char* name;
    const char* keys;  // or null: the signal
    int sig;
  } cases[] = {{"Ctrl+C", "\x03", 0}, {"SIGTERM", nullptr, SIGTERM}, {"SIGHUP", nullptr, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProgram p(run({"--tty", "--start=9:50:00", demo()}));
    ASSERT_TRUE(p.wait_until([&] { return shows(p, "Loading music..."); }, 20)) << p.screen_text();
    p.pump(0.5);  // well into the replay
    if (c.keys)
      p.send(c.keys);
    else
      p.signal(c.sig);
    EXPECT_EQ(p.wait_exit(20), 0) << p.screen_text();
    EXPECT_EQ(p.signal_number(), 0);
    EXPECT_TRUE(shows(p, kNotice)) << p.screen_text();
    expect_given_back(p);
  }
}

// A way out from the terminal that comes in a burst of notes at one instant
// is acted on in it: the terminal display, waiting for the machine lock
// while the library plays the burst inside one timer callback, read the keys
// only after it. Counted in processor time, as a render's stop (see
// apptest::stop_in_burst): the key comes 30 % of the way through the burst,
// and the program must end long before the burst would have (before 70 %).
TEST(TerminalProgram, AWayOutInABurstOfNotesIsActedOnInIt) {
  // One run on a terminal: its screen read meanwhile, the way out typed.
  class TerminalRun : public apptest::BurstRun {
   public:
    TerminalRun(const std::vector<std::string>& args, std::string keys) : p_(run(args)), keys_(std::move(keys)) {}
    double spent() override {
      p_.pump(0.005);
      return apptest::processor_time_so_far(p_.pid());
    }
    void stop() override { p_.send(keys_); }
    int wait(double* cpu) override {
      const int status = p_.wait_exit(300);
      *cpu = p_.processor_seconds();
      EXPECT_TRUE(shows(p_, kNotice)) << p_.screen_text();
      expect_given_back(p_);
      return status;
    }

   private:
    PtyProgram p_;
    std::string keys_;
  };
  const std::string song = miditest::write_temp("burst.mid", miditest::burst_song(miditest::kBurstNotes));
  const auto runs = [](std::string keys) -> apptest::BurstRuns {
    return [keys](const std::vector<std::string>& args) { return std::make_unique<TerminalRun>(args, keys); };
  };
  const std::vector<std::string> through = {"--tty", "--seconds=2", song};
  const apptest::BurstTimes times =
      apptest::burst_times(runs(""), {"--tty", "--seconds=0.4", song}, through);  // before the first beat
  for (const char* keys : {"\x1b", "q"}) {
    SCOPED_TRACE(keys[0] == 'q' ? "q" : "Escape");
    apptest::expect_stopped_in_burst(apptest::stop_in_burst(runs(keys), times, through, 0.3), 0);
  }
}
