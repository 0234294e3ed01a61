// Parts of the music as the program takes them apart, run as the real
// binary: --mute and --solo in renders, checked against the register log the
// same run writes, replayed on a chip with the same parts muted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chip/synth.h"
#include "reglog/register_log.h"
#include "tests/app/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

class Parts : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("voz-parts-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  apptest::Result run(std::vector<std::string> args) const {
    apptest::Run r;
    r.args = std::move(args);
    r.cwd = dir_.string();
    return apptest::run_program(r);
  }
  // A render of the chip's exact samples (raw, at the chip's rate) and its
  // register log, with `extra` options; without its last second, where the
  // render fades out.
  struct Render {
    std::string sound, log;
  };
  Render render(const std::string& input, const std::string& name, std::vector<std::string> extra) const {
    std::vector<std::string> args = {"-q", "--filter=off", "--seconds=4", "--render=" + path(name + ".raw"),
                                     "--opl-log=" + path(name + ".log"), input};
    args.insert(args.end(), extra.begin(), extra.end());
    const apptest::Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string sound = apptest::read_file(path(name + ".raw"));
    sound.resize(sound.size() > kSecond ? sound.size() - kSecond : 0);
    return {sound, apptest::read_file(path(name + ".log"))};
  }
  static constexpr size_t kSecond = 4 * 49716;
  // The register log `name` replayed with `muted` parts.
  std::string replay(const std::string& name, chip::PartMask muted) const {
    reglog::LogProgram program;
    std::string error;
    EXPECT_TRUE(reglog::read_log_file(path(name + ".log"), &program, &error)) << error;
    std::vector<int16_t> out;
    chip::Synth synth(program.kind);
    synth.set_muted(muted);
    reglog::play_log(program, synth, [&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n * 2); });
    return std::string(reinterpret_cast<const char*>(out.data()), out.size() * 2);
  }
  // Where the render `sound` (nothing muted) starts in the replay of its log:
  // it is found by its first sounding frames.
  static size_t place(const std::string& sound, const std::string& replayed) {
    const size_t first = sound.find_first_not_of('\0') & ~size_t{3};
    const size_t at = replayed.find(sound.substr(first, 4000));
    return at == std::string::npos || at < first ? std::string::npos : at - first;
  }

  fs::path dir_;
};

TEST_F(Parts, AMuteChangesOnlyTheSoundAndThatExactly) {
  const Render all = render(kDemo, "all", {});
  ASSERT_FALSE(all.sound.empty());
  // Nothing muted: the log replays to the render itself.
  const size_t at = place(all.sound, replay("all", 0));
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(all.sound == replay("all", 0).substr(at, all.sound.size()));
  struct Case {
    const char* option;
    chip::PartMask muted;
  };
  const chip::PartMask k18 = (chip::PartMask{1} << chip::kParts) - 1;
  for (const Case& c : {Case{"--mute=4", chip::part_bit(3)}, Case{"--mute=1,4 6", chip::part_bit(0) | chip::part_bit(3) | chip::part_bit(5)},
                        Case{"--solo=3", k18 & ~chip::part_bit(2)},
                        Case{"--solo=1,2", k18 & ~(chip::part_bit(0) | chip::part_bit(1))}}) {
    SCOPED_TRACE(c.option);
    const Render muted = render(kDemo, "muted", {c.option});
    EXPECT_TRUE(muted.log == all.log) << "the register log changed";
    EXPECT_FALSE(muted.sound == all.sound);
    ASSERT_EQ(muted.sound.size(), all.sound.size());
    EXPECT_TRUE(muted.sound == replay("muted", c.muted).substr(at, all.sound.size()));
  }
}

TEST_F(Parts, ABadPartIsAnOptionError) {
  for (const char* bad : {"--mute=0", "--mute=19", "--solo=x", "--mute=", "--solo=m17", "--mute=m0", "--mute=1,,q"}) {
    const apptest::Result r = run({bad, "--render=" + path("x.wav"), kDemo});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("wants parts"), std::string::npos) << bad << ": " << r.err;
  }
}

}  // namespace
