// The row sequencer: the timer callback. It counts ticks against the
// module's speed; on every cur_speed-th tick it reads one line of the current
// pattern, starts its notes, applies its effects and moves the position on
// through the order list.
//
// The order list. An entry below 128 is a pattern number; an entry with bit 7
// set is a jump marker to the order in its low seven bits. Playback goes
// through the entries in turn, the last one included. A marker is honoured
// wherever playback reaches it: with looping on, playback goes on at its
// target; with looping off, or a target outside the list, playback stops.
// After the last entry playback loops to order 0, or stops. A pattern number
// of 32 or more, and an empty order list, stop playback. Stopping closes the
// gate and keys off voices 0-8; the position stays at the entry where it
// stopped (the last entry at the end of the list).
#include <allegro.h>

#include <algorithm>

#include "player/dorivu_player.h"

std::atomic<unsigned> player::passes{0};
void (*player::pass_hook)(void) = nullptr;

namespace {

constexpr uint8_t kNoBreak = 255;
constexpr uint8_t kJumpMarker = 0x80;

enum : uint8_t {
  kPatternBreak = 13,
  kSetSpeed = 15,
};
enum : uint8_t {
  kNoteKeyOnAgain = 15,  // sounds the channel again at its current pitch
  kNoteLast = 12,
};
constexpr uint8_t kBreakLineMax = 63;
constexpr uint8_t kSpeedMax = 31;

// Re-entry guard of the callback and the ticks that arrived meanwhile.
bool in_handler = false;
unsigned deferred_ticks = 0;

void pass_ended() {
  player::passes.fetch_add(1, std::memory_order_relaxed);
  if (player::pass_hook) player::pass_hook();
}

// Playback ends: the gate closes and voices 0-8 are keyed off.
void end_of_song() {
  player::share(dorivu_flags.music_is_playing, uint8_t{0});
  for (int v = 0; v < module::kChannels; ++v) midi_driver->key_off(v);
  pass_ended();
}

// Moves cur_order onto an entry that names a playable pattern, following the
// end of the list and jump markers. False: playback must stop here.
bool settle_order(DORIVU* m) {
  if (m->num_orders == 0) return false;
  bool looped = false;
  // Each step either plays or moves to another entry; a list of markers that
  // only lead to markers ends after visiting each entry once.
  for (int steps = 0; steps <= m->num_orders; ++steps) {
    if (m->cur_order >= m->num_orders) {
      if (dorivu_flags.DORIVU_Loop != 1) {
        player::share(m->cur_order, static_cast<uint8_t>(m->num_orders - 1));
        return false;
      }
      player::share(m->cur_order, uint8_t{0});
      looped = true;
      continue;
    }
    const uint8_t v = m->Order[m->cur_order].play_pattern;
    if (!(v & kJumpMarker)) {
      if (v >= module::kPatterns) return false;
      if (looped) pass_ended();
      return true;
    }
    const uint8_t target = v & ~kJumpMarker;
    if (dorivu_flags.DORIVU_Loop != 1 || target >= m->num_orders) return false;
    if (target <= m->cur_order) looped = true;
    player::share(m->cur_order, target);
  }
  return false;
}

void play_tick() {
  if (dorivu_flags.music_is_playing != 1) return;
  DORIVU* m = DORIVU_Music;

  ++dorivu_flags.speed_counter;
  if (dorivu_flags.speed_counter < m->cur_speed) return;
  dorivu_flags.speed_counter = 0;

  if (!settle_order(m)) {
    end_of_song();
    return;
  }
  player::share(m->cur_pattern, m->Order[m->cur_order].play_pattern);

  uint8_t jumped = kNoBreak;
  for (int i = 0; i < module::kChannels; ++i) {
    uint8_t play_note, play_octave, use_inst, e_cmd, e_val = 0;
    dorivu_get_values(m, m->cur_pattern, m->cur_line, i, &play_note, &play_octave, &use_inst, &e_cmd, &e_val);

    if (e_cmd == kPatternBreak && e_val <= kBreakLineMax) {
      jumped = e_val;  // a later channel's break replaces an earlier one's
    } else if (e_cmd == kSetSpeed && e_val >= 1 && e_val <= kSpeedMax) {
      player::share(m->cur_speed, e_val);  // counts from the next line on
    } else if (e_cmd != player::kNoEffect) {
      rad_effects[i].command = e_cmd;
      rad_effects[i].value = e_val;
    }

    if (play_note == kNoteKeyOnAgain) {
      dorivu_keyon(i, adl_channels[i].freq, adl_channels[i].octave);
    } else if (play_note >= 1 && play_note <= kNoteLast) {
      player::share(adl_channels[i].vol, int32_t{64});
      dorivu_play_inst(m, i, use_inst, play_note - 1, play_octave);
    }
  }

  if (dorivu_flags.use_effects == 1) dorivu_apply_channels();

  player::share(m->cur_line, static_cast<uint8_t>(m->cur_line + 1));
  if (m->cur_line < module::kLines && jumped == kNoBreak) return;
  player::share(m->cur_line, jumped != kNoBreak ? jumped : uint8_t{0});
  player::share(m->cur_order, static_cast<uint8_t>(m->cur_order + 1));
  if (!settle_order(m)) end_of_song();
}

}  // namespace

