// The FM driver's voices: one record per voice (fm_driver.h), the chip reset,
// patches, notes, volume and pitch, and the module player's hooks.
//
// A voice's operator 1 (modulator) is at its first operator's registers, its
// operator 2 (carrier) three above (chip/opl.h).
#include "fm/fm_driver.h"
// The library's internal headers, after allegro.h.
#include <allegro/internal/aintern.h>

namespace {

using namespace chip;

constexpr int kOplxLeftLastVoice = 5;     // two OPL2s: the first chip's melodic voices 0-5
constexpr int kPanRight = 64;             // MIDI pans from here up go to the second chip
constexpr int kPanCentreFirst = 48;       // OPL3 outputs: left below, both from here,
constexpr int kPanRightFirst = 80;        // right from here
constexpr int kPlayerVolumeMax = 64;      // the module player's volumes are 0-64
constexpr int kLowestKey = kKeyOfBlock1;  // key 24 starts block 1
constexpr int kHighestKey = 107;          // the top of block 7
constexpr int kBendSteps = 4096;

void fm_apply_patch(int voice, const FM_INSTRUMENT* inst) {
  fm::Voice& fv = fm::voices[voice];
  const int o = fm::first_operator(voice);
  fv.keyscale = inst->level2 & kKeyScaleMask;
  fv.level = kLevelSilent - (inst->level2 & kLevelMask);
  fv.feedback = inst->feedback;
  fv.player = false;

  fm_write(kOpCharacter + o, inst->characteristic1);
  fm_write(kOpCharacter + kCarrier + o, inst->characteristic2);
  fm_write(kOpAttackDecay + o, inst->attackdecay1);
  fm_write(kOpAttackDecay + kCarrier + o, inst->attackdecay2);
  fm_write(kOpSustainRelease + o, inst->sustainrelease1);
  fm_write(kOpSustainRelease + kCarrier + o, inst->sustainrelease2);
  fm_write(kOpWave + o, inst->wave1);
  fm_write(kOpWave + kCarrier + o, inst->wave2);

  if (!(inst->feedback & kConnection)) fm_write(kOpLevel + o, inst->level1);
  if (midi_card != fm::kIdOpl3) fm_write(kFeedback + fm::channel(voice), inst->feedback);
}

// A player voice: its instrument's own levels scaled by vol 0-64, carrier first.
void set_player_volume(int voice, int vol) {
  const fm::Voice& fv = fm::voices[voice];
  const int o = fm::first_operator(voice);
  vol = fm::clamp(vol, 0, kPlayerVolumeMax);
  auto scaled = [vol](unsigned char level) {
    const int tl = level & kLevelMask;
    return static_cast<unsigned char>((level & kKeyScaleMask) |
                                      (kLevelSilent - (kLevelSilent - tl) * vol / kPlayerVolumeMax));
  };
  fm_write(kOpLevel + kCarrier + o, scaled(fv.player_car_level));
  if (fv.feedback & kConnection) fm_write(kOpLevel + o, scaled(fv.player_mod_level));
}

}  // namespace

fm::Voice fm::voices[fm::kVoices];

// Volume 0-127 to loudness 0-127: the integer square root of 128 * i.
const int fm_vol_table[128] = {
    0,   11,  16,  19,  22,  25,  27,  29,  32,  33,  35,  37,  39,  40,  42,  43,  45,  46,  48,  49,  50,  51,
    53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  64,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,
    75,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  83,  84,  85,  86,  86,  87,  88,  89,  89,  90,  91,
    91,  92,  93,  93,  94,  95,  96,  96,  97,  97,  98,  99,  99,  100, 101, 101, 102, 103, 103, 104, 104, 105,
    106, 106, 107, 107, 108, 109, 109, 110, 110, 111, 112, 112, 113, 113, 114, 114, 115, 115, 116, 117, 117, 118,
    118, 119, 119, 120, 120, 121, 121, 122, 122, 123, 123, 124, 124, 125, 125, 126, 126, 127,
};

void fm::clear_voice(int voice) {
  fm::Voice& fv = fm::voices[voice];
  fv.key = 0;
  fv.keyscale = 0;
  fv.feedback = 0;
  fv.level = 0;
  fv.patch = -1;
  fv.player = false;
}

void fm_reset(int enable) {
  std::lock_guard<platform::MachineMutex> lock(fm::machine_lock());

  for (int reg = kLastRegister; reg > 0; reg--) fm_write(reg, 0);

  if (midi_card == fm::kIdOpl3) {
    fm_delay_1 = 1;
    fm_delay_2 = 2;
    fm_write(kOpl3Mode, kOpl3ModeOn);
    for (int reg = kSecondBank | kLastRegister; reg > kOpl3Mode; reg--) fm_write(reg, 0);
    for (int reg = kOpl3Mode - 1; reg > kSecondBank; reg--) fm_write(reg, 0);
    if (!enable) fm_write(kOpl3Mode, 0);
  } else {
    fm_delay_1 = 6;
    fm_delay_2 = 35;
    if (midi_card == fm::kIdOplx) {
      for (int reg = kSecondBank | kLastRegister; reg > kSecondBank; reg--) fm_write(reg, 0);
      fm_write(kSecondBank | kTest, kWaveSelectEnable);
      fm_write(kSecondBank | kRhythm, fm::kRhythmDeep);
    }
  }

  for (int v = 0; v < fm::clamp(midi_adlib.voices, 0, fm::kVoices); v++) {
    fm::clear_voice(v);
    fm_write(kOpLevel + fm::first_operator(v), kLevelSilent);
    fm_write(kOpLevel + kCarrier + fm::first_operator(v), kLevelSilent);
  }
  for (fm::Voice& fv : fm::voices) fv.player = false;

  fm::reset_drums();

  fm_write(kTest, kWaveSelectEnable);
  fm_write(kRhythm, fm::kRhythmDeep);

  midi_adlib.xmin = -1;
  midi_adlib.xmax = -1;
}

