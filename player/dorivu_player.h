// The playback engine: plays a loaded DORIVU module on the FM chip's nine
// melodic channels from a periodic timer callback.
//
//   control     dorivu_init, dorivu_play, dorivu_stop, dorivu_resume, and the
//               player's flag block dorivu_flags        (player/control.cpp)
//   sequencer   dorivu_music_handler, the timer callback: counts ticks, reads
//               one pattern line per cur_speed ticks, walks the order list
//                                                        (player/sequencer.cpp)
//   channels    dorivu_play_inst, dorivu_keyon: instruments and notes to the
//               chip; adl_channels, note_freq             (player/channels.cpp)
//   effects     dorivu_apply_channels, dorivu_reset_channels: the pending
//               per-line effects of rad_effects           (player/effects.cpp)
//
// Every register write goes through fm_write; a channel is keyed off and its
// volume set through the installed MIDI driver (midi_driver->key_off and
// ->set_volume, the FM driver midi_adlib in this program).
//
// The player's public calls, records and tables are global; the player's own
// helpers (its timer periods, pass counting, the shared-field access) are in
// namespace player.
//
// Time and locking. dorivu_play registers the callback with the machine's
// timer (machine_install_int_ex), which calls it between two chip frames with
// the machine lock held, every 23863 or 62799 ticks of the 1.193181 MHz
// clock. dorivu_init, dorivu_play, dorivu_stop and dorivu_resume take the
// same lock, so each callback run is atomic against them. The frame loop reads
// adl_channels and the module's position bytes without the lock; a frame may
// show values from two ticks.
#pragma once

#include <atomic>
#include <cstdint>

#include "chip/opl.h"
#include "module/dorivu.h"

// ---- control --------------------------------------------------------------------------------

// The player's flag block. Each field holds 0 or 1 (speed_counter: ticks).
struct DORIVUFlags {
  uint8_t DORIVU_Loop;               // 1: at the end of the order list, loop; 0: stop there
  uint8_t DORIVU_Handler_installed;  // 1 while dorivu_music_handler is registered with the timer
  uint8_t music_is_playing;          // the gate: 1 each tick advances the music, 0 ticks are ignored
  uint8_t speed_counter;             // ticks since the last line was played
  uint8_t use_volume;                // 1: set volume (command 12) also reaches the FM driver
  uint8_t use_effects;               // 1: pending effects are applied after each line
};
extern DORIVUFlags dorivu_flags;

// The module the callback plays. Not owned: the caller frees it only after
// the callback can no longer run.
extern DORIVU* DORIVU_Music;

namespace player {

// Timer periods in ticks of the 1.193181 MHz clock.
constexpr long kPeriodNormal = chip::kPlayerPeriodNormal;  // 50.001 Hz
constexpr long kPeriodSlow = chip::kPlayerPeriodSlow;      // 19.000 Hz, for modules with slow_timer set

// The effect command dorivu_get_values gives a cell without an effect.
constexpr uint8_t kNoEffect = 255;

}  // namespace player

// 0 ready; -1 the installed MIDI driver cannot play modules (none, the MPU-401
// or the sample-based driver, or fewer than nine voices).
int dorivu_init(void);
// Plays `music` from its stored position. loop 1: loop at the end of the order
// list; 0: stop there; any other value keeps the current choice.
// 0 playing; -1 `music` is null (the callback is then unregistered).
int dorivu_play(DORIVU* music, int loop);
// Closes the gate and keys off voices 0-8. 0 stopped; -1 nothing was playing.
int dorivu_stop(void);
// Opens the gate again; nothing is keyed on. 0 resumed; -1 no module or already playing.
int dorivu_resume(void);

// ---- sequencer ------------------------------------------------------------------------------

// The timer callback. Never re-entered: a tick that arrives while it runs is
// deferred and played right after, back to back.
void dorivu_music_handler(void);
// Empty; marks the end of the callback's code.
void dorivu_music_handler_end(void);

// The length of one pass through `music` in milliseconds, as a render of one
// pass measures it (before the notes' release): from its first order to
// where the order list loops (the tick that would play the next pass's
// first line) or where playback stops. Found by stepping the sequencer's
// position through the lines, their speed changes and pattern breaks,
// without playing a note: it takes well under a millisecond.
namespace player {
long pass_ms(const DORIVU* music);
}  // namespace player

// Decodes one cell. e_cmd is 255 (player::kNoEffect) when the cell has no effect (e_val is then
// not written). inst is an index into r->Inst, or module::kNoInst when the
// cell's instrument number names no instrument of the file.
void dorivu_get_values(DORIVU* r, int pattern, int cur_line, int ch, uint8_t* note_num, uint8_t* octave, uint8_t* inst,
                       uint8_t* e_cmd, uint8_t* e_val);

// Song passes, for callers that play a module a set number of times (a
// render with --loops). A pass ends each time the order list loops (playback
// goes from the end of the list back to order 0, or a jump marker sends it to
// its own or an earlier entry) and each time playback stops at the end.
// Counted by the callback, with the machine lock held; never reset by the
// player (compare against a value read before dorivu_play).
namespace player {
extern std::atomic<unsigned> passes;
// Called by the callback right after player::passes has grown, with the
// machine lock held (e.g. to note machine().frames()). Null: no call.
extern void (*pass_hook)(void);
}  // namespace player

// The display reads adl_channels' vol and freq and the module's position
// bytes (cur_order, cur_pattern, cur_line, cur_speed), and a session the
// gate (dorivu_flags.music_is_playing, closed by the song's own end), with
// relaxed atomic loads while the callback runs; the callback writes them with relaxed atomic
// stores, through player::share, so that a read never meets a plain store.
// (Its own reads of them stay plain: only this thread writes them.) The
// readers on other threads read them through player::shared.
namespace player {
template <typename T>
inline void share(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
inline T shared(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
}  // namespace player

// ---- channels -------------------------------------------------------------------------------

// The output state of one channel.
struct ADLChannels {
  int32_t note;    // F-number of the last note started
  int32_t octave;  // its block, 0-7
  int32_t freq;    // current F-number, moved by pitch slides (363-686)
  int32_t vol;     // channel volume 0-64; every new note starts at 64
};
extern ADLChannels adl_channels[module::kChannels];

// F-numbers of notes 1 (C sharp) to 12 (the C above), indexed by note - 1.
extern const int32_t note_freq[12];

// Loads instrument index n of r into chip channel `voice` and starts note
// index `freq` (0-11) in block `octave`. An index that names no record of
// r->Inst loads nothing: the note is keyed off and on again at its pitch with
// whatever instrument the channel holds.
void dorivu_play_inst(DORIVU* r, int voice, int n, int freq, int octave);
// Writes F-number and block with the key-on bit set (0xA0+voice, 0xB0+voice).
void dorivu_keyon(int voice, int freq, int octave);

// ---- effects --------------------------------------------------------------------------------

// The pending effect of one channel.
struct RADEffect_List {
  uint8_t command;  // 1-15 waiting to be applied; 255 none
  uint8_t value;    // its parameter, 0-127
  uint8_t speed;    // 255 after dorivu_reset_channels; otherwise unused
};
extern RADEffect_List rad_effects[module::kChannels];

// note 0, vol 64, freq 0 and no pending effect on every channel.
void dorivu_reset_channels(void);
// Carries out each channel's pending effect once and clears it.
void dorivu_apply_channels(void);
