// A MIDI song in a real window: a virtual X server, `vozivezivu --opl-log
// SONG.mid`, a screenshot with the voices' bars, then Escape, Ctrl+C or the
// display going away. The register log shows that the library's MIDI player
// ran on the machine clock in the window session too: notes a fixed time
// apart are exactly that many chip frames apart.
//
// Needs Xvfb, xdotool and ImageMagick's import; skips without them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/app/run_program.h"
#include "tests/e2e/x_session.h"
#include "tests/midi/smf_writer.h"

namespace miditest {
namespace {

constexpr const char* kTitle = "VOZIVEZIVU";
constexpr int kTicksApart = 19;                                  // at 96 ticks a beat, 120 beats a minute
constexpr double kFramesApart = kTicksApart * 0.5 / 96 * 49716;  // 4920.06 chip frames

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct LoggedWrite {
  unsigned reg, val;
  uint64_t frame;
};

// The writes of a register log with the frame each was made at.
std::vector<LoggedWrite> log_writes(const std::string& path) {
  std::vector<LoggedWrite> w;
  std::istringstream in(read_file(path));
  std::string line;
  uint64_t frame = 0;
  while (std::getline(in, line)) {
    unsigned reg, val;
    unsigned long long frames;
    if (std::sscanf(line.c_str(), "w %x %x", &reg, &val) == 2) w.push_back({reg, val, frame});
    if (std::sscanf(line.c_str(), "g %llu", &frames) == 1) frame += frames;
  }
  return w;
}

class MidiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = e2e::find_tool("Xvfb");
    xdotool_ = e2e::find_tool("xdotool");
    import_ = e2e::find_tool("import");
    if (xvfb_.empty() || xdotool_.empty() || import_.empty()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
    // A note on channel 1 every 19 ticks, a bass drum with every fourth.
    Track melody, drums;
    for (int i = 0; i < 400; i++) {
      melody.note_on(i ? kTicksApart : 0, 0, 60 + i % 12).note_off(0, 0, 60 + i % 12);
      if (i % 4 == 0) drums.note_on(i ? 4 * kTicksApart : 0, 9, 36);
    }
    song_ = write_temp("song.mid", smf({melody, drums}));
    log_ = write_temp("opl.log", {});
    err_ = write_temp("stderr.txt", {});
  }

  std::unique_ptr<e2e::Process> start(const std::string& display) { return start(display, song_); }
  std::unique_ptr<e2e::Process> start(const std::string& display, const std::string& song) {
    const std::vector<std::string> argv = {std::string(VOZ_BINARY_DIR) + "/app/vozivezivu", "--opl-log=" + log_, song};
    const e2e::Env env = {{"SDL_AUDIODRIVER", "dummy"}, {"DISPLAY", display}};
    return std::make_unique<e2e::Process>(argv, env, std::vector<std::string>{}, "", err_);
  }

  unsigned long wait_for_window(const std::string& display, e2e::Process& p) {
    return e2e::wait_for_window(display, kTitle, p);
  }

  // Red (frequency bars and markers) in the top rows, and grey (volume bars)
  // below them: the voices show. A few screenshots until one does.
  void expect_bars(const std::string& display, unsigned long window) {
    bool red = false, grey = false;
    for (int attempt = 0; attempt < 20 && !(red && grey); attempt++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const auto shot = e2e::run_tool({import_, "-window", std::to_string(window), "-depth", "8", "ppm:-"}, display);
      e2e::Image image;
      if (shot.status != 0 || !e2e::parse_ppm(shot.out, &image)) continue;
      const int s = image.w / 320;  // the window's scale
      if (s < 1 || image.w != 320 * s || image.h != 200 * s) continue;
      red = grey = false;
      for (int y = 0; y < 72; y++)
        for (int x = 0; x < 320; x++) red |= image.at(x * s, y * s)[0] > 0 && image.at(x * s, y * s)[1] == 0;
      for (int y = 80; y < 152; y++)
        for (int x = 0; x < 64; x++) {
          const uint8_t* px = image.at(x * s, y * s);
          grey |= px[0] > 0 && px[0] == px[1];
        }
    }
    EXPECT_TRUE(red) << "no frequency bars";
    EXPECT_TRUE(grey) << "no volume bars";
  }

