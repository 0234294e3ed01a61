// The program's render branch, run as the real binary: what --render,
// --seconds, --loops, --fade, --rate, --chip and --opl-log make of a module.
#include <algorithm>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "song.h"
#include "tests/platform/vgm_reader.h"
#include "tests/app/run_program.h"
#include "tests/module/rad_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_song::Sound;

constexpr double kRate = 49716;
const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

class RenderProgram : public apptest::ProgramTest {
 protected:
  // Runs the program; expects it to succeed quietly (stderr is no terminal,
  // so no progress line).
  void render(std::vector<std::string> args) const {
    const apptest::Result res = run(std::move(args));
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.out, "Initing...\nLoading music...\n");
  }
};

// Sound that has died away: on each side the RMS about the side's mean (the
// chip's silence sits a few steps below zero) at most -80 dBFS.
bool quiet(const Sound& s, size_t from, size_t to) {
  for (int c = 0; c < 2; ++c) {
    double sum = 0, squares = 0;
    for (size_t i = from; i < to; ++i) {
      const double v = s.samples[2 * i + c];
      sum += v;
      squares += v * v;
    }
    const double n = static_cast<double>(to - from);
    if (std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n))) > 32768 * std::pow(10.0, -80.0 / 20))
      return false;
  }
  return true;
}

int peak(const Sound& s) {
  int p = 0;
  for (int16_t v : s.samples) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

// One pass of the demo: the music, then its release until it has fallen
// below -80 dBFS, and no more than a block of 100 ms of that.
TEST_F(RenderProgram, TwoRendersAreTheSameFileOfMusicEndingInItsRelease) {
  render({"--render=" + path("a.wav"), kDemo});
  render({"--render=" + path("b.wav"), kDemo});
  const auto a = test_song::read_bytes(path("a.wav"));
  EXPECT_EQ(a, test_song::read_bytes(path("b.wav")));
  Sound s;
  ASSERT_TRUE(test_song::read_sound(path("a.wav"), &s));
  EXPECT_EQ(s.rate, 49716);
  EXPECT_EQ(s.channels, 2);
  const size_t block = 49716 / 10;
  ASSERT_GT(s.frames(), 30u * 49716);
  EXPECT_GT(test_song::rms(s.samples, 0, s.frames()), 300.0);
  EXPECT_TRUE(quiet(s, s.frames() - block, s.frames()));
  // The end comes within a block and a tail chunk of the first quiet block:
  // the 200 ms before the last 100 ms still sound.
  EXPECT_FALSE(quiet(s, s.frames() - 4 * block, s.frames() - 2 * block));
}

// --seconds=S is exactly S seconds at every rate, the music's own sound up
// to its last quarter second.
TEST_F(RenderProgram, SecondsAreExact) {
  const struct {
    std::vector<std::string> options;
    int rate;
    double seconds;
  } cases[] = {
      {{"--seconds=10"}, 49716, 10},
      {{"--seconds=1"}, 49716, 1},
      {{"--seconds=2.5", "--rate=44100"}, 44100, 2.5},
      {{"--seconds=1.001", "--rate=48000"}, 48000, 1.001},
      {{"-s", "3", "--rate=22050"}, 22050, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--render=" + path("exact.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(kDemo);
    SCOPED_TRACE(args[1]);
    render(args);
    Sound s;
    ASSERT_TRUE(test_song::read_sound(path("exact.wav"), &s));
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_EQ(s.frames(), static_cast<size_t>(std::llround(c.seconds * c.rate)));
    EXPECT_EQ(s.samples.back(), 0);  // faded out, not cut
  }
}

TEST_F(RenderProgram, RatesFormatsAndFadesGiveTheirLength) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    int rate;
    double seconds;
  } cases[] = {
      {"r.flac", {"--seconds=3", "--fade=1", "--rate=44100"}, 44100, 3},
      {"r.wav", {"--seconds=2.5", "--fade=0.5", "--rate=96000"}, 96000, 2.5},
      {"r.wav", {"--seconds=2", "--fade=2"}, 49716, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--render=" + path(c.name)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(kDemo);
    render(args);
    Sound s;
    ASSERT_TRUE(test_song::read_sound(path(c.name), &s)) << c.name;
    EXPECT_EQ(s.rate, c.rate) << c.name;
    // A fade leaves no tail: exactly the seconds asked for.
    EXPECT_NEAR(static_cast<double>(s.frames()), c.seconds * c.rate, 1.0) << c.name << " " << c.rate;
    EXPECT_GT(peak(s), 200) << c.name;  // the tune starts softly
    EXPECT_EQ(s.samples.back(), 0) << c.name;
  }
  // Raw: headerless 16-bit stereo at the chip's rate.
  render({"--render=" + path("r.raw"), "--seconds=1", "--fade=0.1", kDemo});
  EXPECT_EQ(test_song::read_bytes(path("r.raw")).size(), 49716u * 4);
}

std::string title_of(const std::string& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (!f) return "(unreadable)";
  const char* t = sf_get_string(f, SF_STR_TITLE);
  std::string title = t ? t : "";
  sf_close(f);
  return title;
}

// Every format, by the name or by --format: it reads back with its rate and
// its length, and the tags carry the description's first line.
TEST_F(RenderProgram, EveryFormatReadsBackWithItsRateLengthAndTitle) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    int rate;
  } cases[] = {
      {"f.wav", {}, 49716},
      {"f.flac", {}, 49716},
      {"f.ogg", {}, 49716},
      {"f.opus", {}, 48000},
      {"f.mp3", {}, 48000},
      {"f.mp3", {"--rate=44100"}, 44100},
      {"f.bin", {"--format=flac"}, 49716},
      {"f.opus", {"--rate=24000"}, 24000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.options.empty() ? "" : " " + c.options[0]));
    std::vector<std::string> args{"--render=" + path(c.name), "--seconds=2", "--fade=2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(kDemo);
    render(args);
    Sound s;
    ASSERT_TRUE(test_song::read_sound(path(c.name), &s));
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_NEAR(static_cast<double>(s.frames()), 2.0 * c.rate, 1.0);
    EXPECT_GT(peak(s), 200);
    EXPECT_EQ(title_of(path(c.name)), "VOZIVEZIVU demo tune");
  }
  // Without a description the title is the file's name.
  radfix::RadFile song;
  song.orders = {0};
  song.patterns[0] = {0x00, 0x80, 0x41, 0x10};
  write("untitled.rad", song.bytes());
  render({"--render=" + path("u.ogg"), "--seconds=1", path("untitled.rad")});
  EXPECT_EQ(title_of(path("u.ogg")), "untitled.rad");
}

