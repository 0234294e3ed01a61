// The program's own settings files, run as the real binary with a home of
// the test's own: the README's example works as pasted, the user's file
// sets the card, and a value followed by spaces or an inline comment is one
// line naming the file and the key, with status 1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/app/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

using apptest::read_file;

// The README's settings block, as a reader would copy it.
std::string readme_example() {
  const std::string readme = read_file(std::string(VOZ_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("## Configuration");
  const size_t begin = readme.find("```ini\n", section);
  if (section == std::string::npos || begin == std::string::npos) return "";
  const size_t end = readme.find("```", begin + 7);
  return readme.substr(begin + 7, end - begin - 7);
}

// The test's folder is HOME.
class Settings : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    fs::create_directories(dir() / ".config" / "vozivezivu");
  }

  void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  fs::path user_file() const { return dir() / ".config" / "vozivezivu" / "vozivezivu.cfg"; }

  // A one-second render with a register log, HOME set to the test's folder.
  apptest::Result render(std::vector<std::pair<std::string, std::string>> env = {}, double timeout = 60) {
    apptest::Run r = at_home({"--render=" + path("out.raw"), "--opl-log=" + path("out.log"), "--seconds=1", kDemo});
    r.env.insert(r.env.end(), env.begin(), env.end());
    r.timeout_seconds = timeout;
    return apptest::run_program(r);
  }
  apptest::Result render_within(double seconds) { return render({}, seconds); }
  // The program in the folder, with it as HOME and no other settings' folder.
  apptest::Run at_home(std::vector<std::string> args) const {
    apptest::Run r = in_folder(std::move(args));
    r.env = {{"HOME", dir().string()}};
    r.unset_env.push_back("XDG_CONFIG_HOME");
    return r;
  }
  std::string logged_chip() {
    std::ifstream in(dir() / "out.log");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("chip ", 0) == 0) return line.substr(5);
    return "";
  }
};

TEST_F(Settings, TheReadmeExampleWorksAsPasted) {
  const std::string example = readme_example();
  ASSERT_NE(example, "");
  EXPECT_EQ(example, read_file(std::string(VOZ_SOURCE_DIR) + "/examples/vozivezivu.cfg"));
  write(user_file(), example);
  const apptest::Result r = render();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(logged_chip(), "opl3");
}

TEST_F(Settings, TheUsersFileSetsTheCardOverTheLibrarysFiles) {
  write(dir() / ".allegrorc", "[emulator]\nchip = dual\n");
  EXPECT_EQ(render().status, 0);
  EXPECT_EQ(logged_chip(), "dual");
  write(user_file(), "# mine\n[emulator]\nchip = opl2\n");
  EXPECT_EQ(render().status, 0);
  EXPECT_EQ(logged_chip(), "opl2");
  // XDG_CONFIG_HOME moves the user's folder.
  fs::create_directories(dir() / "xdg" / "vozivezivu");
  write(dir() / "xdg" / "vozivezivu" / "vozivezivu.cfg", "[emulator]\nchip = opl3\n");
  EXPECT_EQ(render({{"XDG_CONFIG_HOME", (dir() / "xdg").string()}}).status, 0);
  EXPECT_EQ(logged_chip(), "opl3");
}

