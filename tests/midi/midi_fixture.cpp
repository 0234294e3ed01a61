/*
 * Plays songs through Allegro's MIDI player on a machine clock that the tests move by hand, and
 * keeps the register writes that result. The library is started once per process; a test then
 * calls start() for the card and its listener, play() for the song and run_seconds() to let time
 * pass. The listener ignores writes until play() sets recording_, which keeps the installation out
 * of writes_.
 */
#include "tests/midi/midi_fixture.h"

#include <iomanip>
#include <mutex>

#include "playback/midi_session.h"
#include "playback/sound_start.h"
#include "chip/opl.h"
#include "fm/fm_internal.h"
#include "platform/allegro_system.h"

namespace miditest {

namespace {
std::once_flag library_started;
}  // namespace

std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << "{0x" << std::hex << std::setw(3) << std::setfill('0') << w.reg << " <- 0x" << std::setw(2) << w.value
            << std::dec << " @" << w.frame << "}";
}

int operator_offset(int voice) { return chip::operator_register(0, voice, false); }
int channel_offset(int voice) { return chip::channel_register(0, voice); }

int voice_of_key_register(int reg) {
  const int low = reg & 0xFF;
  if (low < 0xB0 || low > 0xB8) return -1;
  // Register 0x1B2 is in the second set, so it gives 9 + 2 = voice 11.
  return (reg & 0x100 ? 9 : 0) + low - 0xB0;
}

void MidiTest::SetUp() {
  std::call_once(library_started, [] { ASSERT_TRUE(platform::start_library(false)) << allegro_error; });
}

void MidiTest::TearDown() {
  stop_midi();
  remove_sound();
  if (midi_) destroy_midi(midi_);
  midi_ = nullptr;
  auto& m = platform::machine();
  // The listener holds this fixture's address and the machine outlives the fixture, so it has to
  // go before the next test.
  m.clear_write_listeners();
  set_config_string("sound", "ibk_file", nullptr);
  set_config_string("sound", "ibk_drum_file", nullptr);
  fm::restore_builtin_banks();
}

bool MidiTest::start(chip::ChipKind chip) {
  stop_midi();
  remove_sound();
  auto& m = platform::machine();
  m.clear_write_listeners();
  platform::CardConfig card;
  card.chip = chip;
  // A single OPL2 is an AdLib: a Sound Blaster DSP of 3.00 or later beside an
  // OPL2-family chip would mark it as a pair of OPL2s.
  if (chip == chip::ChipKind::opl2) card.dsp_version = -1;
  m.configure(card);
  m.add_write_listener([this](uint16_t reg, uint8_t value, uint64_t frame) {
    if (recording_) writes_.push_back({reg, value, frame});
  });
  return playback::start_midi_sound();
}

void MidiTest::play(const std::vector<Track>& tracks, int division) {
  const std::string path = write_temp("song.mid", smf(tracks, division));
  midi_ = load_midi(path.c_str());
  ASSERT_NE(midi_, nullptr);
  // Emptied before play_midi, so that writes made while the song starts are kept.
  writes_.clear();
  recording_ = true;
  std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
  ASSERT_EQ(play_midi(midi_, FALSE), 0);
}

void MidiTest::run_seconds(double seconds) {
  platform::machine().advance(static_cast<size_t>(seconds * platform::Machine::kFrameRate));
}

}  // namespace miditest