// The tags' texts: a description in the DOS code page as UTF-8, without
// the quote marks around it, in the tag, --info and the display's text; a
// MIDI file's track name as its title and its copyright notice as the
// copyright tag.
TEST_F(RenderProgram, TagsCarryTheTextsAsUtf8) {
  radfix::RadFile song;
  song.flags = 0x86;
  song.description = {' ', '"', 'C', 'a', 'f', 0x82, ' ', 0xB0, 0xB1, '"', 0x01, 'b', 'y', ' ', 0xE1};
  song.orders = {0};
  song.patterns[0] = {0x00, 0x80, 0x41, 0x10};
  write("cafe.rad", song.bytes());
  render({"--render=" + path("cafe.flac"), "--seconds=1", path("cafe.rad")});
  EXPECT_EQ(title_of(path("cafe.flac")), "Caf\u00e9 \u2591\u2592");
  apptest::Run info;
  info.args = {"--info", path("cafe.rad")};
  const apptest::Result shown = apptest::run_program(info);
  EXPECT_NE(shown.out.find("Description:\n   \"Caf\u00e9 \u2591\u2592\"\n  by \u00df\n"), std::string::npos)
      << shown.out;

  const radfix::Bytes track = {0x00, 0xFF, 0x03, 9,    'T',  'h', 'e', ' ',  'T',  'i',  't', 'l',
                               'e',  0x00, 0xFF, 0x02, 6,    '(', 'c', ')',  ' ',  'U',  's', 0x00,
                               0x90, 60,   100,  0x60, 0x80, 60,  0,   0x00, 0xFF, 0x2F, 0x00};
  radfix::Bytes midi = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                        1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  for (const uint8_t b : track) midi.push_back(b);
  write("named.mid", midi);
  render({"--render=" + path("named.wav"), "--seconds=1", path("named.mid")});
  EXPECT_EQ(title_of(path("named.wav")), "The Title");
  SF_INFO sf{};
  SNDFILE* f = sf_open(path("named.wav").c_str(), SFM_READ, &sf);
  ASSERT_NE(f, nullptr);
  const char* copyright = sf_get_string(f, SF_STR_COPYRIGHT);
  EXPECT_EQ(std::string(copyright ? copyright : ""), "(c) Us");
  sf_close(f);
}

