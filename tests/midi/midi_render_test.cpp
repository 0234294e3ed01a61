// Renders of MIDI songs to files: how much is rendered (passes, seconds,
// fade, the notes' release), and real General MIDI files on both cards.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "playback/midi_session.h"
#include "app/render.h"
#include "playback/sound_start.h"
#include "tests/midi/midi_fixture.h"

namespace miditest {
namespace {

constexpr double kRate = platform::Machine::kFrameRate;
constexpr double kFirstInterrupt = 0.02;  // the player's first beat starts one interrupt after play_midi

// Headerless 16-bit stereo at the chip's rate.
std::vector<int16_t> read_raw(const std::string& path) {
  std::vector<int16_t> samples;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return samples;
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0) samples.insert(samples.end(), buf, buf + n);
  std::fclose(f);
  return samples;
}

double seconds_of(const std::vector<int16_t>& s) { return s.size() / 2 / kRate; }

// RMS of both channels between two times, in sample units.
double rms(const std::vector<int16_t>& s, double from, double to) {
  const size_t a = static_cast<size_t>(from * kRate) * 2;
  const size_t b = std::min(s.size(), static_cast<size_t>(to * kRate) * 2);
  if (b <= a) return 0;
  double sum = 0;
  for (size_t i = a; i < b; i++) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(b - a));
}

class MidiRender : public MidiTest {
 protected:
  // A one-second song: a quarter-second note, then silence until the end of
  // the second beat.
  std::string song() {
    return write_temp("song.mid", smf({Track().program(0, 0, 80).note_on(0, 0, 69).note_off(48, 0, 69).end(144)}));
  }

  std::vector<int16_t> render(app::Options opt) {
    const std::string out = write_temp("out.raw", {});
    opt.render = out;
    midi_ = load_midi(song().c_str());
    EXPECT_NE(midi_, nullptr);
    EXPECT_EQ(app::render_to_file(*playback::midi_render_source(midi_, app::render_passes(opt)), opt), 0);
    EXPECT_LT(midi_pos, 0) << "the render leaves the player stopped";
    return read_raw(out);
  }
};

TEST_F(MidiRender, PassesSecondsAndFadeSetTheLength) {
  struct Case {
    const char* name;
    std::optional<int> loops;
    std::optional<double> seconds;
    double fade;
    double length;  // seconds of music in the file (a fade leaves no release after it)
  };
  const Case cases[] = {
      {"one pass", std::nullopt, std::nullopt, 0.1, 1.0 + kFirstInterrupt},
      {"two passes", 2, std::nullopt, 0.1, 2 * (1.0 + kFirstInterrupt)},
      {"three passes", 3, std::nullopt, 0.1, 3 * (1.0 + kFirstInterrupt)},
      {"seconds", std::nullopt, 2.5, 0.1, 2.5},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start(chip::ChipKind::opl3));
    app::Options opt;
    opt.loops = c.loops;
    opt.seconds = c.seconds;
    opt.fade = c.fade;
    const auto s = render(opt);
    EXPECT_NEAR(seconds_of(s), c.length, 0.0005) << c.name;
    destroy_midi(midi_);
    midi_ = nullptr;
  }
}

TEST_F(MidiRender, DenseSongsKeepTheirTempo) {
  // Twenty beats of notes at 120 a minute are ten seconds however many notes
  // they hold and however long the interrupts' register writes take.
  struct Case {
    chip::ChipKind chip;
    int division;
    int notes_a_beat;
  };
  for (const Case& c :
       {Case{chip::ChipKind::opl2, 96, 1}, Case{chip::ChipKind::opl2, 96, 48}, Case{chip::ChipKind::opl2, 480, 96},
        Case{chip::ChipKind::opl3, 96, 48}, Case{chip::ChipKind::dual, 480, 48}}) {
    ASSERT_TRUE(start(c.chip));
    Track t;
    for (int i = 0; i < 20 * c.notes_a_beat; i++)
      t.note_on(i ? c.division / c.notes_a_beat : 0, 0, 48 + i % 24).note_off(0, 0, 48 + i % 24);
    t.end(c.division / c.notes_a_beat);
    midi_ = load_midi(write_temp("dense.mid", smf({t}, c.division)).c_str());
    ASSERT_NE(midi_, nullptr);
    app::Options opt;
    opt.render = write_temp("dense.raw", {});
    opt.fade = 0.01;
    ASSERT_EQ(app::render_to_file(*playback::midi_render_source(midi_, app::render_passes(opt)), opt), 0);
    EXPECT_NEAR(seconds_of(read_raw(*opt.render)), 10.0 + kFirstInterrupt, 0.002)
        << c.notes_a_beat << " notes a beat, " << c.division << " ticks a beat";
    destroy_midi(midi_);
    midi_ = nullptr;
  }
}

