// The program's own settings files, run as the real binary with a home of
// the test's own: the README's example works as pasted, the user's file
// sets the card, and a value followed by spaces or an inline comment is one
// line naming the file and the key, with status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The README's settings block, as a reader would copy it.
std::string readme_example() {
  const std::string readme = read_text(std::string(VOZ_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("## Configuration");
  const size_t begin = readme.find("```ini\n", section);
  if (section == std::string::npos || begin == std::string::npos) return "";
  const size_t end = readme.find("```", begin + 7);
  return readme.substr(begin + 7, end - begin - 7);
}

class Settings : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("voz-settings-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config" / "vozivezivu");
  }
  void TearDown() override { fs::remove_all(home_); }

  void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  fs::path user_file() const { return home_ / ".config" / "vozivezivu" / "vozivezivu.cfg"; }

  // A one-second render with a register log, HOME set to the test's folder.
  apptest::Result render(std::vector<std::pair<std::string, std::string>> env = {}) {
    apptest::Run r;
    r.args = {"--render=" + (home_ / "out.raw").string(), "--opl-log=" + (home_ / "out.log").string(),
              "--seconds=1", kDemo};
    r.env = {{"HOME", home_.string()}};
    r.env.insert(r.env.end(), env.begin(), env.end());
    r.unset_env.push_back("XDG_CONFIG_HOME");
    r.cwd = home_.string();
    return apptest::run_program(r);
  }
  std::string logged_chip() {
    std::ifstream in(home_ / "out.log");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("chip ", 0) == 0) return line.substr(5);
    return "";
  }

  fs::path home_;
};

TEST_F(Settings, TheReadmeExampleWorksAsPasted) {
  const std::string example = readme_example();
  ASSERT_NE(example, "");
  EXPECT_EQ(example, read_text(std::string(VOZ_SOURCE_DIR) + "/examples/vozivezivu.cfg"));
  write(user_file(), example);
  const apptest::Result r = render();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(logged_chip(), "opl3");
}

TEST_F(Settings, TheUsersFileSetsTheCardOverTheLibrarysFiles) {
  write(home_ / ".allegrorc", "[emulator]\nchip = dual\n");
  EXPECT_EQ(render().status, 0);
  EXPECT_EQ(logged_chip(), "dual");
  write(user_file(), "# mine\n[emulator]\nchip = opl2\n");
  EXPECT_EQ(render().status, 0);
  EXPECT_EQ(logged_chip(), "opl2");
  // XDG_CONFIG_HOME moves the user's folder.
  fs::create_directories(home_ / "xdg" / "vozivezivu");
  write(home_ / "xdg" / "vozivezivu" / "vozivezivu.cfg", "[emulator]\nchip = opl3\n");
  EXPECT_EQ(render({{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}).status, 0);
  EXPECT_EQ(logged_chip(), "opl3");
}

TEST_F(Settings, SpacesAfterAValueOrAnInlineCommentNameTheKey) {
  const struct {
    const char* file;  // "user" or ".allegrorc"
    const char* text;
    const char* err;
  } cases[] = {
      {"user", "[sound]\nfm_port = 388          ; base port\n",
       "line 2: the value of fm_port in [sound] holds a comment (\"388          ; base port\"); put comments on lines "
       "of their own, starting with #\n"},
      {"user", "[emulator]\n\nchip = opl2   \n",
       "line 3: the value of chip in [emulator] ends in spaces (\"opl2\" and the spaces after it); remove them\n"},
      {"user", "[emulator]\nchip = opl2 # two operators\n", "the value of chip in [emulator] holds a comment"},
      {".allegrorc", "[sound]\nibk_file =             ; an IBK bank\n",
       "vozivezivu: the settings: the value of ibk_file in [sound] holds a comment (\"; an IBK bank\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(user_file());
    fs::remove(home_ / ".allegrorc");
    const fs::path file = std::string(c.file) == "user" ? user_file() : home_ / ".allegrorc";
    write(file, c.text);
    const apptest::Result r = render();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (std::string(c.file) == "user") {
      EXPECT_EQ(r.err.rfind("vozivezivu: " + file.string() + " line ", 0), 0u) << r.err;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
