// The command line as a listener uses it, run as the real binary: options
// among and after the files, the last of a repeated option, outputs that
// would overwrite an input, the register log of a failed run, and renders
// whose length is only bounded by hours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/run_program.h"
#include "tests/module/rad_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::Result;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("voz-cmdline-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A pass of this module is two lines (0.24 s): a note, and a break that
    // goes back to the pattern.
    radfix::RadFile song;
    song.orders = {0, 0x80};
    song.patterns[0] = {0x00, 0x80, 0x41, 0x10, 0x81, 0x80, 0x00, 0x0D, 0x00};
    write("short.rad", song.bytes());
    write("text.rad", {'h', 'e', 'l', 'l', 'o', '\n'});
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const radfix::Bytes& bytes) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  Result run(std::vector<std::string> args) const {
    apptest::Run r;
    r.args = std::move(args);
    r.cwd = dir_.string();
    return apptest::run_program(r);
  }
  // The folder's files, hidden ones too.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(CommandLine, OptionsMayFollowTheFileAndTheLastOfARepeatedOneCounts) {
  Result r = run({kDemo, "--render=" + path("a.wav"), "-s", "1", "--render", path("b.wav"), "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // -q: no chatter
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(path("a.wav")));
  const std::string wav = read(path("b.wav"));
  const size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(wav.size() - data - 8, 49716u * 4);  // one second, exactly

  // "--" ends the options: what follows is a file, even "-q".
  Result dash = run({"--info", "--", "-q"});
  EXPECT_EQ(dash.out, "Invalid or corrupted module!\n");
  EXPECT_EQ(dash.status, 1);
}

TEST_F(CommandLine, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  const std::string before = read(path("short.rad"));
  fs::create_hard_link(path("short.rad"), path("link.rad"));
  fs::create_directories(path("out"));
  write("out/tune.wav", radfix::RadFile{}.bytes());  // a module that happens to be called .wav
  const std::string tune = read(path("out/tune.wav"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--opl-log=" + path("short.rad"), path("short.rad")},
       "vozivezivu: will not write '" + path("short.rad") + "': it is the input file '" + path("short.rad") + "'\n"},
      {{"--render=" + path("short.rad"), "--format=wav", path("short.rad")},
       "vozivezivu: will not write '" + path("short.rad") + "': it is the input file '" + path("short.rad") + "'\n"},
      {{"--opl-log=" + path("link.rad"), path("short.rad")},  // the same file by another name
       "vozivezivu: will not write '" + path("link.rad") + "': it is the input file '" + path("short.rad") + "'\n"},
      {{"--render=" + path("out/"), path("short.rad"), path("out/tune.wav")},
       "vozivezivu: will not write '" + path("out/tune.wav") + "': it is the input file '" + path("out/tune.wav") +
           "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read(path("short.rad")), before);
  EXPECT_EQ(read(path("out/tune.wav")), tune);
  EXPECT_FALSE(fs::exists(path("out/short.wav")));
}

// A run that fails leaves no register log, not even an empty one; a run that
// plays puts the whole log in its place, over an older one.
TEST_F(CommandLine, TheRegisterLogAppearsOnlyWhenComplete) {
  Result bad = run({"--opl-log=" + path("log.txt"), "--render=" + path("x.wav"), path("text.rad")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(files(), (std::vector<std::string>{"short.rad", "text.rad"}));

  write("log.txt", {'o', 'l', 'd'});
  Result good = run({"--opl-log=" + path("log.txt"), "--render=" + path("x.wav"), path("short.rad")});
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"log.txt", "short.rad", "text.rad", "x.wav"}));
  EXPECT_EQ(read(path("log.txt"))
                .rfind("# register log written by vozivezivu\n# card sb16 filter auto (DC block at 3 Hz, no low-pass)\n"
                       "chip opl3\nw ",
                       0),
            0u);
  EXPECT_EQ(fs::status(path("log.txt")).permissions() & fs::perms::others_read, fs::perms::others_read);
}

// Two hours of a 0.24-second module (30000 passes): no cap cuts it short.
// The sound goes to a pipe as raw frames at 8000 Hz and is only counted.
TEST_F(CommandLine, ATwoHourLoopsRenderFinishes) {
  const std::string count = path("count.txt");
  const std::string err = path("err.txt");
  const std::string cmd = apptest::program_path() + " -q --render=- --format=raw --rate=8000 --loops=30000 " +
                          path("short.rad") + " 2>" + err + " | wc -c >" + count;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read(err), "");
  const double seconds = std::stod(read(count)) / 4 / 8000;
  // 30000 passes of 12 ticks at 50 Hz, and the note's release after them.
  EXPECT_GT(seconds, 30000 * 12 * 23863.0 / 1193181 - 0.01);
  EXPECT_LT(seconds, 30000 * 12 * 23863.0 / 1193181 + 5.0);
}

}  // namespace