TEST_F(MidiRender, EveryPassStartsTheSongAgain) {
  ASSERT_TRUE(start(chip::ChipKind::opl3));
  app::Options opt;
  opt.loops = 2;
  opt.fade = 0.01;
  const auto s = render(opt);
  const double pass = 1.0 + kFirstInterrupt;
  const double note = rms(s, kFirstInterrupt + 0.05, kFirstInterrupt + 0.2);
  const double again = rms(s, pass + kFirstInterrupt + 0.05, pass + kFirstInterrupt + 0.2);
  const double between = rms(s, pass - 0.1, pass);
  EXPECT_GT(note, 100.0);
  EXPECT_GT(again, note / 2);  // (another voice, and the chip's tremolo at another phase)
  EXPECT_LT(between, note / 4);
}

TEST_F(MidiRender, WithoutAFadeTheReleaseIsRenderedUntilItDiesAway) {
  ASSERT_TRUE(start(chip::ChipKind::opl2));
  const auto s = render(app::Options{});
  EXPECT_GE(seconds_of(s), 1.0 + kFirstInterrupt);
  EXPECT_LT(seconds_of(s), 1.0 + kFirstInterrupt + 5.0);
  EXPECT_LT(rms(s, seconds_of(s) - 0.05, seconds_of(s)), 3.0);
}

TEST_F(MidiRender, PercussionModeIsOnFromTheStartWhenTheDrumsComeLate) {
  // The drum track's first event is two beats in: percussion mode must be on
  // before the first note, so that the melodic notes keep off voices 6-8.
  struct Case {
    uint32_t first_drum;  // ticks
    bool drums;
  };
  for (const Case& c : {Case{0, true}, Case{100, true}, Case{200, true}, Case{20000, true}, Case{0, false}}) {
    ASSERT_TRUE(start(chip::ChipKind::opl2));
    Track melody;
    for (int i = 0; i < 8; i++) melody.note_on(i ? 1 : 0, 0, 60 + i);
    std::vector<Track> tracks = {melody.note_off(200, 0, 60)};
    if (c.drums) tracks.push_back(Track().note_on(c.first_drum, 9, 38).note_off(10, 9, 38));
    midi_ = load_midi(write_temp("late.mid", smf(tracks)).c_str());
    ASSERT_NE(midi_, nullptr);
    app::Options opt;
    opt.render = write_temp("out.raw", {});
    opt.seconds = 0.5;
    opt.fade = 0.1;
    writes_.clear();
    recording_ = true;
    ASSERT_EQ(app::render_to_file(*playback::midi_render_source(midi_, app::render_passes(opt)), opt), 0);
    recording_ = false;
    int rhythm = -1;  // 0xBD at the first note
    bool noted = false;
    for (const Write& w : writes_) {
      const int low = w.reg & 0xFF;
      if (w.reg == 0xBD && !noted) rhythm = w.value;
      if (low >= 0xB0 && low <= 0xB8 && (w.value & 0x20)) noted = true;
      if (low >= 0xB6 && low <= 0xB8 && !(w.reg & 0x100) && (w.value & 0x20) && c.drums)
        ADD_FAILURE() << "a melodic note on rhythm channel " << (low - 0xB0) << ", first drum at " << c.first_drum;
    }
    EXPECT_EQ(rhythm, c.drums ? 0xE0 : 0xC0) << "first drum at " << c.first_drum;
    destroy_midi(midi_);
    midi_ = nullptr;
  }
}

