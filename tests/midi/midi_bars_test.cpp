// The MIDI song's picture: each voice's state read back from the register
// writes, and the bars drawn from it.
#include <allegro.h>

#include <vector>

#include "playback/voice_bars.h"
#include "screen/visualiser.h"
#include "tests/midi/midi_fixture.h"

namespace miditest {
namespace {

struct RegWrite {
  int reg;
  int value;
};

TEST(MidiVoiceRegisters, EachVoiceIsReadFromItsRegisters) {
  struct Case {
    const char* name;
    std::vector<RegWrite> writes;
    int voice;
    bool keyed;
    int level;
    int pitch_x;  // three columns a semitone from key 12
  };
  const std::vector<Case> cases = {
      {"key 60 loudest", {{0xA0, 0x57}, {0xB0, 0x31}, {0x43, 0x00}}, 0, true, 64, 144},
      {"key-scale bits are no loudness", {{0xA0, 0x57}, {0xB0, 0x31}, {0x43, 0xC0}}, 0, true, 64, 144},
      {"key 69 on voice 5", {{0xA5, 0x41}, {0xB5, 0x32}, {0x4D, 0x0A}}, 5, true, 54, 171},
      {"second bank: voice 9, key 48 nearly silent", {{0x1A0, 0x57}, {0x1B0, 0x2D}, {0x143, 0x3F}}, 9, true, 1, 108},
      {"released", {{0xA0, 0x57}, {0xB0, 0x31}, {0x43, 0x00}, {0xB0, 0x11}}, 0, false, 0, 144},
      {"never played", {}, 3, false, 0, 0},
      {"bass drum in rhythm mode", {{0x53, 0x09}, {0xBD, 0x30}}, 6, true, 55, 0},
      {"hi-hat on channel 7", {{0x51, 0x10}, {0x54, 0x3F}, {0xBD, 0x21}}, 7, true, 48, 0},
      {"snare and hi-hat: the louder", {{0x51, 0x10}, {0x54, 0x04}, {0xBD, 0x29}}, 7, true, 60, 0},
      {"rhythm mode, no drum keyed", {{0x53, 0x09}, {0xBD, 0xE0}}, 6, false, 0, 0},
      {"rhythm mode off: channel 6 is melodic",
       {{0xBD, 0xC0}, {0xA6, 0x57}, {0xB6, 0x31}, {0x53, 0x00}},
       6,
       true,
       64,
       144},
  };
  for (const Case& c : cases) {
    playback::VoiceRegisters regs;
    for (const RegWrite& w : c.writes) regs.write(static_cast<uint16_t>(w.reg), static_cast<uint8_t>(w.value));
    const playback::MidiVoice v = regs.voice(c.voice);
    EXPECT_EQ(v.keyed, c.keyed) << c.name;
    EXPECT_EQ(v.level, c.level) << c.name;
    EXPECT_EQ(v.pitch_x, c.pitch_x) << c.name;
  }
}

TEST(MidiVoiceRegisters, NotesAndDrumHitsAreCounted) {
  playback::VoiceRegisters regs;
  regs.write(0xB0, 0x31);
  regs.write(0xB0, 0x31);  // a new pitch on the sounding voice counts too
  regs.write(0xB0, 0x11);
  regs.write(0x1B2, 0x31);
  EXPECT_EQ(regs.voice(0).starts, 2u);
  EXPECT_EQ(regs.voice(11).starts, 1u);
  // Drums: a key bit that goes from clear to set is a hit.
  for (int v : {0xE0, 0xF0, 0xE0, 0xF0, 0xF8, 0xF8}) regs.write(0xBD, static_cast<uint8_t>(v));
  EXPECT_EQ(regs.voice(6).starts, 2u);  // bass drum
  EXPECT_EQ(regs.voice(7).starts, 1u);  // snare
  EXPECT_EQ(regs.voice(8).starts, 0u);
}

class MidiBars : public MidiTest {};

TEST_F(MidiBars, AStruckNoteLiftsItsVolumeBarAndRestartsItsFrequencyBar) {
  set_color_depth(8);
  BITMAP* b = create_bitmap(320, 200);
  ASSERT_NE(b, nullptr);
  playback::VoiceBars bars;
  struct Layout {
    int voices;
    int voice;
    int freq_row;  // the voice's first row in each area
    int vol_row;
  };
  for (const Layout& l : {Layout{9, 8, 48, 70 + 48}, Layout{18, 17, 68, 80 + 68}}) {
    bars.reset();
    playback::PlaybackPosition pos;
    pos.midi = true;
    pos.voices = l.voices;
    pos.card = "OPL3";
    std::vector<playback::MidiVoice> voices(l.voices);
    for (auto& v : voices) v.level = 64;  // the bars start at 64: nothing moves
    voices[l.voice] = {true, 40, 150, 1};
    clear_bitmap(b);
    window::draw_midi_frame(b, bars.step(voices.data(), pos.voices, 320), pos, 320);
    // Frequency: the red bar up to the marker at column 150.
    EXPECT_EQ(getpixel(b, 149, l.freq_row), window::kRedLast) << l.voices;
    EXPECT_EQ(getpixel(b, 0, l.freq_row), window::kRedFirst) << l.voices;
    const int marker = l.voices == 9 ? 6 : 4;  // as high as the band
    EXPECT_EQ(getpixel(b, 150, l.freq_row), window::kRedLast) << l.voices;
    EXPECT_EQ(getpixel(b, 150 + marker - 1, l.freq_row), window::kRedLast - 2 * (marker - 1)) << l.voices;
    // Volume: the bar was at 64 and glides toward 40.
    EXPECT_EQ(getpixel(b, 64, l.vol_row), 63) << l.voices;

    // Released and down to 0: the bar glides one column a frame; struck again
    // at 50, it jumps to 50 at once.
    voices[l.voice] = {false, 0, 150, 1};
    for (int f = 0; f < 40; f++) window::draw_midi_frame(b, bars.step(voices.data(), pos.voices, 320), pos, 320);
    clear_bitmap(b);
    window::draw_midi_frame(b, bars.step(voices.data(), pos.voices, 320), pos, 320);
    EXPECT_EQ(getpixel(b, 23, l.vol_row), 23) << l.voices;
    EXPECT_EQ(getpixel(b, 24, l.vol_row), 0) << l.voices;
    EXPECT_EQ(getpixel(b, 108, l.freq_row), window::kRedLast) << "the frequency bar shrinks a column a frame";
    EXPECT_EQ(getpixel(b, 109, l.freq_row), 0);
    voices[l.voice] = {true, 50, 90, 2};
    clear_bitmap(b);
    window::draw_midi_frame(b, bars.step(voices.data(), pos.voices, 320), pos, 320);
    EXPECT_EQ(getpixel(b, 50, l.vol_row), 50) << l.voices;
    EXPECT_EQ(getpixel(b, 89, l.freq_row), window::kRedLast) << l.voices;
    EXPECT_EQ(getpixel(b, 90, l.freq_row), window::kRedLast) << "the marker";
    EXPECT_EQ(getpixel(b, 100, l.freq_row), 0);
  }
  destroy_bitmap(b);
}

}  // namespace
}  // namespace miditest