  // The player's interrupts, one for each note, are kFramesApart apart, to
  // within two frames (the first is where the interrupt falls due, the
  // second where the time of the port accesses before a write ends). An
  // interrupt's writes are a burst: the port accesses of the writes before a
  // key-on take time, so the first write of each burst marks the interrupt.
  void expect_notes_on_the_machine_clock() {
    std::vector<uint64_t> bursts;
    bool notes = false;
    for (const LoggedWrite& w : log_writes(log_)) {
      if (bursts.empty() || w.frame > bursts.back() + 1000) bursts.push_back(w.frame);
      notes |= (w.reg & 0xF0) == 0xB0 && (w.val & 0x20);
    }
    ASSERT_TRUE(notes) << "the song did not play";
    // The first bursts are the driver's start and the song's, the last the
    // driver's exit reset.
    ASSERT_GT(bursts.size(), 12u) << "the song did not play";
    for (size_t i = 3; i + 1 < bursts.size(); i++) {
      const double apart = static_cast<double>(bursts[i] - bursts[i - 1]);
      EXPECT_NEAR(apart, kFramesApart, 2.0) << "interrupt " << i;
    }
  }

  std::string xvfb_, xdotool_, import_, song_, log_, err_;
};

TEST_F(MidiWindow, ShowsTheVoicesPlaysOnTheMachineClockAndEndsCleanly) {
  struct Ending {
    const char* name;
    bool by_signal;
  };
  for (const Ending e : {Ending{"Escape", false}, Ending{"Ctrl+C", true}}) {
    e2e::Xvfb x;
    ASSERT_TRUE(x.start(xvfb_)) << x.why();
    auto p = start(x.display());
    const unsigned long window = wait_for_window(x.display(), *p);
    ASSERT_NE(window, 0u) << p->read_rest(1) << read_file(err_);
    expect_bars(x.display(), window);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // some twenty notes
    if (e.by_signal) {
      kill(p->pid(), SIGINT);
    } else {
      e2e::run_tool({xdotool_, "mousemove", "--window", std::to_string(window), "10", "10", "key", "Escape"},
                    x.display());
    }
    const std::string out = p->read_rest(30);
    EXPECT_EQ(p->wait(30), 0) << e.name << ": " << read_file(err_);
    EXPECT_EQ(out, "Initing...\nLoading music...\nVOZIVEZIVU - thanks for listening!\n") << e.name;
    expect_notes_on_the_machine_clock();
    const auto w = log_writes(log_);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().reg, 0xBDu) << e.name << ": the driver's exit reset ends the log";
    EXPECT_EQ(w.back().val, 0xC0u) << e.name;
  }
}

TEST_F(MidiWindow, LosingTheDisplayStopsWithOneLineAndASilentChip) {
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_)) << x.why();
  auto p = start(x.display());
  ASSERT_NE(wait_for_window(x.display(), *p), 0u) << read_file(err_);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  x.stop();
  EXPECT_EQ(p->wait(30), 1);
  EXPECT_NE(read_file(err_).find("the display has gone away"), std::string::npos) << read_file(err_);
  const auto w = log_writes(log_);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().reg, 0xBDu) << "the driver's exit reset ends the log";
  EXPECT_EQ(w.back().val, 0xC0u);
  expect_notes_on_the_machine_clock();
}

// The damaged files that once hung the program in the window (the song's
// length, found by the library's player, never came) or crashed it: each
// opens its window, or is refused before it; Ctrl+C ends a session, and two
// of them end it at once, each time with the chip silenced and the log
// finished.
TEST_F(MidiWindow, DamagedSongsEndOnCtrlCLikeAnyOther) {
  namespace fs = std::filesystem;
  std::vector<std::string> songs;
  for (const auto& e : fs::directory_iterator(fs::path(VOZ_SOURCE_DIR) / "tests/data/midi-damaged"))
    if (e.path().extension() == ".mid" && e.path().filename().string().rfind("segv-", 0) != 0)
      songs.push_back(e.path().string());
  std::sort(songs.begin(), songs.end());
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_)) << x.why();
  int twice = 0;
  for (const std::string& song : songs) {
    ASSERT_TRUE(e2e::wait_for_no_window(x.display(), kTitle, 30)) << "the last song's window stays";
    auto p = start(x.display(), song);
    if (wait_for_window(x.display(), *p) == 0) {
      EXPECT_EQ(p->wait(30), 1) << song << ": " << read_file(err_);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(p->pid(), SIGINT);
    if (++twice % 2 == 0) kill(p->pid(), SIGINT);
    EXPECT_EQ(p->wait(10), 0) << song << ": " << read_file(err_);
    const auto w = log_writes(log_);
    ASSERT_FALSE(w.empty()) << song;
    EXPECT_EQ(w.back().reg, 0xBDu) << song << ": the driver's exit reset ends the log";
  }
}