// Energy of the left channel at one frequency (Goertzel) between two times.
double energy_at(const std::vector<int16_t>& s, double hz, double from, double to) {
  const size_t a = static_cast<size_t>(from * kRate), b = std::min(s.size() / 2, static_cast<size_t>(to * kRate));
  const double w = 2 * std::cos(2 * M_PI * hz / kRate);
  double s1 = 0, s2 = 0;
  for (size_t i = a; i < b; i++) {
    const double s0 = s[2 * i] + w * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - w * s1 * s2;
}

TEST_F(MidiRender, ANoteSoundsAtItsPitch) {
  // Of the semitones within a tritone of it, the note's own is the loudest
  // (a patch's overtones lie an octave or a fifth away, or further).
  struct Case {
    int program;
    int key;
  };
  for (const Case& c : {Case{0, 69}, Case{73, 60}, Case{19, 57}, Case{80, 76}}) {
    ASSERT_TRUE(start(chip::ChipKind::opl3));
    midi_ = load_midi(
        write_temp("note.mid", smf({Track().program(0, 0, c.program).note_on(0, 0, c.key).note_off(192, 0, c.key)}))
            .c_str());
    ASSERT_NE(midi_, nullptr);
    app::Options opt;
    opt.render = write_temp("note.raw", {});
    opt.fade = 0.01;
    ASSERT_EQ(app::render_to_file(*playback::midi_render_source(midi_, app::render_passes(opt)), opt), 0);
    const auto s = read_raw(*opt.render);
    const double hz = 440.0 * std::pow(2.0, (c.key - 69) / 12.0);
    int loudest = 0;
    double best = 0;
    for (int k = -6; k <= 6; k++) {
      const double e =
          energy_at(s, hz * std::pow(2.0, k / 12.0) * 0.995, 0.1, 0.9);  // the chip's table is a little flat
      if (e > best) best = e, loudest = k;
    }
    EXPECT_EQ(loudest, 0) << "program " << c.program << ", key " << c.key;
    destroy_midi(midi_);
    midi_ = nullptr;
  }
}

// ---- real files -------------------------------------------------------------------------------------

// General MIDI files from Debian's packages, when installed.
std::vector<std::string> real_songs() {
  std::vector<std::string> found;
  for (const char* path :
       {"/usr/share/games/openttd/baseset/openmsx/tttheme2.mid", "/usr/share/planetblupi/music/music004.mid"}) {
    if (std::filesystem::exists(path)) found.push_back(path);
  }
  return found;
}

TEST_F(MidiTest, RealSongsAreHeardWithTheirDrumsOnEveryCard) {
  const auto songs = real_songs();
  if (songs.empty()) GTEST_SKIP() << "no MIDI files from openttd-openmsx or planetblupi-music-midi installed";
  for (const std::string& path : songs) {
    for (chip::ChipKind chip : {chip::ChipKind::opl2, chip::ChipKind::opl3}) {
      ASSERT_TRUE(start(chip));
      midi_ = load_midi(path.c_str());
      ASSERT_NE(midi_, nullptr) << path;
      const std::string out = write_temp("real.raw", {});
      app::Options opt;
      opt.render = out;
      opt.seconds = 20;
      opt.fade = 1;
      writes_.clear();
      recording_ = true;
      ASSERT_EQ(app::render_to_file(*playback::midi_render_source(midi_, app::render_passes(opt)), opt), 0);
      recording_ = false;
      const auto s = read_raw(out);
      ASSERT_NEAR(seconds_of(s), 20.0, 0.01);
      // Music all the way through (one of the songs opens with two quiet seconds).
      int heard = 0;
      for (int sec = 0; sec < 20; sec++) heard += rms(s, sec, sec + 1) > 150.0;
      EXPECT_GE(heard, 17) << path << (chip == chip::ChipKind::opl2 ? " on an OPL2" : " on an OPL3");
      // The drums: rhythm mode on and drum keys struck.
      int hits = 0;
      int prev = 0;
      for (const Write& w : writes_) {
        if (w.reg != 0xBD) continue;
        EXPECT_EQ(w.value & 0xE0, 0xE0) << path;
        hits += __builtin_popcount(w.value & ~prev & 0x1F);
        prev = w.value;
      }
      EXPECT_GT(hits, 20) << path;
      destroy_midi(midi_);
      midi_ = nullptr;
    }
  }
}

}  // namespace
}  // namespace miditest