// "-" writes the sound to standard output (a pipe here), WAV or raw, and the
// console lines to standard error.
TEST_F(RenderProgram, StandardOutputCarriesOnlyTheSound) {
  for (const char* format : {"wav", "raw"}) {
    SCOPED_TRACE(format);
    const apptest::Result res =
        run({"--render=-", std::string("--format=") + format, "--seconds=2", "--fade=2", kDemo});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "Initing...\nLoading music...\n");
    const size_t sound = 2 * 49716 * 4;
    if (std::string(format) == "raw") {
      EXPECT_EQ(res.out.size(), sound);
      continue;
    }
    // A pipe cannot seek: the header's lengths say "unknown", and the frames
    // follow it to the end of the stream.
    ASSERT_EQ(res.out.size(), 44 + sound);
    EXPECT_EQ(res.out.substr(0, 4), "RIFF");
    EXPECT_EQ(res.out.substr(4, 4), std::string(4, '\xff'));
    EXPECT_EQ(res.out.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(res.out.substr(36, 8), "data" + std::string(4, '\xff'));
    uint32_t rate = 0;
    std::memcpy(&rate, res.out.data() + 24, 4);
    EXPECT_EQ(rate, 49716u);
  }
  // A reader that stops early ends the render with one line and status 1,
  // not a killing signal, and the register log is completed.
  const std::string closed = "bash -c '" + apptest::program_path() + " --render=- --opl-log=" + path("early.vgm") +
                             " " + kDemo + " 2>" + path("early.err") +
                             " | head -c 1000 >/dev/null; exit ${PIPESTATUS[0]}'";
  EXPECT_EQ(WEXITSTATUS(std::system(closed.c_str())), 1);
  const auto err = test_song::read_bytes(path("early.err"));
  EXPECT_NE(std::string(err.begin(), err.end()).find("vozivezivu: cannot write standard output: Broken pipe\n"),
            std::string::npos);
  EXPECT_EQ(vgmtest::read_vgm(test_song::read_bytes(path("early.vgm"))).error, "");

  // Redirected to a file, standard output gets a complete WAV file.
  const std::string file = path("stdout.wav");
  const std::string cmd =
      apptest::program_path() + " --render=- --seconds=1 --fade=1 " + kDemo + " >" + file + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Sound s;
  ASSERT_TRUE(test_song::read_sound(file, &s));
  EXPECT_EQ(s.frames(), 49716u);
}

// Speed 6 at 50 Hz. Orders 0, 1, then back to order 1: the first pass is
// pattern 0 (a note, then a break on line 3: 4 lines) and pattern 1 (another
// note, a break on line 1: 2 lines); every later pass is pattern 1 alone.
radfix::RadFile looping_song() {
  radfix::RadFile song;
  song.orders = {0, 1, 0x81};
  song.patterns[0] = {0x00, 0x80, 0x41, 0x10, 0x83, 0x80, 0x00, 0x0D, 0x00};
  song.patterns[1] = {0x00, 0x80, 0x45, 0x10, 0x81, 0x80, 0x00, 0x0D, 0x00};
  return song;
}

