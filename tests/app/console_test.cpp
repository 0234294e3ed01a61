// The program's console phase, run as the real binary: the usage text, the
// options, --info, and the messages and statuses of a failed start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/app/run_program.h"
#include "tests/module/rad_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::Result;

const char* const kUsage = "\nSyntax:\nVOZIVEZIVU filename\n\n\"filename\" HAS to be a valid DORIVU module!\n";
const char* const kBadModule = "Initing...\nLoading music...\nInvalid or corrupted module!\n";

class Console : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    radfix::RadFile good;
    good.flags = 0xC5;
    good.description = {'D', 'e', 'm', 'o', ' ', 't', 'u', 'n', 'e', 0x01, 0x04, 'b', 'y', ' ', 'u', 's'};
    good.instruments = {{1, radfix::inst_bytes(1)}, {17, radfix::inst_bytes(2)}};
    good.orders = {0, 2, 0x81};
    good.patterns[0] = {0x80, 0x83, 0x1C, 0x12, 0x05};
    good.patterns[2] = {0x80, 0x80, 0x9C, 0x10};
    write("good.rad", good.bytes());
    radfix::RadFile v2;
    v2.version = 0x21;
    write("version2.rad", v2.bytes());
    write("text.rad", {'h', 'e', 'l', 'l', 'o', '\n'});
    write("--dash.rad", {'R', 'A', 'D'});
  }
};

// The usage text, then on standard error what to try; when an option took
// the file's name as its value, that is said first, and the file is kept.
TEST_F(Console, NoArgumentPrintsTheUsageAndWhatToTry) {
  Result r = run({});
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "Try 'vozivezivu --help'\n");
  EXPECT_EQ(r.status, 1);

  const std::string before = apptest::read_file(path("good.rad"));
  Result took = run({"--opl-log", path("good.rad"), "-o", path("x.wav")});
  EXPECT_EQ(took.out, kUsage);
  EXPECT_EQ(took.err, "vozivezivu: no file to play: --opl-log took '" + path("good.rad") +
                          "' as its value\nTry 'vozivezivu --help'\n");
  EXPECT_EQ(took.status, 1);
  EXPECT_EQ(apptest::read_file(path("good.rad")), before);
  EXPECT_FALSE(fs::exists(path("x.wav")));
}

