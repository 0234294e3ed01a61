// Damaged MIDI files through the real program (the sanitizer build's, in the
// sanitizer run): the smallest cases of the damage once found, and every file
// of the regression folder tests/data/midi-damaged - each file that ever
// crashed or hung the program, or the game library under it - in --info and
// in a render. Each ends by itself with status 0 or 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/run_program.h"
#include "tests/midi/smf_writer.h"

namespace miditest {
namespace {

namespace fs = std::filesystem;
const fs::path kFolder = fs::path(VOZ_SOURCE_DIR) / "tests/data/midi-damaged";

apptest::Result program(std::vector<std::string> args) {
  apptest::Run run;
  run.args = std::move(args);
  run.timeout_seconds = 60;
  return apptest::run_program(run);
}

TEST(DamagedMidiFiles, TheSmallestCasesAreRefusedOrRepairedWithOneLine) {
  struct Case {
    const char* file;
    int status;
    std::string err;  // the first line on standard error, after the file's name
  };
  const Case cases[] = {
      {"division-0.mid", 1, "is damaged: its header gives a division of 0 ticks a beat (at byte 12, in the header)"},
      {"drum-note-without-data.mid", 0,
       "was repaired: an event cut off by the end of its track, dropped (at byte 22, track 1), and 1 more repair"},
      {"note-off-key-ff.mid", 0, "was repaired: a data byte of 0x80 or more, its event dropped (at byte 36, track 1)"},
  };
  const std::string wav = write_temp("out.wav", {});
  for (const Case& c : cases) {
    const std::string path = (kFolder / c.file).string();
    for (const auto& args :
         {std::vector<std::string>{"--info", path}, std::vector<std::string>{"--render=" + wav, "--seconds=3", path}}) {
      const auto r = program(args);
      EXPECT_EQ(r.status, c.status) << c.file << " " << args[0] << "\n" << r.err;
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "vozivezivu: " + path + " " + c.err) << c.file << " " << args[0];
      if (c.status == 1) {
        EXPECT_NE(r.out.find("Invalid or corrupted MIDI file!\n"), std::string::npos) << r.out;
      }
    }
  }
}

TEST(DamagedMidiFiles, EveryFileThatEverCrashedEndsByItself) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(kFolder))
    if (e.path().extension() == ".mid") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  const std::string wav = write_temp("out.wav", {});
  for (const std::string& file : files) {
    for (const auto& args :
         {std::vector<std::string>{"--info", file}, std::vector<std::string>{"--render=" + wav, "--seconds=3", file},
          std::vector<std::string>{"--render=" + wav, "--seconds=3", "--chip=opl2", file}}) {
      const auto r = program(args);
      EXPECT_FALSE(r.timed_out) << file << " " << args[0];
      EXPECT_EQ(r.signal, 0) << file << " " << args[0];
      EXPECT_TRUE(r.status == 0 || r.status == 1) << file << " " << args[0] << ": status " << r.status << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace miditest
