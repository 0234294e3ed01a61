// The card models and their output as the program gives them: --card and the
// "card" setting with every model, a module on a pair of OPL2s in both ears,
// a MIDI song panned across the pair, the output filter in a real render, and
// bad card names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "song.h"
#include "tests/app/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_song::Sound;

const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

class CardProgram : public apptest::ProgramTest {
 protected:
  // Runs the program with HOME in the test's folder, where `settings` (if
  // any) is the settings file ~/.allegrorc.
  apptest::Result run(std::vector<std::string> args, const std::string& settings = "") const {
    const fs::path home = dir() / "home";
    fs::create_directories(home);
    std::ofstream(home / ".allegrorc") << settings;
    apptest::Run r = in_folder(std::move(args));
    r.env = {{"HOME", home.string()}};
    return apptest::run_program(r);
  }
  static Sound sound(const std::string& file) {
    Sound s;
    EXPECT_TRUE(test_song::read_sound(file, &s)) << file;
    return s;
  }
  static std::string first_line_after_comments(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) {}
    return line;
  }
};

double channel_rms(const Sound& s, int channel, size_t from = 0) {
  double sum = 0;
  for (size_t i = from; i < s.frames(); ++i) sum += double(s.samples[2 * i + channel]) * s.samples[2 * i + channel];
  return s.frames() > from ? std::sqrt(sum / double(s.frames() - from)) : 0;
}

double channel_mean(const Sound& s, int channel) {
  double sum = 0;
  for (size_t i = 0; i < s.frames(); ++i) sum += s.samples[2 * i + channel];
  return s.frames() ? sum / double(s.frames()) : 0;
}

TEST_F(CardProgram, EveryModelWorksFromTheCommandLineAndFromTheSettings) {
  const std::pair<const char*, const char*> models[] = {
      {"adlib", "opl2"}, {"sb2", "opl2"}, {"sbpro", "dual"}, {"sbpro2", "opl3"}, {"sb16", "opl3"}};
  for (const auto& [model, chip] : models) {
    for (bool from_settings : {false, true}) {
      SCOPED_TRACE(std::string(model) + (from_settings ? " in the settings" : " on the command line"));
      const std::string log = path("card.log");
      std::vector<std::string> args = {"--render=" + path("card.wav"), "--opl-log=" + log, "--seconds=3", kDemo};
      if (!from_settings) args.insert(args.begin(), std::string("--card=") + model);
      const auto r = run(args, from_settings ? std::string("[emulator]\ncard = ") + model + "\n" : "");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(first_line_after_comments(log), std::string("chip ") + chip);
      std::ifstream in(log);
      std::string header, card_line;
      std::getline(in, header);
      std::getline(in, card_line);
      EXPECT_EQ(card_line.rfind(std::string("# card ") + model + " filter auto (", 0), 0u) << card_line;
      EXPECT_GT(channel_rms(sound(path("card.wav")), 0, 2 * 49716), 300.0);  // the demo's third second
    }
  }
}

// A pair of OPL2s answers the AdLib port with both chips: the module plays the
// same notes in both ears, equally loud. (Not sample for sample: the second
// chip's output pin latches some of its channels a frame later.)
TEST_F(CardProgram, AModuleOnAPairOfOplTwosSoundsTheSameInBothEars) {
  for (const char* card : {"--chip=dual", "--card=sbpro"}) {
    for (const char* filter : {"--filter=auto", "--filter=off"}) {
      SCOPED_TRACE(std::string(card) + " " + filter);
      const std::string out = path("dual.wav");
      const auto r = run({card, filter, "--render=" + out, "--seconds=5", kDemo});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Sound s = sound(out);
      ASSERT_GE(s.frames(), 5u * 49716);
      EXPECT_GT(channel_rms(s, 1), 300.0);
      // Every tenth of a second with sound in it is as loud on the right as
      // on the left.
      constexpr size_t kWindow = 49716 / 10;
      for (size_t from = 0; from + kWindow <= s.frames(); from += kWindow) {
        Sound part;
        part.channels = 2;
        part.samples.assign(s.samples.begin() + 2 * from, s.samples.begin() + 2 * (from + kWindow));
        const double left = channel_rms(part, 0), right = channel_rms(part, 1);
        if (left < 30) continue;
        ASSERT_NEAR(20 * std::log10(right / left), 0.0, 0.25) << "at frame " << from;
      }
    }
  }
}