// A pass ends where the order list loops; the render stops just before the
// tick that would play the next pass's first line, so the last line sounds
// for its whole length.
TEST_F(RenderProgram, LoopsEndBeforeTheNextPassBegins) {
  write("loops.rad", looping_song().bytes());
  // Line k plays on tick 6 (k + 1); tick n falls due n * 23863 / 1193181 s
  // after the start, rounded up to a frame.
  const auto tick_frame = [](uint64_t n) { return (n * 23863 * 49716 + 1193181 - 1) / 1193181; };
  const struct {
    const char* loops;
    uint64_t next_line;  // the line that would begin the next pass
  } cases[] = {{"1", 6}, {"2", 8}, {"3", 10}};
  for (const auto& c : cases) {
    render({"--render=" + path("loops.raw"), std::string("--loops=") + c.loops, "--fade=0.001", path("loops.rad")});
    EXPECT_EQ(test_song::read_bytes(path("loops.raw")).size(), tick_frame(6 * (c.next_line + 1)) * 4) << c.loops;
  }
}

// A note whose release never falls quiet (carrier held at its loudest, no
// release rate) is cut five seconds after the music: a one-pass render ends
// there, not whenever the sound might die away.
TEST_F(RenderProgram, AReleaseThatNeverFallsQuietIsCutAfterFiveSeconds) {
  radfix::RadFile song;
  // Carrier first: sustained, loudest, fastest attack, no decay, no release;
  // the modulator silent.
  song.instruments = {{1, {0x21, 0x21, 0x00, 0x3F, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00}}};
  song.patterns[0] = {0x00, 0x80, 0x41, 0x10, 0x81, 0x80, 0x00, 0x0D, 0x00};  // a note, a break on line 1
  write("held.rad", song.bytes());
  render({"--render=" + path("held.raw"), path("held.rad")});
  // The pass ends before the tick of its third line (tick 18).
  const uint64_t music = (18ull * 23863 * 49716 + 1193181 - 1) / 1193181;
  const uint64_t frames = test_song::read_bytes(path("held.raw")).size() / 4;
  EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(music + 5 * 49716), 49716 / 10.0);
}

// The register log of each card, rendered by the chip tool, holds the very
// sound of the render (the log also holds the start-up before it, and the
// port time of the driver's exit reset after it).
// With the card's output filter off, a render is the chip's exact output, and
// the register log replays to it.
TEST_F(RenderProgram, TheRegisterLogRendersToTheSameSound) {
  const std::string tool = std::string(VOZ_BINARY_DIR) + "/tools/oplrender/oplrender";
  for (const char* chip : {"opl3", "opl2", "dual"}) {
    SCOPED_TRACE(chip);
    const std::string log = path(std::string(chip) + ".log");
    render(
        {"--render=" + path("logged.raw"), "--opl-log=" + log, std::string("--chip=") + chip, "--filter=off", kDemo});
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) {}
    EXPECT_EQ(line, std::string("chip ") + chip);
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, 2), "w ");  // from the first detection write on

    const std::string replay = path("replay.raw");
    ASSERT_EQ(std::system((tool + " " + log + " " + replay).c_str()), 0);
    const auto rendered = test_song::read_bytes(path("logged.raw"));
    const auto replayed = test_song::read_bytes(replay);
    ASSERT_GT(rendered.size(), 30u * 49716 * 4);
    ASSERT_GE(replayed.size(), rendered.size());
    EXPECT_NE(std::search(replayed.begin(), replayed.end(), rendered.begin(), rendered.end()), replayed.end());
  }
}

// A render from a start time: its log keeps the part skipped with its time
// (no register write could set the chip's state there), so it replays to
// the music from its start, and the render is found whole in the replay,
// after at least the time skipped.
TEST_F(RenderProgram, TheRegisterLogOfARenderFromAStartTimeRendersToItsSoundToo) {
  const std::string tool = std::string(VOZ_BINARY_DIR) + "/tools/oplrender/oplrender";
  const std::string log = path("start.log");
  render({"--render=" + path("logged.raw"), "--opl-log=" + log, "--start=20", "--filter=off", kDemo});
  const std::string replay = path("replay.raw");
  ASSERT_EQ(std::system((tool + " " + log + " " + replay).c_str()), 0);
  const auto rendered = test_song::read_bytes(path("logged.raw"));
  const auto replayed = test_song::read_bytes(replay);
  ASSERT_GT(rendered.size(), 30u * 49716 * 4);
  const auto found = std::search(replayed.begin(), replayed.end(), rendered.begin(), rendered.end());
  ASSERT_NE(found, replayed.end());
  EXPECT_GE(found - replayed.begin(), 20 * 49716 * 4);
}