// Each file that does not load gets the program's own text on standard
// output and one line on standard error naming it and the cause.
TEST_F(Console, ModulesThatDoNotLoadSayWhy) {
  radfix::RadFile good;
  good.flags = 0x86;
  good.description = {'x'};
  const radfix::Bytes bytes = good.bytes();  // header, description, instrument, orders, offsets
  const auto cut = [&](const std::string& name, size_t size) {
    write(name, radfix::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    return path(name);
  };
  const size_t n = bytes.size();
  const auto cut17 = [&](const std::string& name) {
    radfix::RadFile v2;
    v2.version = 0x21;
    const radfix::Bytes b = v2.bytes();
    write(name, radfix::Bytes(b.begin(), b.begin() + 17));
    return path(name);
  };
  radfix::RadFile none;
  none.instruments.clear();
  write("none.rad", none.bytes());
  write("empty.rad", {});
  const struct {
    std::vector<std::string> args;
    std::string cause;  // after "vozivezivu: FILE "
  } cases[] = {
      {{"/nonexistent/song.rad"}, "cannot be opened: No such file or directory"},
      {{path("text.rad")}, "is not a RAD module (it does not start with \"RAD\")"},
      {{path("version2.rad")}, "is a RAD module of version 2.1 (only version 1 can be played)"},
      // A header cut after its version byte still names the version.
      {{cut17("version2-17.rad")}, "is a RAD module of version 2.1 (only version 1 can be played)"},
      {{dir().string()}, "is a folder, not a module"},
      {{path("empty.rad")}, "is empty"},
      {{"--", "--dash.rad"}, "is too short: it ends inside the header (at byte 3 of 3)"},  // "--" ends the options
      {{"--chip=opl2", cut("header.rad", 10)}, "is too short: it ends inside the header (at byte 10 of 10)"},
      {{cut("description.rad", 19)}, "is too short: it ends inside its description (at byte 19 of 19)"},
      {{cut("instruments.rad", 26)}, "is too short: it ends inside the instrument list (at byte 26 of 26)"},
      {{cut("orders.rad", n - 65)},
       "is too short: it ends inside the order list (at byte " + std::to_string(n - 65) + " of " +
           std::to_string(n - 65) + ")"},
      {{cut("offsets.rad", n - 1)},
       "is too short: it ends inside the pattern offsets (at byte " + std::to_string(n - 1) + " of " +
           std::to_string(n - 1) + ")"},
      {{path("none.rad")}, "is damaged: it has no instruments (the list at byte 18 is empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Result r = run(c.args);
    EXPECT_EQ(r.out, kBadModule);
    // also: nothing else goes wrong while the program shuts down
    EXPECT_EQ(r.err, "vozivezivu: " + (c.args.back() == "--dash.rad" ? std::string("--dash.rad") : c.args.back()) +
                         " " + c.cause + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
  }
}

// A file that does not load makes way for the next one of the list; the
// status says that one failed.
TEST_F(Console, TheListGoesOnAfterAFileThatDoesNotLoad) {
  Result r = run({"/nonexistent/song.rad", path("good.rad")});
  EXPECT_EQ(r.out.rfind("Initing...\nLoading music...\nInvalid or corrupted module!\nLoading music...\n"
                        "Sorry, VGA is required!\n",
                        0),
            0u)
      << r.out;
  // The hint names the file that loaded.
  EXPECT_NE(r.out.find("--render=good.wav " + path("good.rad")), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "vozivezivu: /nonexistent/song.rad cannot be opened: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Console, BadOptionsGiveOneLineAndStatus2) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--bogus", "x.rad"}, "vozivezivu: unknown option '--bogus' (try --help)\n"},
      {{"-x", "x.rad"}, "vozivezivu: unknown option '-x' (try --help)\n"},
      {{"x.rad", "--bogus"}, "vozivezivu: unknown option '--bogus' (try --help)\n"},  // after the file too
      {{"--seconds=abc", "x.rad"},
       "vozivezivu: --seconds wants a number of seconds above 0 and at most 36000, not 'abc'\n"},
      {{"-s", "0", "x.rad"}, "vozivezivu: --seconds wants a number of seconds above 0 and at most 36000, not '0'\n"},
      {{"--loops=0", "x.rad"}, "vozivezivu: --loops wants a whole number from 1 to 100000, not '0'\n"},
      {{"-qlx", "x.rad"}, "vozivezivu: --loops wants a whole number from 1 to 100000, not 'x'\n"},
      {{"x.rad", "-l"}, "vozivezivu: -l needs a value (-l VALUE)\n"},
      {{"--fade=2", "x.rad"}, "vozivezivu: --fade applies to --render and to --seconds\n"},
      {{"--render=a.wav", "x.rad", "y.rad"},
       "vozivezivu: --render=a.wav names one file; give a folder (--render=DIR/) for several files\n"},
      {{"--chip=opl4", "x.rad"}, "vozivezivu: --chip wants opl2, dual, opl3 or none, not 'opl4'\n"},
      {{"--info=yes", "x.rad"}, "vozivezivu: --info takes no value\n"},
      {{"--render"}, "vozivezivu: --render needs a value (--render=VALUE)\n"},
      {{"--render=a.wav", "--format=aiff", "x.rad"},
       "vozivezivu: --format wants wav, flac, ogg, opus, mp3 or raw, not 'aiff'\n"},
      {{"--format=flac", "x.rad"}, "vozivezivu: --rate and --format apply to --render only\n"},
      {{"--rate=44100", "-s", "3", "x.rad"}, "vozivezivu: --rate and --format apply to --render only\n"},
      {{"--render=a.mp4", "x.rad"},
       "vozivezivu: cannot write 'a.mp4': the file name must end in .wav, .flac, .ogg, .opus, .mp3 or .raw (or give "
       "--format)\n"},
      {{"--render=a.opus", "--rate=44100", "x.rad"},
       "vozivezivu: --rate=44100 cannot be written as opus (it takes 8000, 12000, 16000, 24000, 48000 Hz)\n"},
      {{"--render=-", "--format=flac", "x.rad"},
       "vozivezivu: standard output takes --format=wav or --format=raw, not flac\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = run(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
  }
}

TEST_F(Console, HelpAndVersion) {
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: vozivezivu [OPTIONS] FILE...\n", 0), 0u);
  for (const char* opt : {"--render=OUT", "--seconds=S", "--loops=N", "--fade=S", "--rate=HZ", "--opl-log=FILE",
                          "--chip=KIND", "--scale=N", "--info", "--version", "-h, --help", "-V, --version",
                          "-q, --quiet", "--shuffle", "--repeat", "--format=NAME"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
  // The keys while playing, from the one key table.
  for (const char* keys : {"Space", "Left Right", "PgUp p PgDn n", "+ -", "Esc q", "h F1", "1-9 0", "a"})
    EXPECT_NE(help.out.find("\n  " + std::string(keys) + " "), std::string::npos) << keys;
  // The short forms and the last of a repeated option.
  EXPECT_EQ(run({"-h"}).out, help.out);
  EXPECT_EQ(run({"x.rad", "--help"}).out, help.out);

  EXPECT_EQ(run({"-V"}).out, run({"--version"}).out);
  Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vozivezivu [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

  // Options with no file: the usage text, as with no argument.
  Result none = run({"--chip=opl2"});
  EXPECT_EQ(none.out, kUsage);
  EXPECT_EQ(none.err, "Try 'vozivezivu --help'\n");
  EXPECT_EQ(none.status, 1);
}

TEST_F(Console, InfoPrintsTheModule) {
  Result r = run({"--info", path("good.rad")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const char* const wanted[] = {
      "RAD module, version 1",
      "speed 5 (ticks per line), timer 19.0 Hz (slow)",
      "Description:\n  Demo tune\n      by us\n",
      "Instruments (2):",
      "Order list (3; ->N continues at order N):\n    0:  0  2 ->1\n",
  };
  for (const char* w : wanted) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n---\n" << r.out;
  // The instrument numbered 17 keeps its number.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +17 FM"))) << r.out;
  // Patterns 0 and 2 hold one note each; pattern 1 is in no list and has no data.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +0 +1 +1  \\.\\.\\.4\\.\\.\\.\\.\\.  slide down"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +2 +1 +1  1\\.\\.\\.\\.\\.\\.\\.\\."))) << r.out;

  Result bad = run({"--info", path("text.rad")});
  EXPECT_EQ(bad.out, "Invalid or corrupted module!\n");
  EXPECT_EQ(bad.err, "vozivezivu: " + path("text.rad") + " is not a RAD module (it does not start with \"RAD\")\n");
  EXPECT_EQ(bad.status, 1);

  // Several files: each printed, a blank line between; the status says one failed.
  Result both = run({path("good.rad"), "-i", path("text.rad")});
  EXPECT_EQ(both.out, r.out + "\nInvalid or corrupted module!\n");
  EXPECT_EQ(both.status, 1);
}

}  // namespace
