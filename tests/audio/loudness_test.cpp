// --loudness, run as the real binary and measured with the loudness
// library itself (EBU R128): a module and a General MIDI song land within
// 1 LU of the target and of each other, rendered and played live, with no
// sample clipped; the true-peak limit holds; the pass leaves the register
// log as it is; the stems keep the mix's gain, so they still add up.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "song.h"
#include "tests/app/run_program.h"
#include "tests/midi/smf_writer.h"
#include "tests/tty/pty.h"

namespace {

namespace fs = std::filesystem;
using miditest::Track;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

struct Measured {
  double lufs = 0;
  double true_peak_dbtp = 0;
  int peak = 0;  // the largest sample, 32768 full scale
};

Measured measure(const std::vector<int16_t>& stereo, int rate) {
  ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  EXPECT_NE(meter, nullptr);
  Measured m;
  if (!meter) return m;
  ebur128_add_frames_short(meter, stereo.data(), stereo.size() / 2);
  double tp[2] = {0, 0};
  ebur128_loudness_global(meter, &m.lufs);
  ebur128_true_peak(meter, 0, &tp[0]);
  ebur128_true_peak(meter, 1, &tp[1]);
  ebur128_destroy(&meter);
  m.true_peak_dbtp = 20 * std::log10(std::max(tp[0], tp[1]));
  for (int16_t v : stereo) m.peak = std::max(m.peak, std::abs(static_cast<int>(v)));
  return m;
}

Measured measure_file(const std::string& path) {
  test_song::Sound sound;
  EXPECT_TRUE(test_song::read_sound(path, &sound)) << path;
  return measure(sound.samples, sound.rate);
}

// A General MIDI song of 16 seconds, as busy as a tune: a piano's chords,
// a string bass, a lead over them, a drum kit.
std::vector<uint8_t> gm_song() {
  Track piano, bass, lead, drums;
  piano.program(0, 0, 0);
  bass.program(0, 1, 32);
  lead.program(0, 2, 80);
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  for (int bar = 0; bar < 8; ++bar) {
    const int* chord = chords[bar % 4];
    for (int beat = 0; beat < 4; ++beat) {
      for (int k = 0; k < 3; ++k) piano.note_on(0, 0, chord[k], 90);
      piano.note_off(84, 0, chord[0]).note_off(0, 0, chord[1]).note_off(0, 0, chord[2]).event(12, {0xB0, 64, 0});
      bass.note_on(0, 1, chord[0] - 24, 110).note_off(90, 1, chord[0] - 24).event(6, {0xB0, 64, 0});
      lead.note_on(0, 2, chord[beat % 3] + 12, 80).note_off(48, 2, chord[beat % 3] + 12);
      lead.note_on(0, 2, chord[(beat + 1) % 3] + 12, 70).note_off(48, 2, chord[(beat + 1) % 3] + 12);
      drums.note_on(0, 9, beat % 2 ? 38 : 36, 100).note_on(0, 9, 42, 70).note_off(48, 9, 42);
      drums.note_on(0, 9, 42, 60).note_off(48, 9, 42).note_off(0, 9, beat % 2 ? 38 : 36);
    }
  }
  return miditest::smf({piano, bass, lead, drums});
}

class Loudness : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    write("song.mid", gm_song());
  }
};