void dorivu_get_values(DORIVU* r, int pattern, int cur_line, int ch, uint8_t* note_num, uint8_t* octave, uint8_t* inst,
                       uint8_t* e_cmd, uint8_t* e_val) {
  *e_cmd = player::kNoEffect;
  const DORIVUNote& cell =
      r->Pat[static_cast<uint8_t>(pattern)].channel[static_cast<uint8_t>(ch)].line[static_cast<uint8_t>(cur_line)];
  if (cell.is_used != 1) {
    *note_num = 0;
    *octave = 0;
    *inst = 0;
    return;
  }
  const uint8_t note = cell.note[0] & 0x0F;
  uint8_t oct = 0;
  uint8_t instrument = 0;
  if (note != 0) {
    if (note <= kNoteLast) oct = (cell.note[0] & 0x7F) >> 4;
    // The file's own instrument number (its fifth bit is bit 7 of note[0]).
    instrument = module::cell_inst(r, cell);
  }
  if (cell.note[1] & 0x0F) {
    *e_cmd = cell.note[1] & 0x0F;
    *e_val = cell.effect & 0x7F;
  }
  *note_num = note;
  *octave = oct;
  *inst = instrument;
}

void dorivu_music_handler(void) {
  // A tick that arrives while the callback runs (a callee that waited on the
  // clock) is played right after this one, never inside it.
  if (in_handler) {
    ++deferred_ticks;
    return;
  }
  in_handler = true;
  play_tick();
  while (deferred_ticks > 0) {
    --deferred_ticks;
    play_tick();
  }
  in_handler = false;
}

void dorivu_music_handler_end(void) {}

long player::pass_ms(const DORIVU* music) {
  if (!music) return 0;
  // The sequencer's position alone, from the first order with looping on:
  // the same steps as play_tick and settle_order, without notes or chip.
  uint8_t order = 0, line = 0, speed = music->initial_speed, counter = 0;
  const int num_orders = music->num_orders;
  // Moves `order` onto a playable entry; false: playback stops. *looped:
  // the move went back to the list's start or to an earlier entry.
  const auto settle = [&](bool* looped) {
    if (num_orders == 0) return false;
    for (int steps = 0; steps <= num_orders; ++steps) {
      if (order >= num_orders) {
        order = 0;
        *looped = true;
        continue;
      }
      const uint8_t v = music->Order[order].play_pattern;
      if (!(v & kJumpMarker)) return v < module::kPatterns;
      const uint8_t target = v & ~kJumpMarker;
      if (target >= num_orders) return false;
      if (target <= order) *looped = true;
      order = target;
    }
    return false;
  };
  const long period = music->slow_timer ? player::kPeriodSlow : player::kPeriodNormal;
  const auto ms = [&](uint64_t ticks) {
    return static_cast<long>(ticks * static_cast<uint64_t>(period) * 1000 / static_cast<uint64_t>(chip::kPcTimerClock));
  };
  // Every line moves the order list on or ends the pass within 64 lines of
  // each order, so a pass ends within this many ticks.
  const uint64_t most = (static_cast<uint64_t>(num_orders) + 1) * module::kLines * (kSpeedMax + 1) + 1;
  for (uint64_t tick = 1; tick <= most; ++tick) {
    if (++counter < speed) continue;
    counter = 0;
    bool looped = false;
    if (!settle(&looped)) return ms(tick);
    const bool ended_before = looped;  // (only where the list starts with a marker back)
    const uint8_t pattern = music->Order[order].play_pattern;
    uint8_t jumped = kNoBreak;
    for (int ch = 0; ch < module::kChannels; ++ch) {
      const DORIVUNote& cell = music->Pat[pattern].channel[ch].line[line];
      if (cell.is_used != 1 || !(cell.note[1] & 0x0F)) continue;
      const uint8_t cmd = cell.note[1] & 0x0F, value = cell.effect & 0x7F;
      if (cmd == kPatternBreak && value <= kBreakLineMax)
        jumped = value;
      else if (cmd == kSetSpeed && value >= 1 && value <= kSpeedMax)
        speed = value;
    }
    if (ended_before) return ms(tick + std::max<uint8_t>(speed, 1));
    ++line;
    if (line < module::kLines && jumped == kNoBreak) continue;
    line = jumped != kNoBreak ? jumped : 0;
    ++order;
    looped = false;
    if (!settle(&looped)) return ms(tick);
    // The pass ends where the next line would play.
    if (looped) return ms(tick + std::max<uint8_t>(speed, 1));
  }
  return ms(most);
}