// A way out of the window that comes in a burst of notes at one instant is
// acted on in it. The library plays the notes of one instant inside one
// timer callback, on the sound device's thread with the machine locked, and
// the frame loop, waiting for the lock, saw the keys and the close button
// only after them all. Counted in processor time, as a render's stop: the
// way out comes 30 % of the way through the burst (the program held still
// while it is sent, so that its delivery costs the program nothing), and
// the program must end long before the burst would have (before 70 %).
//
// The display is then slow to answer: it is held still from the way out on,
// until the program has cut the burst short (its processor time all but
// stands) or has reached the limit. The library's handling of the events waits for the
// display's answer to everything sent, and a display that answers late (a
// loaded machine's) kept a way out already read waiting while the sound
// device's thread, which the sound library runs at a high priority, played
// the burst on.
TEST_F(MidiWindow, AWayOutInABurstOfNotesIsActedOnInIt) {
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_)) << x.why();
  const std::string display = x.display();
  const std::string song = write_temp("burst.mid", burst_song(kBurstNotes));
  const e2e::Env env = {{"SDL_AUDIODRIVER", "dummy"}, {"DISPLAY", display}};
  const std::vector<std::string> through = {"--seconds=2", song};
  const apptest::BurstTimes times =
      apptest::burst_times(apptest::quiet_runs(env), {"--seconds=0.4", song}, through);  // before the first beat
  for (const char* way : {"Escape", "q", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(e2e::wait_for_no_window(display, kTitle, 30)) << "the last run's window stays";
    const auto take = [&](pid_t pid) {
      kill(pid, SIGSTOP);
      const unsigned long window = e2e::find_window(display, kTitle);
      EXPECT_NE(window, 0u);
      if (std::string(way) == "close button")
        EXPECT_TRUE(e2e::send_close_request(display, window));
      else
        EXPECT_EQ(
            e2e::run_tool({xdotool_, "mousemove", "--window", std::to_string(window), "10", "10", "key", way}, display)
                .status,
            0);
      const double limit = times.before + 0.7 * times.burst();
      kill(x.pid(), SIGSTOP);
      kill(pid, SIGCONT);
      // The burst takes a whole core; once it is cut short, the program
      // takes a few per cent of one (the sound, the frame waiting for the
      // display): less than 30 % of 200 ms, and it is cut.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (double spent = apptest::processor_time_so_far(pid); spent >= 0 && spent < limit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double now = apptest::processor_time_so_far(pid);
        if (now < spent + 0.06 || std::chrono::steady_clock::now() > until) break;
        spent = now;
      }
      kill(x.pid(), SIGCONT);
    };
    apptest::expect_stopped_in_burst(apptest::stop_in_burst(apptest::quiet_runs(env, take), times, through, 0.3), 0);
  }
}

// A stop while a song of 16 MiB loads ends the load where it is, and the
// program with the closing notice and status 0, as in the music; counted in
// processor time as a stop in a burst (the stop at 30 % of the load, the
// end before 70 %).
TEST_F(MidiWindow, AStopWhileASongLoadsEndsTheLoad) {
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb_)) << x.why();
  const std::string small = write_temp("small.mid", burst_song(2));
  const std::string large = write_temp("large.mid", burst_song(5'400'000));
  const apptest::BurstRuns runs = apptest::quiet_runs({{"SDL_AUDIODRIVER", "dummy"}, {"DISPLAY", x.display()}});
  const std::vector<std::string> through = {"--seconds=0.01", large};
  const apptest::BurstTimes times = apptest::burst_times(runs, {"--seconds=0.01", small}, through);
  apptest::expect_stopped_in_burst(apptest::stop_in_burst(runs, times, through, 0.3), 0);
}

}  // namespace
}  // namespace miditest
