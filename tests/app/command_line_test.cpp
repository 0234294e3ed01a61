// The command line as a listener uses it, run as the real binary: options
// among and after the files, the last of a repeated option, outputs that
// would overwrite an input, the register log of a failed run, and renders
// whose length is only bounded by hours.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/app/run_program.h"
#include "tests/module/rad_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::Result;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

// A MIDI song of one note: format 0, 96 ticks a beat, a beat long.
radfix::Bytes one_note_song() {
  const radfix::Bytes track = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  radfix::Bytes midi = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                        1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  for (const uint8_t b : track) midi.push_back(b);
  return midi;
}

class CommandLine : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // A pass of this module is two lines (0.24 s): a note, and a break that
    // goes back to the pattern.
    radfix::RadFile song;
    song.orders = {0, 0x80};
    song.patterns[0] = {0x00, 0x80, 0x41, 0x10, 0x81, 0x80, 0x00, 0x0D, 0x00};
    write("short.rad", song.bytes());
    write("text.rad", {'h', 'e', 'l', 'l', 'o', '\n'});
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The folder's files, hidden ones too.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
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
      // The render and the register log at one place, by one name or two.
      {{"-o", path("x.wav"), "--opl-log=" + path("x.wav"), path("short.rad")},
       "vozivezivu: will not write '" + path("x.wav") +
           "' twice: it is both the render's output and the register log (--opl-log)\n"},
      {{"-o", path("out/"), "--opl-log=" + path("out/../out/short.wav"), path("short.rad"), path("text.rad")},
       "vozivezivu: will not write '" + path("out/short.wav") +
           "' twice: it is both the render's output and the register log (--opl-log)\n"},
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
  EXPECT_FALSE(fs::exists(path("x.wav")));
}

// Files of one name from two folders, or a module and a song of one name:
// each render gets its own output (x, x-2, x-3, in the list's order), and a
// file that was there before the run is replaced.
TEST_F(CommandLine, OutputsOfAListNeverReplaceEachOther) {
  fs::create_directories(path("d1"));
  fs::create_directories(path("d2"));
  fs::create_directories(path("out"));
  fs::copy_file(path("short.rad"), path("d1/x.rad"));
  fs::copy_file(kDemo, path("d2/x.rad"));
  write("x.mid", one_note_song());
  write("out/x.wav", {'o', 'l', 'd'});
  Result r = run({"-q", "-s", "1", "-o", path("out/"), path("d1/x.rad"), path("d2/x.rad"), path("x.mid")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> outputs;
  for (const auto& e : fs::directory_iterator(path("out"))) outputs.push_back(e.path().filename().string());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"x-2.wav", "x-3.wav", "x.wav"}));
  // Three different musics, a second each.
  const std::string a = read(path("out/x.wav")), b = read(path("out/x-2.wav")), c = read(path("out/x-3.wav"));
  ASSERT_NE(a.find("data"), std::string::npos);
  EXPECT_EQ(a.size() - a.find("data") - 8, 49716u * 4);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
}

