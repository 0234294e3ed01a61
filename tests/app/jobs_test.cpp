// A list of renders on several workers (--jobs), run as the real binary:
// every output byte for byte the file's render alone and the list's in one
// process, the console lines in the list's order whatever order the files
// end in, and Ctrl+C ending every file in progress as it ends one render.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run_program.h"

namespace {

namespace fs = std::filesystem;
using apptest::read_file;
using apptest::Result;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

// A MIDI song of a few notes: format 0, 96 ticks a beat, four beats.
std::vector<uint8_t> short_song() {
  const std::vector<uint8_t> track = {0x00, 0xC0, 5,    0x00, 0x90, 60,   100,  0x60, 0x80, 60,   0,    0x00, 0x90,
                                      64,   100,  0x60, 0x80, 64,   0,    0x00, 0x90, 67,   100,  0x60, 0x80, 67,
                                      0,    0x00, 0x90, 72,   100,  0x60, 0x80, 72,   0,    0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  for (const uint8_t b : track) midi.push_back(b);
  return midi;
}

class Jobs : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    write("song.mid", short_song());
    write("text.rad", {'h', 'e', 'l', 'l', 'o', '\n'});
    // A register stream: the demo's first seconds as the chip was given them.
    Result log = run({"-q", "-s", "4", "-o", path("stream.raw"), "--opl-log=" + path("stream.log"), kDemo});
    ASSERT_EQ(log.status, 0) << log.err;
    fs::remove(path("stream.raw"));
  }
};

// The demo, a MIDI song, a register stream and the demo again, with a file
// that does not load in the middle: on four workers and in one process
// every output is the bytes of that file rendered alone, and the console is
// the same, line for line, the failing file's lines in their place.
TEST_F(Jobs, EveryFileIsItsRenderAloneAndTheLinesKeepTheListsOrder) {
  const std::vector<std::string> files = {kDemo, path("song.mid"), path("text.rad"), path("stream.log"), kDemo};
  const std::vector<std::string> names = {"demo", "song", "", "stream", "demo-2"};
  const auto list = [&](const std::string& jobs, const std::string& folder) {
    std::vector<std::string> args = {"-j", jobs, "--format=raw", "-o", path(folder) + "/"};
    args.insert(args.end(), files.begin(), files.end());
    return run(args);
  };
  const Result one = list("1", "one"), four = list("4", "four");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, 1);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.out,
            "Initing...\nLoading music...\nLoading music...\nLoading music...\nInvalid or corrupted module!\n"
            "Loading music...\nLoading music...\n");
  EXPECT_EQ(std::regex_replace(four.err, std::regex(path("four")), path("one")), one.err);
  const std::regex lines(
      "Rendered 1:02 of music to .*/one/demo.raw\n"
      "Rendered 0:0. of music to .*/one/song.raw\n"
      "vozivezivu: .*text.rad is not a RAD module .*\n"
      "Rendered 0:0. of music to .*/one/stream.raw\n"
      "Rendered 1:02 of music to .*/one/demo-2.raw\n");
  EXPECT_TRUE(std::regex_match(one.err, lines)) << one.err;

  for (size_t i = 0; i < files.size(); ++i) {
    if (names[i].empty()) continue;
    SCOPED_TRACE(names[i]);
    Result alone = run({"-q", "-o", path("alone.raw"), files[i]});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string a = read_file(path("alone.raw"));
    const std::string o = read_file(path("one/" + names[i] + ".raw"));
    const std::string f = read_file(path("four/" + names[i] + ".raw"));
    ASSERT_GT(a.size(), 49716u * 4 / 2);
    EXPECT_TRUE(o == a) << "one process: " << o.size() << " bytes against " << a.size() << " alone";
    EXPECT_TRUE(f == a) << "four workers: " << f.size() << " bytes against " << a.size() << " alone";
  }
}