// A Standard MIDI File of one piano note on channel 0, panned by controller 10.
std::vector<uint8_t> panned_note(int pan) {
  const std::vector<uint8_t> track = {0x00, 0xB0, 0x0A, static_cast<uint8_t>(pan),  // pan
                                      0x00, 0x90, 0x3C, 0x7F,                       // note on, middle C
                                      0x60, 0x80, 0x3C, 0x00,                       // a beat later, note off
                                      0x00, 0xFF, 0x2F, 0x00};                      // end of track
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// The automatic choice finds the pair at 220 and 222: a note panned left
// plays on the left chip, one panned right on the right chip.
TEST_F(CardProgram, AMidiSongOnAPairOfOplTwosPansAcrossTheTwoChips) {
  struct Case {
    int pan;
    int sounding, silent;  // channels
    const char* bank;      // the key-on's register bank in the log
  };
  for (const Case& c : {Case{0, 0, 1, "w 0b"}, Case{127, 1, 0, "w 1b"}}) {
    SCOPED_TRACE("pan " + std::to_string(c.pan));
    const std::string song = path("pan.mid");
    const auto bytes = panned_note(c.pan);
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string log = path("pan.log");
    const auto r = run({"--card=sbpro", "--render=" + path("pan.wav"), "--opl-log=" + log, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Sound s = sound(path("pan.wav"));
    EXPECT_GT(channel_rms(s, c.sounding), 300.0);
    EXPECT_LT(channel_rms(s, c.silent), 2.0);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.bank), std::string::npos);
  }
}

// The chip's DC offset does not leave the card; with the filter off it does.
TEST_F(CardProgram, TheOutputStageTakesTheDcOffTheRender) {
  double mean[2] = {0, 0};
  for (int off = 0; off < 2; ++off) {
    const std::string out = path(off ? "dc-off.wav" : "dc-auto.wav");
    const auto r = run({off ? "--filter=off" : "--filter=auto", "--render=" + out, "--seconds=20", kDemo});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    mean[off] = channel_mean(sound(out), 0);
  }
  EXPECT_LT(mean[1], -100.0);  // the demo's half-sine voices: about -1 % of full scale
  EXPECT_LT(std::fabs(mean[0]), 2.0);
}

// A register log names its card and filter, so that the log replays to the
// render as the card gave it: oplrender --filter=auto plays the chip through
// that card's output stage. (The replay starts at the log's first frame, the
// render after the start-up, so the render is found inside the replay.)
TEST_F(CardProgram, ARegisterLogReplaysOnItsOwnCard) {
  const std::string tool = std::string(VOZ_BINARY_DIR) + "/tools/oplrender/oplrender";
  for (const char* card : {"sb2", "sbpro", "sb16"}) {
    SCOPED_TRACE(card);
    const std::string log = path("card.log"), out = path("card.raw"), replay = path("replay.raw");
    const auto r = run({std::string("--card=") + card, "--render=" + out, "--opl-log=" + log, "--seconds=3", kDemo});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(std::system((tool + " --filter=auto " + log + " " + replay).c_str()), 0);
    const auto rendered = test_song::read_bytes(out);
    const auto replayed = test_song::read_bytes(replay);
    ASSERT_GT(rendered.size(), 3u * 49716 * 4 - 4);
    EXPECT_NE(std::search(replayed.begin(), replayed.end(), rendered.begin(), rendered.end() - 4 * 49716 / 4),
              replayed.end());
  }
  // A log from a render with the filter off names no filter to replay.
  const std::string log = path("off.log");
  ASSERT_EQ(run({"--filter=off", "--render=" + path("off.raw"), "--opl-log=" + log, "--seconds=1", kDemo}).status, 0);
  EXPECT_NE(std::system((tool + " --filter=auto " + log + " " + path("replay.raw") + " 2>/dev/null").c_str()), 0);
}

TEST_F(CardProgram, ABadCardNameIsOneLineNamingTheModels) {
  const auto option = run({"--card=sb32", "--render=" + path("bad.wav"), kDemo});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.out, "");
  EXPECT_EQ(option.err, "vozivezivu: --card wants adlib, sb2, sbpro, sbpro2 or sb16, not 'sb32'\n");

  const auto setting = run({"--render=" + path("bad.wav"), kDemo}, "[emulator]\ncard = sb32\n");
  EXPECT_EQ(setting.status, 1);
  EXPECT_EQ(setting.out,
            "Initing...\nUnknown card \"sb32\" in the game library's settings (allegro.cfg or ~/.allegrorc), key card "
            "(use adlib, sb2, sbpro, sbpro2 or sb16)\n");
  EXPECT_EQ(setting.err, "");
  EXPECT_FALSE(fs::exists(path("bad.wav")));
}

// ---- loudness ----------------------------------------------------------------