void fm_key_off(int voice) {
  if (!fm::voice_ok(voice)) return;
  fm_write(kKeyBlock + fm::channel(voice), fm::voices[voice].key & ~kKeyOn & 0xFF);
}

void fm_set_volume(int voice, int vol) {
  if (!fm::voice_ok(voice)) return;
  const fm::Voice& fv = fm::voices[voice];
  if (fv.player) {
    set_player_volume(voice, vol);
    return;
  }
  const int o = fm::first_operator(voice);
  const int v = fv.level * fm_vol_table[fm::clamp(vol, 0, fm::kMidiVolumeMax)] / 128;
  const unsigned char level = static_cast<unsigned char>((kLevelSilent - v) | fv.keyscale);
  fm_write(kOpLevel + kCarrier + o, level);
  if (fv.feedback & kConnection) fm_write(kOpLevel + o, level);
}

// Keys below 24 and from 108 up are moved by whole octaves into 24-107, so the
// F-number table is read within its bounds and the block fits its three bits.
int fm::fold_key(int note) {
  while (note < kLowestKey) note += 12;
  while (note > kHighestKey) note -= 12;
  return note;
}

void fm_set_pitch(int voice, int note, int bend) {
  if (!fm::voice_ok(voice)) return;
  int oct = 1;
  int n = fm::fold_key(note) - kLowestKey;
  while (n >= 12) {
    n -= 12;
    oct++;
  }
  int freq = kNoteFnum[n];
  if (bend) freq += (kNoteFnum[n + 1] - kNoteFnum[n]) * bend / kBendSteps;
  fm::Voice& fv = fm::voices[voice];
  fv.key = static_cast<unsigned char>((oct << kBlockShift) | (freq >> 8));
  const int c = fm::channel(voice);
  fm_write(kFnumLow + c, freq & 0xFF);
  fm_write(kKeyBlock + c, fv.key | kKeyOn);
}

void fm_key_on(int inst, int note, int bend, int vol, int pan) {
  vol = fm::clamp(vol, 0, fm::kMidiVolumeMax);
  if (inst >= fm::kMelodicPatches) {
    // Percussion key inst - 128; keys outside 35-81 play the nearest end of the bank.
    fm_hit_drum(fm::clamp(inst - fm::kMelodicPatches - fm::kFirstDrumKey, 0, fm::kDrumPatches - 1), vol);
    return;
  }
  if (inst < 0) return;

  int voice;
  if (midi_card == fm::kIdOplx) {
    voice = pan < kPanRight ? _midi_allocate_voice(0, kOplxLeftLastVoice)
                            : _midi_allocate_voice(fm::kVoicesPerBank, midi_driver->voices - 1);
  } else {
    voice = _midi_allocate_voice(-1, -1);
  }
  if (!fm::voice_ok(voice)) return;

  fm::Voice& fv = fm::voices[voice];
  const int o = fm::first_operator(voice);
  fm_write(kOpLevel + kCarrier + o, kLevelSilent);
  if (fv.feedback & kConnection) fm_write(kOpLevel + o, kLevelSilent);

  if (fv.patch != inst) {
    fm_apply_patch(voice, &fm_instrument[inst]);
    fv.patch = inst;
  }

  if (midi_card == fm::kIdOpl3) {
    const unsigned char out = pan < kPanCentreFirst ? kOutputLeft : pan >= kPanRightFirst ? kOutputRight : kOutputBoth;
    fm_write(kFeedback + fm::channel(voice), out | fv.feedback);
  }

  fm_set_pitch(voice, note, bend);
  fm_set_volume(voice, vol);
}

// ---- the module player's hooks -------------------------------------------------------------------

void fm::set_instrument_levels(int voice, unsigned char mod_level, unsigned char car_level, unsigned char connection) {
  if (!fm::voice_ok(voice)) return;
  fm::Voice& fv = fm::voices[voice];
  // The voice now holds the player's instrument, not a bank patch.
  fv.patch = -1;
  fv.feedback = connection;
  fv.keyscale = car_level & kKeyScaleMask;
  fv.level = kLevelSilent - (car_level & kLevelMask);
  fv.player_mod_level = mod_level;
  fv.player_car_level = car_level;
  fv.player = true;
}

void fm::set_key_shadow(int voice, unsigned char key) {
  if (!fm::voice_ok(voice)) return;
  fm::voices[voice].key = key & kBlockFnumMask;
}