// The lines of a file wait for every file before it, however long those
// take: a long render first and short ones after it, on as many workers as
// files, say their lines in the list's order.
TEST_F(Jobs, AFileThatEndsFirstWaitsForItsTurnToSpeak) {
  Result r = run({"-j", "3", "-s", "30", "-o", path("out/"), kDemo, path("song.mid"), path("text.rad")});
  EXPECT_EQ(r.status, 1);
  const size_t demo = r.err.find("out/demo.wav"), song = r.err.find("out/song.wav"), bad = r.err.find("text.rad");
  ASSERT_NE(demo, std::string::npos) << r.err;
  ASSERT_NE(song, std::string::npos) << r.err;
  ASSERT_NE(bad, std::string::npos) << r.err;
  EXPECT_LT(demo, song);
  EXPECT_LT(song, bad);
}

// --jobs takes a whole number of workers, and is for renders: elsewhere it
// is said to be ignored.
TEST_F(Jobs, JobsIsAWholeNumberOfWorkersForRenders) {
  Result info = run({"-j", "2", "--info", kDemo});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "vozivezivu: --jobs is ignored without --render: only a list of renders runs on several cores\n");
  for (const char* bad_value : {"0", "257", "two"}) {
    Result refused = run({"-j", bad_value, "-o", path("out/"), kDemo, kDemo});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              std::string("vozivezivu: --jobs wants a whole number from 1 to 256, not '") + bad_value + "'\n");
  }
}

// A list that ends early ends there on workers too: where no file's sound
// can start (a card without an FM chip) or the folder cannot be made, the
// first file's lines are the last, as in one process, and no register log
// is left half made.
TEST_F(Jobs, AListThatEndsEarlyEndsThereOnWorkersToo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--chip=none", "-o", path("out/")},
      {"-o", "/proc/no/such/folder/", "--opl-log=" + path("logs/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front());
    std::vector<Result> runs;
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {"-j", jobs};
      args.insert(args.end(), c.begin(), c.end());
      for (const std::string& f : {kDemo, path("song.mid"), path("stream.log"), kDemo}) args.push_back(f);
      runs.push_back(run(args));
    }
    EXPECT_EQ(runs[0].status, 1);
    EXPECT_EQ(runs[1].status, 1);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(std::count(runs[0].err.begin(), runs[0].err.end(), '\n'), 1) << runs[0].err;
  }
  EXPECT_FALSE(fs::exists(path("out")));
  // The logs begun for files that could not go into their folder are gone.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path("logs"), ec)) ADD_FAILURE() << e.path() << " was left";
}

// The music frames a WAV file says it holds, checked against its size.
uint64_t wav_frames(const std::string& bytes) {
  const size_t data = bytes.find("data");
  if (data == std::string::npos || bytes.size() < data + 8) return 0;
  uint32_t size = 0;
  std::memcpy(&size, bytes.data() + data + 4, sizeof size);
  if (bytes.size() != data + 8 + size) return 0;
  return size / 4;
}

// Ctrl+C (to the list alone, as a terminal sends it to the program) while
// three long renders run on three workers: each is completed with its
// release and says what it holds, in the list's order; the fourth file
// never starts; the status is 1 and no temporary file is left.
TEST_F(Jobs, CtrlCEndsEveryFileInProgressAsItEndsOne) {
  for (const char* name : {"a.rad", "b.rad", "c.rad", "d.rad"}) fs::copy_file(kDemo, path(name));
  fs::create_directories(path("out"));
  const std::string err = path("err.txt");
  apptest::Run render;
  render.args = {"-q",          "-j",          "3",           "-s",         "600", "-o", path("out") + "/",
                 path("a.rad"), path("b.rad"), path("c.rad"), path("d.rad")};
  const pid_t pid = apptest::start_program(render, err);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto all_going = [&] {
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      if (apptest::written_so_far(path("out/" + std::string(name))) < 1000000) return false;
    return true;
  };
  while (!all_going() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(apptest::stop_program(pid, SIGINT), 1);
  const std::string said = read_file(err);
  const std::regex lines(
      "vozivezivu: render stopped; .*/out/a.wav holds the first .*\n"
      "vozivezivu: render stopped; .*/out/b.wav holds the first .*\n"
      "vozivezivu: render stopped; .*/out/c.wav holds the first .*\n");
  EXPECT_TRUE(std::regex_match(said, lines)) << said;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    SCOPED_TRACE(name);
    const uint64_t frames = wav_frames(read_file(path("out/" + std::string(name))));
    EXPECT_GT(frames, 5u * 49716);
    EXPECT_LT(frames, 600u * 49716);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(path("out"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

}  // namespace
