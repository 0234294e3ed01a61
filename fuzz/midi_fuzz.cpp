// libFuzzer target: a MIDI file through the program's whole path. The
// program's reader and its repairs; the clean song it writes must read again
// unchanged and without a repair; the song written from it for the library
// must read without a repair and keep the file's beats, and the library's
// load_midi must accept it; then the library's player plays it on the FM
// driver (an OPL3 card, all 18 voices) for up to a few thousand of its
// interrupts: once through, or looping as in the window (inputs of an odd
// length).
#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "midi/library_song.h"
#include "playback/midi_session.h"
#include "playback/sound_start.h"
#include "midi/smf_reader.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kMaxInterrupts = 3000;
constexpr size_t kMaxFrames = 2 * platform::Machine::kFrameRate;  // two seconds of the song at most
constexpr size_t kStep = platform::Machine::kFrameRate / 100;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!platform::start_library(false)) std::abort();
  platform::CardConfig card;
  card.chip = chip::ChipKind::opl3;
  platform::machine().configure(card);
  if (!playback::start_midi_sound()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > midi::kMaxFileBytes) return 0;
  midi::Song song;
  if (!midi::read_song(data, size, &song, nullptr)) return 0;
  const std::vector<uint8_t> clean = midi::write_song(song);

  // The clean song is a fixed point of the reader.
  midi::Song again;
  if (!midi::read_song(clean.data(), clean.size(), &again, nullptr)) std::abort();
  if (!again.fixes.empty() || again.tracks != song.tracks || again.division != song.division) std::abort();

  // The song written for the library's player, as the program plays it:
  // clean too (but for its tempos, the library's own milliseconds, which
  // may be slower than a file's tempo may be), its beats the file's (its
  // division and its end a whole number of times the file's).
  const midi::Song timed = midi::song_for_library(song);
  const std::vector<uint8_t> played = midi::write_song(timed);
  midi::Song library;
  if (!midi::read_song(played.data(), played.size(), &library, nullptr)) std::abort();
  for (const midi::Fix& fix : library.fixes)
    if (fix.what != midi::Repair::slow_tempo) std::abort();
  if (library.division % song.division != 0 ||
      library.summary.end_tick != song.summary.end_tick * static_cast<uint64_t>(library.division / song.division))
    std::abort();

  MIDI* midi = midi::load_library_song(played);
  if (!midi) std::abort();
  platform::Machine& machine = platform::machine();
  {
    std::lock_guard<platform::MachineMutex> lock(machine.mutex());
    if (!playback::start_midi_song(midi, size % 2 ? TRUE : FALSE)) std::abort();
  }
  const uint64_t runs = machine.timer_runs();
  for (size_t frames = 0; frames < kMaxFrames && midi_pos >= 0 && machine.timer_runs() - runs < kMaxInterrupts;
       frames += kStep)
    machine.advance(kStep);
  {
    std::lock_guard<platform::MachineMutex> lock(machine.mutex());
    stop_midi();
  }
  destroy_midi(midi);
  return 0;
}