std::vector<int16_t> raw_samples(const std::string& file) {
  const auto bytes = test_song::read_bytes(file);
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

int peak_of(const std::vector<int16_t>& s) {
  int p = 0;
  for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

// The volume scales the card's output, before anything else: at the chip's
// own rate every sample is the card's, scaled and rounded; 400 % clips.
TEST_F(CardProgram, VolumeScalesEverySampleOfTheCardsOutput) {
  auto render = [&](std::vector<std::string> args, const std::string& settings = "") {
    const std::string out = path("volume.raw");
    args.insert(args.end(), {"--render=" + out, "--seconds=5", kDemo});
    const auto r = run(args, settings);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return raw_samples(out);
  };
  const auto full = render({});
  ASSERT_GT(peak_of(full), 4000);
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    double gain;
  };
  const Case cases[] = {
      {{"--volume=50"}, "", 0.5},
      {{}, "[sound]\nvolume = 50\n", 0.5},
      {{"--volume=25.5"}, "[sound]\nvolume = 50\n", 0.255},  // the option wins over the setting
      {{"--volume=400"}, "", 4.0},
      {{"--volume=0"}, "", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.settings : c.args[0]);
    const auto scaled = render(c.args, c.settings);
    ASSERT_EQ(scaled.size(), full.size());
    // The first four seconds (the fade-out over the last quarter second
    // rounds the scaled samples once more).
    for (size_t i = 0; i < 2 * 4 * 49716u; ++i) {
      const long expected = std::clamp(std::lround(full[i] * c.gain), -32768L, 32767L);
      ASSERT_EQ(scaled[i], expected) << "sample " << i;
    }
  }
}

// --normalize brings the whole render's peak to -1 dBFS, whatever the volume.
TEST_F(CardProgram, NormalizeBringsTheRendersPeakToMinusOneDbfs) {
  std::vector<int16_t> first;
  for (const char* volume : {"--volume=100", "--volume=10"}) {
    for (const char* rate : {"--rate=49716", "--rate=44100"}) {
      SCOPED_TRACE(std::string(volume) + " " + rate);
      const std::string out = path("normal.raw");
      const auto r = run({"--normalize", volume, rate, "--render=" + out, "--seconds=4", kDemo});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto s = raw_samples(out);
      EXPECT_EQ(peak_of(s), 29204);  // 32768 * 10^(-1/20)
      if (std::string(rate) == "--rate=49716") {
        if (first.empty()) first = s;
        EXPECT_EQ(s, first);
      }
    }
  }
}

TEST_F(CardProgram, BadLoudnessOptionsAndSettingsAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    int status;
    std::string out, err;
  };
  const std::string wav = "--render=" + path("bad.wav");
  const Case cases[] = {
      {{"--volume=401", wav}, "", 2, "", "vozivezivu: --volume wants a percentage from 0 to 400, not '401'\n"},
      {{"--volume=-5", wav}, "", 2, "", "vozivezivu: --volume wants a percentage from 0 to 400, not '-5'\n"},
      {{"--volume=loud", wav}, "", 2, "", "vozivezivu: --volume wants a percentage from 0 to 400, not 'loud'\n"},
      {{"--normalize"}, "", 2, "", "vozivezivu: --normalize applies to --render only (live play takes --volume)\n"},
      {{"--filter=on", wav}, "", 2, "", "vozivezivu: --filter wants auto or off, not 'on'\n"},
      {{"--loudness=-4", wav},
       "",
       2,
       "",
       "vozivezivu: --loudness wants off or a target in LUFS from -60 to -5 (-18, -23), not '-4'\n"},
      {{"--gain=+6dB", wav}, "", 2, "", "vozivezivu: --gain wants a number of decibels from -60 to 60, not '+6dB'\n"},
      {{"--loudness=-18", "--normalize", wav},
       "",
       2,
       "",
       "vozivezivu: --loudness and --normalize do not go together: --loudness sets each file's loudness (its true "
       "peak at most -1 dBTP), --normalize a render's peak; give one of them\n"},
      {{"--gain=3", "--loudness=-18"},
       "",
       2,
       "",
       "vozivezivu: --gain and --loudness do not go together: --loudness finds each file's gain\n"},
      {{"--gain=3", "--normalize", wav},
       "",
       2,
       "",
       "vozivezivu: --gain and --normalize do not go together: --normalize finds the render's gain\n"},
      {{wav},
       "[sound]\nloudness = loud\n",
       1,
       "Initing...\nBad loudness \"loud\" in the game library's settings (allegro.cfg or ~/.allegrorc), key loudness "
       "(off, or a target in LUFS from -60 to -5)\n",
       ""},
      {{wav},
       "[sound]\nvolume = 50%\n",
       1,
       "Initing...\nBad volume \"50%\" in the game library's settings (allegro.cfg or ~/.allegrorc), key volume (a "
       "percentage from 0 to 400)\n",
       ""},
      {{wav},
       "[emulator]\nfilter = on\n",
       1,
       "Initing...\nUnknown filter \"on\" in the game library's settings (allegro.cfg or ~/.allegrorc), key filter "
       "(use auto or off)\n",
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(kDemo);
    const auto r = run(args, c.settings);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(path("bad.wav")));
}

}  // namespace