// A file that cannot be written: one line in the program's form naming it
// and the cause. An output that is a device (here a full disk's stand-in,
// where the machine lets the test make one) is written to and left there.
TEST_F(CommandLine, AnOutputThatCannotBeWrittenIsNamedWithItsCause) {
  Result missing = run({"-q", "-s", "1", "-o", path("no/such/folder/x.wav"), path("short.rad")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vozivezivu: cannot write " + path("no/such/folder/x.wav") + ": No such file or directory\n");

  const std::string full = path("full");
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "no device node can be made here";
  for (const char* format : {"wav", "flac", "ogg", "opus", "mp3", "raw"}) {
    SCOPED_TRACE(format);
    Result r = run({"-q", "-s", "1", std::string("--format=") + format, "-o", full, path("short.rad")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vozivezivu: cannot write " + full + ": No space left on device\n");
    EXPECT_EQ(r.err.find("rror :"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_character_file(full));
  }
  // In a list, the file that fills the disk is named and the others are written.
  fs::create_directories(path("out"));
  fs::copy_file(path("short.rad"), path("second.rad"));
  ASSERT_EQ(::mknod(path("out/second.wav").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  Result list = run({"-q", "-s", "1", "-o", path("out/"), path("short.rad"), path("second.rad")});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err.rfind("vozivezivu: cannot write " + path("out/second.wav") + ": ", 0), 0u) << list.err;
  EXPECT_TRUE(fs::is_regular_file(path("out/short.wav")));
  EXPECT_TRUE(fs::is_character_file(path("out/second.wav")));
}

// A render that fails on a full disk (a small tmpfs of a mount namespace of
// the run's own, where the machine gives the right to make one) says so in
// one line with status 1, in every format, and leaves the file that was at
// its path as it was, and no other: the render went to a temporary file
// beside it, which alone is removed.
TEST_F(CommandLine, ARenderThatFailsOnAFullDiskKeepsTheOldFile) {
  apptest::Run probe;
  probe.program = "/usr/bin/unshare";
  probe.args = {"-m", "--propagation", "private", "true"};
  if (!fs::exists(probe.program) || apptest::run_program(probe).status != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  const std::string disk = path("disk");
  fs::create_directories(disk);
  for (const char* format : {"wav", "flac", "ogg", "opus", "mp3", "raw"}) {
    SCOPED_TRACE(format);
    const std::string out = disk + "/old." + format;
    apptest::Run r;
    r.program = "/usr/bin/unshare";
    r.args = {"-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              "mount -t tmpfs -o size=32k tmpfs \"$1\" || exit 99; printf 'the old sound' > \"$2\"; "
              "\"$3\" -q -s 30 --format=$4 -o \"$2\" \"$5\"; echo \"status $?\"; cat \"$2\"; echo; ls -A \"$1\"",
              "sh",
              disk,
              out,
              apptest::program_path(),
              format,
              kDemo};
    const Result res = apptest::run_program(r);
    EXPECT_EQ(res.out, "status 1\nthe old sound\nold." + std::string(format) + "\n");
    EXPECT_EQ(res.err, "vozivezivu: cannot write " + out + ": No space left on device\n");
  }
}

// A render to a pipe whose reader goes away: one line and status 1, not the
// end of the program by SIGPIPE; the register log is completed all the same.
TEST_F(CommandLine, AReaderThatGoesAwayIsOneLineAndTheLogIsComplete) {
  const Result res = apptest::run_program(apptest::shell(
      "\"$1\" -q -s 60 --render=- --opl-log=\"$2\" \"$3\" | head -c 100 > /dev/null; echo ${PIPESTATUS[0]}",
      {apptest::program_path(), path("piped.log"), kDemo}));
  EXPECT_EQ(res.out, "1\n");
  EXPECT_EQ(res.err, "vozivezivu: cannot write standard output: Broken pipe\n");
  const std::string log = read(path("piped.log"));
  EXPECT_EQ(log.rfind("# ", 0), 0u);
  EXPECT_NE(log.find("\nchip "), std::string::npos);
  EXPECT_EQ(log.back(), '\n');
}

// Input from a pipe: "-" and /dev/stdin are standard input, <(...) a
// process substitution; each is read once and played like the file itself.
TEST_F(CommandLine, InputFromAPipePlaysLikeTheFile) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash for <(...)";
  write("song.mid", one_note_song());
  for (const char* name : {"short.rad", "song.mid"}) {
    SCOPED_TRACE(name);
    Result direct = run({"-q", "-o", path("direct.raw"), path(name)});
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::string want = read(path("direct.raw"));
    const std::string vz = apptest::program_path() + " -q -o " + path("piped.raw") + " ";
    for (const std::string& command :
         {"cat " + path(name) + " | " + vz + "-", "cat " + path(name) + " | " + vz + "/dev/stdin",
          vz + "<(cat " + path(name) + ")"}) {
      SCOPED_TRACE(command);
      fs::remove(path("piped.raw"));
      const Result r = apptest::run_program(apptest::shell(command));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read(path("piped.raw")) == want);
    }
  }
  // What is no music still gets its true cause.
  const Result text = apptest::run_program(
      apptest::shell("printf 'hello' | \"$1\" -q -o \"$2\" -", {apptest::program_path(), path("x.wav")}));
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "vozivezivu: /dev/stdin is not a RAD module (it does not start with \"RAD\")\n");
}

// A module whose pattern offsets point past the end of the file plays what
// it has, with one line naming the patterns that are missing.
TEST_F(CommandLine, PatternsPastTheFilesEndAreNamedOnce) {
  radfix::RadFile song;
  song.orders = {0, 1};
  song.patterns[0] = {0x80, 0x80, 0x41, 0x10};
  song.offset[1] = 0xF000;
  song.offset[5] = 0xF100;
  const radfix::Bytes bytes = song.bytes();
  write("cut.rad", bytes);
  Result r = run({"-q", "-o", path("cut.wav"), path("cut.rad")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "vozivezivu: " + path("cut.rad") + " has no data for patterns 1 and 5 (the file ends at byte " +
                       std::to_string(bytes.size()) + ", before them): they play as silence\n");
  EXPECT_TRUE(fs::exists(path("cut.wav")));
  // A whole file says nothing.
  EXPECT_EQ(run({"-q", "-o", path("short.wav"), path("short.rad")}).err, "");
}

// A volume that makes the sound clip says so once, with the count and the
// peak; the card's own level never clips.
TEST_F(CommandLine, AVolumeThatClipsSaysSoOnce) {
  Result loud = run({"-q", "-s", "5", "--volume=400", "-o", path("loud.wav"), kDemo});
  EXPECT_EQ(loud.status, 0);
  EXPECT_TRUE(std::regex_match(loud.err, std::regex("vozivezivu: " + path("loud.wav") +
                                                    ": the volume of 400 % made [1-9][0-9]* samples? clip \\(the "
                                                    "loudest would have been at \\+[0-9.]+ dBFS\\); a lower "
                                                    "--volume keeps the sound whole\n")))
      << loud.err;
  Result plain = run({"-q", "-s", "5", "-o", path("plain.wav"), kDemo});
  EXPECT_EQ(plain.err, "");
}

// A module's length in --info, found without playing it, is what a render
// of one pass plays (a fade leaves no release after it), to the millisecond.
TEST_F(CommandLine, TheLengthInInfoIsWhatARenderOfOnePassPlays) {
  std::vector<std::string> modules = {kDemo, path("short.rad")};
  const std::string shared = std::string(VOZ_SOURCE_DIR) + "/../shared/modules";
  for (const char* name : {"mindflux.rad", "rip4.rad"})
    if (fs::exists(shared + "/" + name)) modules.push_back(shared + "/" + name);
  for (const std::string& module : modules) {
    SCOPED_TRACE(module);
    Result info = run({"--info", module});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.out, m,
                                  std::regex("\n  length [0-9]+:[0-9]{2} \\(one pass: ([0-9]+\\.[0-9]{3}) s\\)\n")))
        << info.out;
    ASSERT_EQ(run({"-q", "--fade=0.001", "-o", path("pass.raw"), module}).status, 0);
    const double rendered = static_cast<double>(fs::file_size(path("pass.raw"))) / 4 / 49716;
    EXPECT_NEAR(std::stod(m[1].str()), rendered, 0.0015);
  }
}

// --start=TIME: the render begins where playing up to there is, sample for
// sample (a render from the start, at the chip's rate, holds the same frames
// from that time on), for a module and a MIDI song; the times' forms.
TEST_F(CommandLine, ARenderFromAStartTimeIsTheWholeRendersRest) {
  write("song.mid", one_note_song());
  const struct {
    std::string file;
    const char* start;
    double seconds;
  } cases[] = {{kDemo, "1", 1.0}, {kDemo, "0:01.5", 1.5}, {path("song.mid"), "0.25", 0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    ASSERT_EQ(run({"-q", "-s", "3", "-o", path("whole.raw"), c.file}).status, 0);
    Result r = run(
        {"-q", std::string("--start=") + c.start, "-s", std::to_string(3 - c.seconds), "-o", path("rest.raw"), c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = read(path("whole.raw")), rest = read(path("rest.raw"));
    const size_t from = static_cast<size_t>(std::llround(c.seconds * 49716)) * 4;
    ASSERT_EQ(rest.size(), whole.size() - from);
    EXPECT_TRUE(rest == whole.substr(from));
  }
  // A start past the music's end says so.
  Result late = run({"-q", "--start=5:00", "-o", path("late.wav"), path("short.rad")});
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.err, "vozivezivu: " + path("short.rad") + " ends at 0:00, before --start: " + path("late.wav") +
                          " holds only the notes' release\n");
  for (const char* bad : {"--start=1:60", "--start=-1", "--start=x", "--start=10:00:01", "--start=1.5:00"}) {
    Result r = run({bad, "-o", path("x.wav"), kDemo});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err.rfind("vozivezivu: --start wants a time", 0), 0u) << r.err;
  }
}

// The first chunk after "WAVE" in the WAV a render begins to write, read as
// soon as the header is there; the render is then stopped by `sig` (a kill:
// no long render is written, a complete one of these options would be
// gigabytes; the file goes too).
std::string first_chunk(const std::vector<std::string>& args, const std::string& file, int sig = SIGKILL) {
  fs::remove(file);
  apptest::Run render;
  render.args = args;
  const pid_t pid = apptest::start_program(render, "/dev/null");
  std::string chunk;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (chunk.empty() && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    const std::string written = apptest::being_written(file);
    if (fs::file_size(written, ec) >= 16 && !ec) chunk = apptest::read_file(written).substr(12, 4);
    usleep(500);
  }
  apptest::stop_program(pid, sig);
  if (sig == SIGKILL) fs::remove(apptest::being_written(file));
  return chunk;
}

// A WAV render that may pass 4 GiB is begun as RF64 (its header keeps room
// for 64-bit lengths, "ds64", or "JUNK" while libsndfile keeps it a plain
// WAV until it passes); one that cannot stays a plain WAV ("fmt " first).
TEST_F(CommandLine, AWavThatMayPassFourGigabytesIsRf64) {
  const auto rf64 = [](const std::string& chunk) { return chunk == "ds64" || chunk == "JUNK"; };
  EXPECT_TRUE(rf64(first_chunk({"-q", "--rate=192000", "-s", "5700", "-o", path("big.wav"), kDemo}, path("big.wav"))));
  EXPECT_TRUE(rf64(first_chunk({"-q", "--loops=2000", "-o", path("loops.wav"), kDemo}, path("loops.wav"))));
  EXPECT_EQ(first_chunk({"-q", "--rate=192000", "-s", "5500", "-o", path("fits.wav"), kDemo}, path("fits.wav")),
            "fmt ");
  EXPECT_EQ(first_chunk({"-q", "--loops=2", "-o", path("two.wav"), kDemo}, path("two.wav")), "fmt ");
  // One that ends small (here Ctrl+C ends it, the file completed) is a
  // plain WAV that readers take.
  EXPECT_TRUE(
      rf64(first_chunk({"-q", "--rate=192000", "-s", "5700", "-o", path("cut.wav"), kDemo}, path("cut.wav"), SIGINT)));
  const std::string cut = read(path("cut.wav"));
  EXPECT_EQ(cut.substr(0, 4), "RIFF");
  EXPECT_EQ(cut.substr(8, 4), "WAVE");
  EXPECT_NE(cut.find("data"), std::string::npos);
}

// Each file of a list sounds as it does alone: a module, a MIDI song and
// another module rendered into a folder give, file for file, the bytes of
// their renders alone (the chip, the FM driver, the player and the card's
// output stage start afresh for each), with the filter off and on.
TEST_F(CommandLine, EachFileOfAListRendersAsItDoesAlone) {
  write("song.mid", one_note_song());
  const std::string files[] = {kDemo, path("song.mid"), kDemo};
  const std::string names[] = {"demo", "song", "demo-2"};
  for (const char* filter : {"--filter=off", "--filter=auto"}) {
    SCOPED_TRACE(filter);
    std::vector<std::string> args = {"-q", filter, "--format=raw", "-s", "2", "-o", path("list/")};
    args.insert(args.end(), std::begin(files), std::end(files));
    Result list = run(args);
    ASSERT_EQ(list.status, 0) << list.err;
    for (size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(names[i]);
      Result alone = run({"-q", filter, "-s", "2", "-o", path("alone.raw"), files[i]});
      ASSERT_EQ(alone.status, 0) << alone.err;
      const std::string a = read(path("alone.raw")), l = read(path("list/" + names[i] + ".raw"));
      ASSERT_EQ(l.size(), a.size());
      EXPECT_TRUE(l == a) << "first differing byte "
                          << (std::mismatch(l.begin(), l.end(), a.begin()).first - l.begin());
    }
  }
}

// Options that make no sense together: one line each says what is ignored,
// and the render is made.
TEST_F(CommandLine, ConflictingOptionsSayWhatIsIgnored) {
  Result r =
      run({"--repeat", "--tty", "--scale=2", "-f", "3", "-s", "1", "-q", "-o", path("x.wav"), path("short.rad")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vozivezivu: --repeat is ignored with --render: a render plays the list once\n"
            "vozivezivu: --tty is ignored with --render: a render shows no music\n"
            "vozivezivu: --scale is ignored with --render: a render opens no window\n"
            "vozivezivu: --fade=3 is longer than --seconds=1: the fade takes the whole 1 seconds\n");
  EXPECT_TRUE(fs::exists(path("x.wav")));
}

// The README's usage examples, run as they are written on fixture files:
// renders write their files, --info prints, and the live ones get past the
// command line and the loading to the display (none here: "Sorry, VGA is
// required!", or the terminal's refusal for --tty).
TEST_F(CommandLine, TheReadmesUsageExamplesRunAsWritten) {
  const std::string readme = read(std::string(VOZ_SOURCE_DIR) + "/README.md");
  const size_t usage = readme.find("\n## Usage\n");
  ASSERT_NE(usage, std::string::npos);
  const size_t begin = readme.find("```sh\n", usage);
  const size_t end = readme.find("```\n", begin + 6);
  ASSERT_NE(end, std::string::npos);
  std::vector<std::string> commands;
  std::istringstream block(readme.substr(begin + 6, end - begin - 6));
  for (std::string line; std::getline(block, line);)
    if (line.rfind("build/app/vozivezivu ", 0) == 0) commands.push_back(line);
  ASSERT_GE(commands.size(), 9u);

  fs::create_directories(path("music"));
  for (const char* name : {"song.rad", "a.rad", "c.rad", "music/one.rad", "music/two.rad"})
    fs::copy_file(path("short.rad"), path(name));
  for (const char* name : {"song.mid", "b.mid", "music/three.mid"}) write(name, one_note_song());
  fs::create_directories(path("build/app"));
  fs::create_symlink(apptest::program_path(), path("build/app/vozivezivu"));

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    apptest::Run sh = apptest::shell(command);
    sh.cwd = dir().string();
    const Result r = apptest::run_program(sh);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err.find("vozivezivu: give"), std::string::npos) << r.err;
    const bool renders = command.find("--render=") != std::string::npos || command.find(" -o ") != std::string::npos;
    if (renders || command.find("--info") != std::string::npos) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    } else if (command.find("--tty") != std::string::npos) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.out.find("Loading music...\nSorry, VGA is required!\n"), std::string::npos) << r.out << r.err;
    }
  }
  for (const char* made : {"song.flac", "a.wav", "out/one.wav", "out/two.wav"})
    EXPECT_TRUE(fs::exists(path(made))) << made;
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

// A register log to a device that takes no more (/dev/full: written in
// place, as a pipe is) is one line and status 1, not a silent failure.
TEST_F(CommandLine, ARegisterLogThatCannotBeWrittenIsOneLine) {
  Result r = run({"-q", "--opl-log=/dev/full", "--render=" + path("x.wav"), path("short.rad")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vozivezivu: the register log could not be written completely to '/dev/full'\n");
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

// Several files, modules and a MIDI song mixed, render one pass each into
// the folder, each under its own name, each saying so as it completes; a
// file that does not load gets its lines, the others are still written, and
// the status says one failed.
TEST_F(CommandLine, SeveralFilesRenderIntoAFolderOnePassEach) {
  write("song.mid", one_note_song());
  fs::copy_file(kDemo, path("demo.rad"));
  Result r = run({path("short.rad"), path("text.rad"), "--render=" + path("out/"), path("song.mid"), path("demo.rad")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Initing...\nLoading music...\nLoading music...\nInvalid or corrupted module!\nLoading music...\n"
            "Loading music...\n");
  // Each file's line as it completes, in the list's order.
  EXPECT_EQ(r.err, "Rendered 0:00 of music to " + path("out/short.wav") + "\nvozivezivu: " + path("text.rad") +
                       " is not a RAD module (it does not start with \"RAD\")\nRendered 0:01 of music to " +
                       path("out/song.wav") + "\nRendered 1:02 of music to " + path("out/demo.wav") + "\n");
  std::vector<std::string> outputs;
  for (const auto& e : fs::directory_iterator(path("out"))) outputs.push_back(e.path().filename().string());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"demo.wav", "short.wav", "song.wav"}));
  // One pass each: the module's two lines (0.24 s) and its note's release;
  // the song's beat (0.5 s) and its release; the demo's whole order list.
  const auto seconds = [&](const std::string& name) {
    return static_cast<double>(fs::file_size(path("out/" + name)) - 44) / 4 / 49716;
  };
  EXPECT_GT(seconds("short.wav"), 0.24);
  EXPECT_LT(seconds("short.wav"), 0.24 + 5.1);
  EXPECT_GT(seconds("song.wav"), 0.5);
  EXPECT_LT(seconds("song.wav"), 0.5 + 5.1);
  EXPECT_GT(seconds("demo.wav"), 30.0);

  // --format names the files' type in the folder.
  Result flac = run({"-q", "--format=flac", "-o", path("flac/"), path("short.rad")});
  EXPECT_EQ(flac.status, 0) << flac.err;
  EXPECT_TRUE(fs::exists(path("flac/short.flac")));
}

// A MIDI file that does not load says why, as a module does (one cut
// short plays what it holds: tests/midi/smf_reader_test.cpp).
TEST_F(CommandLine, MidiFilesThatDoNotLoadSayWhy) {
  const radfix::Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};
  const auto with = [&](radfix::Bytes tail) {
    radfix::Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  write("header.mid", {'M', 'T', 'h', 'd', 0, 0, 0});
  write("notrack.mid", header);
  write("chunk.mid", with({'X', 'X', 'X', 'X', 0, 0, 0, 4, 1, 2, 3, 4}));
  radfix::Bytes division0 = with({'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0});
  division0[13] = 0;
  write("division0.mid", division0);
  const struct {
    const char* name;
    const char* cause;
  } cases[] = {
      {"header.mid", "is too short: it ends inside its header (at byte 7 of 14)"},
      {"notrack.mid", "is too short: it ends before track 1 of 1 (at byte 14)"},
      {"chunk.mid", "is damaged: it holds no \"MTrk\" track chunk (at byte 14, in the header)"},
      {"division0.mid", "is damaged: its header gives a division of 0 ticks a beat (at byte 12, in the header)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run({"--render=" + path("x.wav"), path(c.name)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Initing...\nLoading music...\nInvalid or corrupted MIDI file!\n");
    EXPECT_EQ(r.err, "vozivezivu: " + path(c.name) + " " + c.cause + "\n");
    EXPECT_FALSE(fs::exists(path("x.wav")));
  }
}

// The settings behind "You need the base requirement of an OPL2!": each
// adds its own line naming the setting and the file it is in.
TEST_F(CommandLine, TheSoundStartNamesTheSettingThatStopsIt) {
  const std::string home = path("home");
  const std::string cfg = home + "/.config/vozivezivu/vozivezivu.cfg";
  fs::create_directories(home + "/.config/vozivezivu");
  write("bank.ibk", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'a', 'n', 'k'});
  const struct {
    std::string settings;
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {"[sound]\nibk_file = " + path("missing.ibk") + "\n",
       {},
       "vozivezivu: the ibk_file setting in " + cfg + ": " + path("missing.ibk") +
           " cannot be opened: No such file or directory"},
      {"[sound]\nibk_drum_file = " + path("bank.ibk") + "\n",
       {},
       "vozivezivu: the ibk_drum_file setting in " + cfg + ": " + path("bank.ibk") +
           " is not an IBK bank (it does not start with \"IBK\")"},
      // A bank that is a FIFO nobody writes to, or a device, is refused at once.
      {"[sound]\nibk_file = " + path("fifo.ibk") + "\n",
       {},
       "vozivezivu: the ibk_file setting in " + cfg + ": " + path("fifo.ibk") + " is a FIFO, not a file"},
      {"[sound]\nibk_drum_file = " + path("zero.ibk") + "\n",
       {},
       "vozivezivu: the ibk_drum_file setting in " + cfg + ": " + path("zero.ibk") + " is a device, not a file"},
      {"[sound]\nfm_port = 240\n",
       {},
       "vozivezivu: the fm_port setting 240 in " + cfg + " finds no FM chip (the card's chip answers at 388)"},
      {"[emulator]\nchip_port = 300\n",
       {},
       "vozivezivu: the chip_port setting 300 in " + cfg +
           " is not a port the driver searches (388, 210 to 260); set fm_port to it too"},
      {"",
       {"--chip=none"},
       "vozivezivu: the card has no FM chip (chip = none, from --chip or the game library's "
       "settings (allegro.cfg or ~/.allegrorc))"},
  };
  ASSERT_EQ(mkfifo(path("fifo.ibk").c_str(), 0600), 0);
  // A node of /dev/zero's numbers, of the test's own; without the right to
  // make one, its case is left out.
  const bool device = mknod(path("zero.ibk").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (!device && c.line.find("zero.ibk") != std::string::npos) continue;
    std::ofstream(cfg) << c.settings;
    apptest::Run run = in_folder(c.options);
    run.args.insert(run.args.end(), {"--render=" + path("x.wav"), path("short.rad")});
    run.env = {{"HOME", home}};
    run.timeout_seconds = 20;
    const Result r = apptest::run_program(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Initing...\nYou need the base requirement of an OPL2!\n");
    EXPECT_EQ(r.err, c.line + "\n");
  }
}

// A file to play that never ends (a device like /dev/zero) is refused with
// its line, in a render and in --info. (A named pipe is an input like
// standard input: read once, to its end.)
TEST_F(CommandLine, AnInputThatNeverEndsIsRefused) {
  if (mknod(path("zero.mid").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0)
    GTEST_SKIP() << "no right to make a device node";
  const std::string why = "vozivezivu: " + path("zero.mid") + " is too large to be music (more than 64 MiB)\n";
  apptest::Run run = in_folder({});
  run.timeout_seconds = 30;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--render=" + path("x.wav"), path("zero.mid")},
                                               std::vector<std::string>{"--info", path("zero.mid")}}) {
    run.args = args;
    const Result r = apptest::run_program(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, why);
  }
  EXPECT_FALSE(fs::exists(path("x.wav")));
}

}  // namespace