// A value the program cannot use, in the user's file: one line naming the
// file, the line and the key, and status 1.
TEST_F(Settings, ABadValueNamesTheFileTheLineAndTheKey) {
  const struct {
    const char* text;
    std::string out;  // the line after "Initing..."
  } cases[] = {
      {"[sound]\nvolume = 50%\n", "Bad volume \"50%\" in FILE line 2, key volume (a percentage from 0 to 400)"},
      {"[emulator]\n# the card\ncard = sb32\n",
       "Unknown card \"sb32\" in FILE line 3, key card (use adlib, sb2, sbpro, sbpro2 or sb16)"},
      {"[emulator]\nfilter = on\n", "Unknown filter \"on\" in FILE line 2, key filter (use auto or off)"},
      {"[emulator]\ncard = sb16\nchip_port = 38g\n",
       "Bad chip_port \"38g\" in FILE line 3, key chip_port (a hexadecimal port, such as 388)"},
      {"[sound]\nsb_port = 225\n", "Bad sb_port \"225\" in FILE line 2, key sb_port (210, 220, ... 280)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(user_file(), c.text);
    const apptest::Result r = render();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Initing...\n" + std::regex_replace(c.out, std::regex("FILE"), user_file().string()) + "\n");
  }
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
       "line 2: the value of ibk_file in [sound] holds a comment (\"; an IBK bank\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(user_file());
    fs::remove(dir() / ".allegrorc");
    const fs::path file = std::string(c.file) == "user" ? user_file() : dir() / ".allegrorc";
    write(file, c.text);
    const apptest::Result r = render();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("vozivezivu: " + file.string() + " line ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A settings file is read by the program's own reader before the library
// sees it: a file whose bytes would hang the library's parser (a six-byte
// sequence it decodes past U+10FFFF), a FIFO, a device, a file past the
// size cap, in the program's file or the library's, is one line naming the
// file (and the line), and status 1, at once.
TEST_F(Settings, AFileTheLibraryCannotReadIsRefusedWithItsLine) {
  const std::string bad = "\xfd\xac\xbc\xbd\x9e\x92";
  const struct {
    const char* file;  // "user" or ".allegrorc"
    std::string text;  // "FIFO": a FIFO; "DEVICE": a device node like /dev/zero
    std::string err;   // after "vozivezivu: FILE"
  } cases[] = {
      {"user", bad, " line 1: the byte 0xFD at column 1 is not UTF-8 text"},
      {"user", "[sound]\n# a comment " + bad + "\n", " line 2: the byte 0xFD at column 13 is not UTF-8 text"},
      {"user", std::string("[sound]\nvolume = 50\0\n", 21), " line 2: the byte 0x00 at column 12 is a NUL byte"},
      {".allegrorc", "[sound]\n" + bad + "\n", " line 2: the byte 0xFD at column 1 is not UTF-8 text"},
      {"user", "FIFO", " is a FIFO, not a file"},
      {".allegrorc", "FIFO", " is a FIFO, not a file"},
      {"user", "DEVICE", " is a device, not a file"},
      {"user", "[sound]\n" + std::string(70000, '#') + "\n", " is longer than a settings file's 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    fs::remove(user_file());
    fs::remove(dir() / ".allegrorc");
    const fs::path file = std::string(c.file) == "user" ? user_file() : dir() / ".allegrorc";
    if (c.text == "FIFO") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else if (c.text == "DEVICE") {
      // A node of /dev/zero's numbers, of the test's own; without the right
      // to make one, the case is left out.
      if (mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) continue;
    } else {
      write(file, c.text);
    }
    apptest::Result r = render_within(20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vozivezivu: " + file.string() + c.err, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace

// The [emulator] settings of ~/.allegrorc shape the card the driver finds: a
// MIDI song (the automatic FM id, every voice the card offers) shows it. The
// Sound Blaster that comes with each chip decides whether two OPL2-family
// chips are taken as a pair (a DSP of 3.00 or later): with one OPL2 and such
// a DSP the driver would send the song's note to a second chip that is not
// there; without a DSP (dsp_version = none) it takes one OPL2.
TEST_F(Settings, TheEmulatorSettingsShapeTheCardTheDriverFinds) {
  // One note on channel 1 (centre pan), then the end of the track.
  const std::string song = std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0c", 22) +
                           std::string("\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0", 12);
  write(dir() / "note.mid", song);
  const struct {
    const char* settings;
    bool note_on_first_bank;  // the note is keyed on a channel of the first bank
    bool second_bank;         // the driver writes the second bank (an OPL3, or a pair of OPL2s)
  } cases[] = {
      {"chip = opl2\n", true, false},
      {"chip = opl2\ndsp_version = 300\n", false, false},
      {"chip = dual\n", false, true},
      {"chip = dual\ndsp_version = none\n", true, false},
      {"chip = dual\ndsp_version = 201\n", true, false},
      {"chip = opl3\n", true, true},
      {"chip = opl3\ndsp_version = none\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    write(dir() / ".allegrorc", std::string("[emulator]\n") + c.settings);
    const apptest::Result res = apptest::run_program(
        at_home({"--render=" + path("out.raw"), "--opl-log=" + path("out.log"), path("note.mid")}));
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const std::string log = read_file(dir() / "out.log");
    EXPECT_EQ(std::regex_search(log, std::regex("\nw 0b[0-8] [23][0-9a-f]\n")), c.note_on_first_bank);
    EXPECT_EQ(log.find("\nw 1") != std::string::npos, c.second_bank);
  }
  // No chip at all, and a DSP version that is no number: one line, status 1.
  for (const char* settings : {"chip = none\n", "dsp_version = 4.05\n"}) {
    write(dir() / ".allegrorc", std::string("[emulator]\n") + settings);
    const apptest::Result res = render();
    EXPECT_EQ(res.status, 1) << settings;
    EXPECT_NE(
        res.out.find(settings[0] == 'c' ? "You need the base requirement of an OPL2!" : "Bad dsp_version \"4.05\""),
        std::string::npos)
        << res.out << res.err;
  }
}
