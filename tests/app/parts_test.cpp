// Parts of the music as the program takes them apart, run as the real
// binary: --mute and --solo in renders, checked against the register log the
// same run writes, replayed on a chip with the same parts muted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chip/synth.h"
#include "reglog/register_log.h"
#include "tests/app/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

class Parts : public apptest::ProgramTest {
 protected:
  // A render of the chip's exact samples (raw, at the chip's rate) and its
  // register log, with `extra` options; without its last second, where the
  // render fades out.
  struct Render {
    std::string sound, log;
  };
  Render render(const std::string& input, const std::string& name, std::vector<std::string> extra) const {
    std::vector<std::string> args = {
        "-q", "--filter=off", "--seconds=4", "--render=" + path(name + ".raw"), "--opl-log=" + path(name + ".log"),
        input};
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
    base::Fault error;
    EXPECT_TRUE(reglog::read_log_file(path(name + ".log"), &program, &error)) << error.what;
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
  for (const Case& c : {Case{"--mute=4", chip::part_bit(3)},
                        Case{"--mute=1,4 6", chip::part_bit(0) | chip::part_bit(3) | chip::part_bit(5)},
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

// The raw files of a folder of stems: the mix NAME.raw and NAME.PART.raw.
struct Stems {
  std::vector<int16_t> mix;
  std::map<std::string, std::vector<int16_t>> parts;
};

std::vector<int16_t> samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

Stems read_stems(const fs::path& dir, const std::string& name) {
  Stems s;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string file = e.path().filename().string();
    if (file == name + ".raw")
      s.mix = samples(apptest::read_file(e.path().string()));
    else if (file.rfind(name + ".", 0) == 0)
      s.parts[file.substr(name.size() + 1, file.size() - name.size() - 5)] =
          samples(apptest::read_file(e.path().string()));
  }
  return s;
}

// Sample for sample where the mix does not clip: the stems add up to it.
// Returns the samples compared; a failure says where they part.
size_t expect_stems_add_up(const Stems& s) {
  size_t compared = 0;
  for (const auto& [name, part] : s.parts) EXPECT_EQ(part.size(), s.mix.size()) << name;
  for (size_t i = 0; i < s.mix.size(); ++i) {
    if (s.mix[i] == 32767 || s.mix[i] == -32768) continue;
    int sum = 0;
    for (const auto& [name, part] : s.parts) sum += i < part.size() ? part[i] : 0;
    ++compared;
    if (sum != s.mix[i]) {
      ADD_FAILURE() << "frame " << i / 2 << ": the mix is " << s.mix[i] << ", the stems add up to " << sum;
      break;
    }
  }
  return compared;
}

TEST_F(Parts, StemsOfAModuleAddUpToTheMixAndEachIsItsPartAlone) {
  const apptest::Result r = run({"-q", "--filter=off", "--format=raw", "--stems", "-o", path("out/"), kDemo});
  ASSERT_EQ(r.status, 0) << r.err;
  const Stems s = read_stems(path("out"), "demo");
  std::vector<std::string> names;
  for (const auto& [name, part] : s.parts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"ch01", "ch02", "ch03", "ch04", "ch05", "ch06", "ch07", "ch08", "ch09"}));
  EXPECT_GT(expect_stems_add_up(s), s.mix.size() / 2);
  // The third stem is the render of the third channel alone: the same
  // samples, and a release that goes on as long as the mix's (the render
  // alone ends when its own release has died away).
  const apptest::Result solo = run({"-q", "--filter=off", "--solo=3", "--render=" + path("solo.raw"), kDemo});
  ASSERT_EQ(solo.status, 0) << solo.err;
  const std::vector<int16_t> alone = samples(apptest::read_file(path("solo.raw")));
  const std::vector<int16_t>& stem = s.parts.at("ch03");
  ASSERT_LE(alone.size(), stem.size());
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), stem.begin()));
  EXPECT_TRUE(std::all_of(stem.begin() + alone.size(), stem.end(), [](int16_t v) { return v > -8 && v < 8; }));
}

// Notes on two channels and the drums (the FM driver's percussion, on the
// chip's rhythm mode) of an OPL3: a stem for each MIDI channel.
TEST_F(Parts, StemsOfAMidiSongWithDrumsAddUpToTheMix) {
  const std::vector<uint8_t> track = {0x00, 0x90, 60,   100,  0x00, 0x91, 64,   90,   0x00, 0x99, 36,
                                      120,  0x30, 0x99, 38,   110,  0x30, 0x80, 60,   0,    0x00, 0x90,
                                      67,   100,  0x30, 0x81, 64,   0,    0x00, 0x89, 36,   0,    0x00,
                                      0x89, 38,   0,    0x30, 0x80, 67,   0,    0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  for (uint8_t b : track) song.push_back(b);
  apptest::write_file(path("song.mid"), song);
  const apptest::Result r =
      run({"-q", "--chip=opl3", "--filter=off", "--format=raw", "--stems", "-o", path("out/"), path("song.mid")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Stems s = read_stems(path("out"), "song");
  std::vector<std::string> names;
  for (const auto& [name, part] : s.parts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"midi01", "midi02", "midi10"}));
  EXPECT_GT(expect_stems_add_up(s), s.mix.size() / 2);
  // A muted MIDI channel leaves the register log as it was.
  const apptest::Result plain =
      run({"-q", "--chip=opl3", "--opl-log=" + path("plain.log"), "--render=" + path("p.wav"), path("song.mid")});
  const apptest::Result muted = run({"-q", "--chip=opl3", "--mute=m10", "--opl-log=" + path("muted.log"),
                                     "--render=" + path("m.wav"), path("song.mid")});
  ASSERT_EQ(plain.status + muted.status, 0) << plain.err << muted.err;
  EXPECT_TRUE(apptest::read_file(path("plain.log")) == apptest::read_file(path("muted.log")));
  EXPECT_FALSE(apptest::read_file(path("p.wav")) == apptest::read_file(path("m.wav")));
  // Every stem sounds: the drums' stem too.
  for (const auto& [name, part] : s.parts)
    EXPECT_TRUE(std::any_of(part.begin(), part.end(), [](int16_t v) { return v > 100 || v < -100; })) << name;
}

TEST_F(Parts, StemsNeedAFolderAndRefuseNormalizing) {
  const apptest::Result file = run({"--stems", "--render=" + path("x.wav"), kDemo});
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("--stems writes a file for each part"), std::string::npos) << file.err;
  const apptest::Result normalized = run({"--stems", "--normalize", "-o", path("out/"), kDemo});
  EXPECT_EQ(normalized.status, 2);
  EXPECT_NE(normalized.err.find("--normalize"), std::string::npos) << normalized.err;
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(Parts, ABadPartIsAnOptionError) {
  for (const char* bad : {"--mute=0", "--mute=19", "--solo=x", "--mute=", "--solo=m17", "--mute=m0", "--mute=1,,q"}) {
    const apptest::Result r = run({bad, "--render=" + path("x.wav"), kDemo});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("wants parts"), std::string::npos) << bad << ": " << r.err;
  }
}

}  // namespace