// The text register log as frames and writes.
struct TextLog {
  std::vector<std::pair<uint64_t, std::pair<uint16_t, uint8_t>>> writes;  // frame, (reg, value)
  uint64_t frames = 0;
};
TextLog read_text_log(const std::string& file) {
  TextLog log;
  std::ifstream in(file);
  std::string op;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    words >> op;
    if (op == "g") {
      uint64_t n = 0;
      words >> n;
      log.frames += n;
    } else if (op == "w") {
      std::string reg, value;
      words >> reg >> value;
      log.writes.push_back({log.frames,
                            {static_cast<uint16_t>(std::stoul(reg, nullptr, 16)),
                             static_cast<uint8_t>(std::stoul(value, nullptr, 16))}});
    }
  }
  return log;
}

uint64_t vgm_samples(uint64_t frames) { return frames * 44100 / 49716; }

// A Standard MIDI File of one track: a note of half a second at 120 beats a
// minute (96 ticks a beat).
std::vector<uint8_t> one_note_song() {
  const std::vector<uint8_t> track{0x00, 0x90, 0x3C, 0x7F, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                            1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// The VGM log of a render holds the text log's writes, and its time is the
// render's: the start-up before the render's first frame takes none (its
// writes stand at the start), each write of the render stands on the sample
// of its frame counted from that first frame, and what comes after the
// render's end (the exit reset) stands at the end. So the waits add up to
// the render's length at 44100 Hz, within one sample; the header names the
// card's chips and the GD3 tag the title. A module cut by --seconds (its
// release falls after the cut) and a MIDI song to its own end and release.
TEST_F(RenderProgram, TheVgmLogHoldsTheTextLogsWritesOnTheirSamples) {
  write("note.mid", one_note_song());
  const struct {
    std::string music;
    const char* chip;
    uint32_t ym3812, ymf262;
    std::vector<uint8_t> commands;
    const char* title;
    std::vector<std::string> options;
  } cases[] = {
      {kDemo, "opl2", 3579545, 0, {0x5A}, "VOZIVEZIVU demo tune", {"--seconds=4"}},
      {kDemo, "dual", 3579545 | 1u << 30, 0, {0x5A, 0xAA}, "VOZIVEZIVU demo tune", {"--seconds=4"}},
      {kDemo, "opl3", 0, 14318180, {0x5E, 0x5F}, "VOZIVEZIVU demo tune", {"--seconds=4"}},
      {path("note.mid"), "opl3", 0, 14318180, {0x5E, 0x5F}, "note.mid", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.music + " " + c.chip);
    auto with = [&](const std::string& log) {
      std::vector<std::string> args{"--opl-log=" + log, "--render=" + path("v.raw"), std::string("--chip=") + c.chip};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(c.music);
      return args;
    };
    render(with(path("v.log")));
    render(with(path("v.vgm")));
    const uint64_t rendered = test_song::read_bytes(path("v.raw")).size() / 4;
    const auto bytes = test_song::read_bytes(path("v.vgm"));
    const vgmtest::Vgm vgm = vgmtest::read_vgm(bytes);
    ASSERT_EQ(vgm.error, "");
    const TextLog text = read_text_log(path("v.log"));

    EXPECT_EQ(vgm.version, 0x151u);
    EXPECT_EQ(vgm.eof_offset, bytes.size() - 4);
    EXPECT_EQ(vgm.data_offset, 0x80u - 0x34);
    EXPECT_EQ(vgm.ym3812_clock, c.ym3812);
    EXPECT_EQ(vgm.ymf262_clock, c.ymf262);
    EXPECT_EQ(vgm.title, c.title);
    EXPECT_EQ(vgm.loop_offset, 0u);  // four seconds of the demo do not reach its loop; a MIDI song has none

    ASSERT_EQ(vgm.writes.size(), text.writes.size());
    for (size_t i = 0; i < text.writes.size(); ++i) {
      ASSERT_EQ(vgm.writes[i].reg, text.writes[i].second.first) << i;
      ASSERT_EQ(vgm.writes[i].value, text.writes[i].second.second) << i;
      ASSERT_NE(std::find(c.commands.begin(), c.commands.end(), vgm.writes[i].command), c.commands.end()) << i;
    }
    ASSERT_GT(rendered, 49716u / 2);
    EXPECT_NEAR(static_cast<double>(vgm.waited), rendered * 44100.0 / 49716, 1.0);
    EXPECT_EQ(vgm.total_samples, vgm.waited);

    // One first frame of the render puts every write on its sample. The
    // start-up's last write has sample 0 and the first write after it 1 or
    // more, which leaves a few candidates.
    size_t first_heard = 0;
    while (first_heard < vgm.writes.size() && vgm.writes[first_heard].sample == 0) ++first_heard;
    ASSERT_GT(first_heard, 0u);
    ASSERT_LT(first_heard, vgm.writes.size());
    auto on_their_samples = [&](uint64_t start) {
      for (size_t i = 0; i < text.writes.size(); ++i) {
        const uint64_t frame = text.writes[i].first;
        const uint64_t heard = std::min(frame > start ? frame - start : 0, rendered);
        if (vgm.writes[i].sample != vgm_samples(heard)) return false;
      }
      return true;
    };
    bool found = false;
    for (uint64_t start = text.writes[first_heard - 1].first - 1; !found && start + 2 <= text.writes[first_heard].first;
         ++start)
      found = on_their_samples(start);
    EXPECT_TRUE(found);
    // The log's frames go on past the render (the exit reset's port time).
    EXPECT_GT(text.frames, rendered);
  }
}

// The VGM log's loop starts where the order list's loop target first played.
TEST_F(RenderProgram, TheVgmLoopStartsAtTheLoopTargetsFirstLine) {
  // Pattern 1's note has a pitch of its own.
  write("vloop.rad", looping_song().bytes());
  for (const char* loops : {"--loops=1", "--loops=3"}) {
    SCOPED_TRACE(loops);
    render({"--render=" + path("vl.raw"), "--opl-log=" + path("vl.vgm"), loops, path("vloop.rad")});
    const vgmtest::Vgm vgm = vgmtest::read_vgm(test_song::read_bytes(path("vl.vgm")));
    ASSERT_EQ(vgm.error, "");
    // The sample of the second note's F-number write: order 1's first line.
    int first_note = -1;
    int64_t loop_note = -1;
    for (const vgmtest::Write& w : vgm.writes) {
      if (w.reg != 0xA0 || w.value == 0) continue;
      if (first_note < 0)
        first_note = w.value;
      else if (w.value != first_note) {
        loop_note = static_cast<int64_t>(w.sample);
        break;
      }
    }
    ASSERT_GT(loop_note, 0);
    ASSERT_NE(vgm.loop_offset, 0u);
    // The loop starts at that line's tick, before its first write (the key-off
    // of channel 0; the note's writes follow it on the bus within a millisecond).
    EXPECT_LE(vgm.loop_sample, loop_note);
    EXPECT_GT(vgm.loop_sample, loop_note - 44);
    ASSERT_LT(vgm.loop_write, vgm.writes.size());
    EXPECT_EQ(vgm.writes[vgm.loop_write].reg, 0xB0);
    EXPECT_LT(vgm.writes[vgm.loop_write - 1].sample, vgm.writes[vgm.loop_write].sample);
    EXPECT_EQ(vgm.loop_samples, vgm.total_samples - vgm.loop_sample);
  }
  // An order list whose jump leaves the list ends the music: no loop.
  radfix::RadFile once;
  once.orders = {0, 0x85};
  once.patterns[0] = {0x00, 0x80, 0x41, 0x10, 0x83, 0x80, 0x00, 0x0D, 0x00};
  write("once.rad", once.bytes());
  render({"--render=" + path("o.raw"), "--opl-log=" + path("o.vgm"), path("once.rad")});
  const vgmtest::Vgm vgm = vgmtest::read_vgm(test_song::read_bytes(path("o.vgm")));
  EXPECT_EQ(vgm.error, "");
  EXPECT_EQ(vgm.loop_offset, 0u);
  EXPECT_EQ(vgm.title, "once.rad");
}

TEST_F(RenderProgram, ARealModuleRenders) {
  const std::string mod = std::string(VOZ_SHARED_DIR) + "/modules/mindflux.rad";
  if (!fs::exists(mod)) GTEST_SKIP() << "no shared modules";
  render({"--render=" + path("mindflux.flac"), "--seconds=20", mod});
  Sound s;
  ASSERT_TRUE(test_song::read_sound(path("mindflux.flac"), &s));
  EXPECT_EQ(s.frames(), 20u * 49716);
  EXPECT_GT(test_song::rms(s.samples, 0, 20 * 49716), 300.0);
}

using apptest::written_so_far;

// Starts a ten-minute render of the demo into `out` (standard error into
// `err`) and waits until more than a megabyte of it is written; the child's
// pid, or -1 when it ended before that.
pid_t start_long_render(const std::string& out, const std::string& err) {
  fs::remove(out);
  apptest::Run render;
  render.args = {"--render=" + out, "--seconds=600", kDemo};
  const pid_t pid = apptest::start_program(render, err);
  if (pid < 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (written_so_far(out) > 1000000) return pid;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pid;
}

using apptest::read_file;

// Ctrl+C during a render ends the music there; the file is completed, with
// the notes' release, and the program says what it holds.
TEST_F(RenderProgram, AStopSignalKeepsWhatWasRendered) {
  const std::string out = path("stopped.wav");
  const std::string err = path("stopped.err");
  const pid_t pid = start_long_render(out, err);
  ASSERT_GT(pid, 0) << "the render ended before it was stopped";
  EXPECT_EQ(apptest::stop_program(pid, SIGINT), 1);
  const std::string said = read_file(err);
  EXPECT_NE(said.find("render stopped; " + out + " holds the first "), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  Sound s;
  ASSERT_TRUE(test_song::read_sound(out, &s));
  EXPECT_GT(s.frames(), 5u * 49716);
  EXPECT_LT(s.frames(), 600u * 49716);
  EXPECT_TRUE(quiet(s, s.frames() - 49716 / 10, s.frames()));  // ends in its release, not a cut
}

// A second signal ends the render at once, without the release: the program
// is not killed by it, and the file is still complete.
TEST_F(RenderProgram, ASecondStopSignalEndsAtOnceWithTheFileComplete) {
  const std::string out = path("hurried.wav");
  const std::string err = path("hurried.err");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = start_long_render(out, err);
    ASSERT_GT(pid, 0) << "the render ended before it was stopped";
    EXPECT_EQ(apptest::stop_program(pid, sig, 2), 1) << "signal " << sig;
    EXPECT_NE(read_file(err).find("render stopped; " + out + " holds the first "), std::string::npos) << read_file(err);
    Sound s;
    ASSERT_TRUE(test_song::read_sound(out, &s)) << "signal " << sig;
    EXPECT_GT(s.frames(), 5u * 49716);
  }
}

// A render killed outright (SIGKILL) leaves its temporary file, never a
// file under the output's name whose header says it holds nothing.
TEST_F(RenderProgram, AKilledRenderLeavesNoFileUnderItsName) {
  const std::string out = path("killed.wav");
  const pid_t pid = start_long_render(out, path("killed.err"));
  ASSERT_GT(pid, 0) << "the render ended before it was killed";
  apptest::stop_program(pid, SIGKILL);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_GT(written_so_far(out), 1000000u);  // the temporary file, left as it was
  for (const auto& e : fs::directory_iterator(dir()))
    if (e.path().filename().string().rfind(".killed.wav.", 0) == 0) fs::remove(e.path());
}

// Two renders to one path at once leave one of them whole, not a mixture.
TEST_F(RenderProgram, TwoRendersToOnePathAtOnceLeaveOneWhole) {
  render({"--render=" + path("two-a.wav"), "--seconds=2", kDemo});
  render({"--render=" + path("two-b.wav"), "--seconds=5", kDemo});
  const std::string a = read_file(path("two-a.wav")), b = read_file(path("two-b.wav"));
  for (int round = 0; round < 3; ++round) {
    const apptest::Run r = apptest::shell(
        "\"$1\" -q --render=\"$2\" --seconds=2 \"$3\" & \"$1\" -q --render=\"$2\" --seconds=5 \"$3\"; wait",
        {apptest::program_path(), path("two.wav"), kDemo});
    ASSERT_EQ(apptest::run_program(r).status, 0);
    const std::string both = read_file(path("two.wav"));
    EXPECT_TRUE(both == a || both == b) << both.size() << " bytes";
  }
}

TEST_F(RenderProgram, AFileThatCannotBeWrittenIsOneLineAndStatusOne) {
  const apptest::Result res = run({"--render=" + path("no/such/dir/out.wav"), "--seconds=1", kDemo});
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.err.find("no/such/dir/out.wav"), std::string::npos) << res.err;
  EXPECT_EQ(res.err.find('\n'), res.err.size() - 1) << res.err;
  EXPECT_FALSE(fs::exists(path("no/such/dir/out.wav")));
}

// A module whose order list leads nowhere loads, and renders a moment of
// silence: the program says so in one line, and the status stays 0.
TEST_F(RenderProgram, ARenderWithoutMusicSaysSo) {
  radfix::RadFile nowhere;
  nowhere.orders = {0x85};  // a jump to an order that is not there
  write("nowhere.rad", nowhere.bytes());
  const apptest::Result res = run({"--render=" + path("nowhere.wav"), path("nowhere.rad")});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err,
            "vozivezivu: " + path("nowhere.rad") + " plays no notes: " + path("nowhere.wav") + " holds silence only\n");
  render({"--render=" + path("demo.wav"), "--seconds=1", kDemo});  // (which says nothing more)
}

// oplrender refuses to write over its input, by its name or through a link,
// and to read a log that is no regular file (a FIFO would block it); a
// frame count past ten hours is refused by the reader before anything is
// written.
TEST_F(RenderProgram, OplrenderKeepsItsInputAndReadsOnlyALogFile) {
  const std::string log = path("in.log");
  std::ofstream(log) << "chip opl3\nw 0B0 20\ng 100\n";
  const std::string before = read_file(log);
  fs::remove(path("link.raw"));
  fs::create_symlink(log, path("link.raw"));
  fs::remove(path("fifo.log"));
  ASSERT_EQ(mkfifo(path("fifo.log").c_str(), 0600), 0);
  std::ofstream(path("long.log")) << "chip opl3\ng 1099511627776\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{log, log}, 2, "oplrender: will not write '" + log + "': it is the input file '" + log + "'\n"},
      {{log, path("link.raw")},
       2,
       "oplrender: will not write '" + path("link.raw") + "': it is the input file '" + log + "'\n"},
      {{path("fifo.log"), path("out.raw")}, 1, "oplrender: " + path("fifo.log") + " is a FIFO, not a file\n"},
      {{path("long.log"), path("out.raw")},
       1,
       "oplrender: " + path("long.log") +
           ": line 2: \"g 1099511627776\" takes the log past ten hours (1789776000 "
           "frames)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    apptest::Run r;
    r.program = apptest::oplrender_path();
    r.args = c.args;
    r.timeout_seconds = 20;
    const apptest::Result res = apptest::run_program(r);
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.err, c.err);
    EXPECT_EQ(read_file(log), before);
    EXPECT_FALSE(fs::exists(path("out.raw")));
  }
}

}  // namespace