// The measure: a list of a module and a song rendered at -18 LUFS.
TEST_F(Loudness, AModuleAndASongRenderWithin1LUOfTheTargetAndOfEachOther) {
  const apptest::Result plain = run({"-q", "-o", path("plain/"), kDemo, path("song.mid")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Measured module_plain = measure_file(path("plain/demo.wav"));
  const Measured song_plain = measure_file(path("plain/song.wav"));
  // Without it they lie far apart.
  EXPECT_GT(std::abs(module_plain.lufs - song_plain.lufs), 2.0) << module_plain.lufs << " " << song_plain.lufs;

  for (const char* rate : {"--rate=49716", "--rate=44100"}) {
    SCOPED_TRACE(rate);
    const apptest::Result r = run({"-q", "--loudness=-18", rate, "-o", path("even/"), kDemo, path("song.mid")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // nothing clipped, nothing to say
    const Measured module = measure_file(path("even/demo.wav"));
    const Measured song = measure_file(path("even/song.wav"));
    EXPECT_NEAR(module.lufs, -18, 1.0);
    EXPECT_NEAR(song.lufs, -18, 1.0);
    EXPECT_NEAR(module.lufs, song.lufs, 1.0);
    EXPECT_LT(module.peak, 32767);
    EXPECT_LT(song.peak, 32767);
  }
}

// A target the music cannot reach without clipping: the gain stops where the
// true peak reaches -1 dBTP, and the render says nothing (nothing clipped).
TEST_F(Loudness, TheTruePeakLimitHoldsTheGainBack) {
  const apptest::Result r = run({"-q", "--loudness=-5", "--render=" + path("loud.wav"), kDemo});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Measured loud = measure_file(path("loud.wav"));
  EXPECT_NEAR(loud.true_peak_dbtp, -1.0, 0.3);
  EXPECT_LT(loud.lufs, -6);
  EXPECT_LT(loud.peak, 32767);
}

// The pass before each file is a detour the register log does not see: the
// log of a list is byte for byte the log without --loudness, in each form.
TEST_F(Loudness, ThePassLeavesTheRegisterLogAsItIs) {
  for (const std::string log : {"one.log", "one.vgm", "logs/"}) {
    SCOPED_TRACE(log);
    for (const char* level : {"off", "-18"}) {
      const apptest::Result r = run({"-q", std::string("--loudness=") + level, "-s", "3", "--opl-log=" + path(level + log),
                                     "-o", path(std::string(level) + "out/"), kDemo, path("song.mid")});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    if (log == "logs/") {
      for (const char* name : {"demo.log", "song.log"})
        EXPECT_TRUE(apptest::read_file(path("offlogs/") + name) == apptest::read_file(path("-18logs/") + name)) << name;
    } else {
      const std::string plain = apptest::read_file(path("off" + log));
      EXPECT_FALSE(plain.empty());
      EXPECT_TRUE(plain == apptest::read_file(path("-18" + log)));
    }
  }
}

// --info with --loudness: after each file's contents, its loudness and true
// peak as the loudness library measures a render of it, and the gain, held
// back where the true peak asks; without --loudness --info plays nothing.
TEST_F(Loudness, InfoSaysEachFilesLoudnessAndGain) {
  ASSERT_EQ(run({"-q", "-o", path("plain/"), kDemo, path("song.mid")}).status, 0);
  const Measured module = measure_file(path("plain/demo.wav"));
  const Measured song = measure_file(path("plain/song.wav"));
  const auto lines = [](const Measured& m, double target) {
    char text[200];
    const double gain = std::min(target - m.lufs, -1 - m.true_peak_dbtp);
    std::snprintf(text, sizeof text, "\nLoudness:  %.1f LUFS integrated, true peak %.1f dBTP\nGain:      %+.1f dB ",
                  m.lufs, m.true_peak_dbtp, gain);
    return std::string(text);
  };
  const apptest::Result r = run({"--info", "--loudness=-18", kDemo, path("song.mid")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const size_t split = r.out.find("File:      ");  // the song's contents
  ASSERT_NE(split, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(0, split).find(lines(module, -18) + "to -18 LUFS\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(split).find(lines(song, -18) + "to -18 LUFS\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 1), "\n");

  const apptest::Result held = run({"--info", "--loudness=-5", kDemo});
  ASSERT_EQ(held.status, 0) << held.err;
  char reached[120];
  std::snprintf(reached, sizeof reached, "toward -5 LUFS (held back by the true peak at -1 dBTP: %.1f LUFS)\n",
                module.lufs - 1 - module.true_peak_dbtp);
  EXPECT_NE(held.out.find(lines(module, -5) + reached), std::string::npos) << held.out;

  const apptest::Result plain = run({"--info", kDemo});
  EXPECT_EQ(plain.out.find("Loudness:"), std::string::npos);
  EXPECT_EQ(r.out.substr(0, plain.out.size()), plain.out);  // the contents as they were
}

// The setting "loudness" is --loudness's default; --loudness=off, --normalize
// and --gain on the command line set the level instead.
TEST_F(Loudness, TheSettingIsTheDefaultAndTheCommandLineOverridesIt) {
  const auto render = [&](const std::string& name, std::vector<std::string> args, const std::string& settings) {
    const fs::path home = dir() / ("home-" + name);
    fs::create_directories(home);
    apptest::write_file((home / ".allegrorc").string(), std::vector<uint8_t>(settings.begin(), settings.end()));
    args.insert(args.begin(), {"-q", "-s", "3", "--render=" + path(name + ".wav")});
    args.push_back(kDemo);
    apptest::Run r = in_folder(args);
    r.env = {{"HOME", home.string()}};
    const apptest::Result res = apptest::run_program(r);
    EXPECT_EQ(res.status, 0) << name << ": " << res.err;
    return apptest::read_file(path(name + ".wav"));
  };
  const std::string set = "[sound]\nloudness = -18\n";
  const std::string plain = render("plain", {}, "");
  const std::string target = render("target", {"--loudness=-18"}, "");
  EXPECT_FALSE(plain == target);
  EXPECT_TRUE(render("setting", {}, set) == target);
  EXPECT_TRUE(render("off", {"--loudness=off"}, set) == plain);
  EXPECT_TRUE(render("normalized", {"--normalize"}, set) == render("normalized-alone", {"--normalize"}, ""));
  EXPECT_TRUE(render("gain", {"--gain=-3"}, set) == render("gain-alone", {"--gain=-3"}, ""));
}

// In a render the file is written at the target, whatever --volume says
// (and the program says so); a list on workers writes what one process does.
TEST_F(Loudness, ARenderIsAtTheTargetWhateverTheVolumeAndOnWorkersToo) {
  const apptest::Result alone = run({"-q", "--loudness=-18", "-s", "3", "-o", path("one/"), kDemo, path("song.mid")});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const apptest::Result louder =
      run({"-q", "--loudness=-18", "--volume=50", "-s", "3", "-o", path("half/"), kDemo, path("song.mid")});
  ASSERT_EQ(louder.status, 0) << louder.err;
  EXPECT_EQ(louder.err, "vozivezivu: --volume is ignored with --loudness in a render: each file is written at the target\n");
  const apptest::Result workers =
      run({"-q", "-j", "2", "--loudness=-18", "-s", "3", "-o", path("two/"), kDemo, path("song.mid")});
  ASSERT_EQ(workers.status, 0) << workers.err;
  for (const char* name : {"demo.wav", "song.wav"}) {
    SCOPED_TRACE(name);
    const std::string one = apptest::read_file(path("one/") + name);
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(one == apptest::read_file(path("half/") + name));
    EXPECT_TRUE(one == apptest::read_file(path("two/") + name));
  }
}

// Every stem of a file takes the mix's gain: they still add up to the mix
// (within the rounding of each stem's samples).
TEST_F(Loudness, StemsTakeTheMixsGain) {
  const apptest::Result r = run({"-q", "--loudness=-18", "--filter=off", "--format=raw", "--stems", "-s", "4", "-o",
                                 path("out/"), path("song.mid")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto samples = [](const fs::path& file) {
    const std::string bytes = apptest::read_file(file.string());
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  };
  const std::vector<int16_t> mix = samples(path("out/song.raw"));
  std::vector<std::vector<int16_t>> stems;
  for (const auto& e : fs::directory_iterator(path("out")))
    if (e.path().filename() != "song.raw") stems.push_back(samples(e.path()));
  ASSERT_EQ(stems.size(), 4u);  // midi01, midi02, midi03, midi10
  ASSERT_GT(mix.size(), 0u);
  int worst = 0;
  for (size_t i = 0; i < mix.size(); ++i) {
    int sum = 0;
    for (const auto& s : stems) sum += i < s.size() ? s[i] : 0;
    worst = std::max(worst, std::abs(sum - mix[i]));
  }
  EXPECT_LE(worst, 3) << "the stems do not add up to the mix";
  EXPECT_NEAR(measure(mix, 49716).lufs, -18, 1.0);
}

// Live play of a list of the module and the song, 4 s each, through the
// sound device (SDL's disk driver, as fast as the machine goes): what the
// device was given, at its rate.
constexpr int kDeviceRate = 48000;  // the disk driver's, as the program opens it

class LiveLoudness : public Loudness {
 protected:
  std::vector<int16_t> play(const std::string& level, const std::string& song = "",
                            const std::string& volume = "--volume=100") const {
    const std::string capture = path("live" + level + ".raw");
    ttytest::PtyProgram::Options o;
    o.argv = {apptest::program_path(), "--tty", "-q", "--loudness=" + level, volume, "-s", "4", kDemo,
              song.empty() ? path("song.mid") : song};
    o.env = {{"TERM", "xterm-256color"},
             {"SDL_AUDIODRIVER", "disk"},
             {"SDL_DISKAUDIOFILE", capture},
             {"SDL_DISKAUDIODELAY", "0"}};
    ttytest::PtyProgram p(o);
    EXPECT_TRUE(p.started());
    EXPECT_EQ(p.wait_exit(60), 0);
    const std::string bytes = apptest::read_file(capture);
    std::vector<int16_t> sound(bytes.size() / 2);
    std::memcpy(sound.data(), bytes.data(), sound.size() * 2);
    return sound;
  }
  // Where sound starts and ends, in frames: stretches of 10 ms blocks that
  // carry some sound, apart from each other by at least 50 ms of silence.
  static std::vector<std::pair<size_t, size_t>> stretches(const std::vector<int16_t>& sound) {
    constexpr size_t kBlock = kDeviceRate / 100;
    std::vector<std::pair<size_t, size_t>> found;
    size_t quiet = 0;
    for (size_t at = 0; at + kBlock <= sound.size() / 2; at += kBlock) {
      const bool heard = std::any_of(sound.begin() + 2 * at, sound.begin() + 2 * (at + kBlock),
                                     [](int16_t v) { return std::abs(v) > 8; });
      if (!heard) {
        ++quiet;
        continue;
      }
      if (found.empty() || quiet >= 5)
        found.emplace_back(at, at + kBlock);
      else
        found.back().second = at + kBlock;
      quiet = 0;
    }
    return found;
  }
};

// Each file plays at the target, the gain coming with it; --volume (as the
// volume keys) sets the level from there.
TEST_F(LiveLoudness, EachFileOfAListPlaysAtTheTarget) {
  for (const auto& [volume, level] : {std::pair<std::string, double>{"--volume=100", -18}, {"--volume=50", -24.02}}) {
    SCOPED_TRACE(volume);
    const std::vector<int16_t> sound = play("-18", "", volume);
    const auto heard = stretches(sound);
    ASSERT_EQ(heard.size(), 2u);
    for (const auto& [from, to] : heard) {
      SCOPED_TRACE(from);
      // 4 s from the file's first sound (the song may go on a little longer:
      // its length is counted from its start, which a fast device outruns).
      const size_t end = std::min(to, from + 4 * kDeviceRate);
      const Measured m = measure(std::vector<int16_t>(sound.begin() + 2 * from, sound.begin() + 2 * end), kDeviceRate);
      EXPECT_NEAR(m.lufs, level, 1.0);
      EXPECT_LT(m.peak, 32767);
    }
  }
}

// Between two files nothing of the first is heard again, with or without the
// pass: the machine, held still at the end of the first file's set length,
// moves on only once the chip is fresh.
// (Before, the machine moved on first, and the device, as fast as it goes
// here, heard the module again for a moment about half the times a real
// song of the MIDI tests followed it.)
TEST_F(LiveLoudness, TheFirstFileIsNotHeardAgainBeforeTheNext) {
  std::vector<std::string> songs = {path("song.mid")};
  for (const char* real : {"/usr/share/games/openttd/baseset/openmsx/tttheme2.mid",
                           "/usr/share/games/openttd/baseset/openmsx/be_sharp_bw_redfarn.mid"})
    if (fs::exists(real)) songs.push_back(real);
  for (const std::string& song : songs) {
    for (const char* level : {"off", "-18"}) {
      SCOPED_TRACE(song + " " + level);
      const auto heard = stretches(play(level, song));
      ASSERT_EQ(heard.size(), 2u);
      EXPECT_NEAR(static_cast<double>(heard[0].second - heard[0].first) / kDeviceRate, 4.0, 0.3);
    }
  }
}

}  // namespace
