// The FM driver's percussion mode: the chip's rhythm mode, with the five
// drums on channels 6-8 (chip/opl.h), one slot per drum.
#include "fm/fm_driver.h"
// The library's internal headers, after allegro.h.
#include <allegro/internal/aintern.h>

namespace {

using namespace chip;

// One drum of rhythm mode: its channel, which of the channel's operators it
// sounds on, and what was last written there (so a repeated hit writes only
// its key).
struct DrumSlot {
  int channel;
  bool op1, op2;  // modulator, carrier
  const FM_INSTRUMENT* cached_inst1;
  const FM_INSTRUMENT* cached_inst2;
  int cached_vol1;
  int cached_vol2;
  long cached_time;
};

// Bass drum, snare, tom-tom, top cymbal, hi-hat.
DrumSlot drum_slots[fm::kDrumSlots] = {
    {6, true, true, nullptr, nullptr, 0, 0, 0},  {7, false, true, nullptr, nullptr, 0, 0, 0},
    {8, true, false, nullptr, nullptr, 0, 0, 0}, {8, false, true, nullptr, nullptr, 0, 0, 0},
    {7, true, false, nullptr, nullptr, 0, 0, 0},
};

int fm_drum_mode = FALSE;
unsigned char fm_drum_mask = fm::kRhythmDeep;  // what 0xBD holds

void clear_drum_caches(void) {
  for (DrumSlot& slot : drum_slots) {
    slot.cached_inst1 = nullptr;
    slot.cached_inst2 = nullptr;
    slot.cached_vol1 = -1;
    slot.cached_vol2 = -1;
    slot.cached_time = 0;
  }
}

void fm_set_drum_mode(int usedrums) {
  std::lock_guard<platform::MachineMutex> lock(fm::machine_lock());
  fm_drum_mode = usedrums;
  fm_drum_mask = usedrums ? (fm::kRhythmDeep | kRhythmOn) : fm::kRhythmDeep;
  midi_adlib.xmin = usedrums ? fm::kRhythmFirstVoice : -1;
  midi_adlib.xmax = usedrums ? fm::kRhythmLastVoice : -1;
  for (int ch = fm::kRhythmFirstVoice; ch <= fm::kRhythmLastVoice; ch++)
    fm_write(kFeedback + ch, midi_card == fm::kIdOpl3 ? kOutputBoth : 0);
  fm_write(kRhythm, fm_drum_mask);
}

int drum_slot(unsigned char type) {
  switch (type) {
    case kBassDrum:
      return 0;
    case kSnare:
      return 1;
    case kTomTom:
      return 2;
    case kCymbal:
      return 3;
    default:
      return 4;  // the hi-hat, and any patch without a drum bit
  }
}

}  // namespace

void fm::reset_drums(void) {
  clear_drum_caches();
  fm_drum_mode = FALSE;
  fm_drum_mask = fm::kRhythmDeep;
}

void fm_hit_drum(int inst, int vol) {
  const FM_INSTRUMENT* drum = &fm_drum[inst];
  if (!fm_drum_mode) fm_set_drum_mode(TRUE);

  const int d = drum_slot(drum->type);
  DrumSlot& slot = drum_slots[d];
  if (slot.cached_time == _midi_tick) return;  // this slot already played in this tick
  slot.cached_time = _midi_tick;

  fm_drum_mask &= ~drum->type;
  fm_write(kRhythm, fm_drum_mask);

  vol = vol * 3 / 4;
  const int o = kChannelOperator[slot.channel];
  const unsigned char level = static_cast<unsigned char>(kLevelSilent - fm_vol_table[vol] * 63 / 128);

  if (slot.op1) {
    if (slot.cached_inst1 != drum) {
      slot.cached_inst1 = drum;
      fm_write(kOpCharacter + o, drum->characteristic1);
      fm_write(kOpAttackDecay + o, drum->attackdecay1);
      fm_write(kOpSustainRelease + o, drum->sustainrelease1);
      fm_write(kOpWave + o, drum->wave1);
    }
    if (slot.cached_vol1 != vol) {
      slot.cached_vol1 = vol;
      fm_write(kOpLevel + o, level);
    }
  }
  if (slot.op2) {
    if (slot.cached_inst2 != drum) {
      slot.cached_inst2 = drum;
      fm_write(kOpCharacter + kCarrier + o, drum->characteristic2);
      fm_write(kOpAttackDecay + kCarrier + o, drum->attackdecay2);
      fm_write(kOpSustainRelease + kCarrier + o, drum->sustainrelease2);
      fm_write(kOpWave + kCarrier + o, drum->wave2);
    }
    if (slot.cached_vol2 != vol) {
      slot.cached_vol2 = vol;
      fm_write(kOpLevel + kCarrier + o, level);
    }
  }

  const int ch = slot.channel;
  fm_write(kFnumLow + ch, drum->freq);
  fm_write(kKeyBlock + ch, drum->key & kBlockFnumMask);

  fm_drum_mask |= drum->type;
  fm_write(kRhythm, fm_drum_mask);
}

int fm_load_patches(AL_CONST char* patches, AL_CONST char* drums) {
  (void)patches;
  std::lock_guard<platform::MachineMutex> lock(fm::machine_lock());
  for (int v = fm::kRhythmFirstVoice; v <= fm::kRhythmLastVoice; v++) {
    fm::clear_voice(v);
    fm_write(kOpLevel + fm::first_operator(v), kLevelSilent);
    fm_write(kOpLevel + kCarrier + fm::first_operator(v), kLevelSilent);
  }
  clear_drum_caches();

  int usedrums = FALSE;
  for (int i = 0; drums && i < 128; i++) {
    if (drums[i]) {
      usedrums = TRUE;
      break;
    }
  }
  fm_set_drum_mode(usedrums);
  return 0;
}
