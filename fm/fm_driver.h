// The FM driver's own state and the calls between its sources; nothing
// outside fm/ includes this.
//
//   chip_access.cpp   the register write and its pacing, the status port,
//                     detection of the chip and of its kind, the mixer
//   voices.cpp        the voice records, the chip reset, patches, notes,
//                     volume and pitch, the module player's hooks
//   percussion.cpp    rhythm mode: the five drum slots on channels 6-8
//   banks.cpp         the melodic and drum banks, IBK files
//   driver.cpp        the MIDI driver record midi_adlib, its start and end,
//                     the translated texts, registration with the sound system
//
// The chip's registers and bits are those of chip/opl.h. Every call that
// writes the chip holds the machine lock (fm_write takes it per write; the
// driver operations that write several registers take it around them).
#pragma once

#include <allegro.h>

#include <mutex>

#include "chip/opl.h"
#include "fm/fm.h"
#include "fm/fm_internal.h"
#include "platform/machine.h"

// ---- the driver's limits (its cards' ids are fm.h's fm::kId*) --------------------------------------

namespace fm {

constexpr int kVoices = 18;
constexpr int kVoicesPerBank = chip::kChannels;          // one OPL2, or one register set of an OPL3
constexpr int kRhythmFirstVoice = chip::kRhythmChannel;  // channels 6-8 carry the drums in rhythm mode
constexpr int kRhythmLastVoice = 8;
constexpr int kDrumSlots = 5;
constexpr int kMidiVolumeMax = 127;
constexpr unsigned char kRhythmDeep = chip::kDeepTremolo | chip::kDeepVibrato;  // what 0xBD holds besides the drums

// ---- state ---------------------------------------------------------------------------------------

// What the driver knows of one voice: the shadow of what the chip holds, and
// where its instrument came from.
// (All zero until the driver's start resets the voices it offers.)
struct Voice {
  unsigned char key;       // block/F-number high bits last sent to 0xB0+c
  unsigned char keyscale;  // key-scale bits of the carrier level
  unsigned char feedback;  // the patch's feedback/connection byte
  int level;               // carrier loudness, 63 - total level
  int patch;               // melodic patch loaded, -1 for none
  // A voice whose instrument the module player loaded itself: the level
  // bytes of that instrument, which set_volume scales (volume 0-64) instead
  // of following the MIDI volume curve.
  bool player;
  unsigned char player_mod_level;
  unsigned char player_car_level;
};
extern Voice voices[kVoices];

// The machine lock, which every register write takes.
platform::MachineMutex& machine_lock();

inline bool voice_ok(int voice) { return voice >= 0 && voice < kVoices; }
// The chip channel of a voice: 0-8 the first bank, 9-17 the second.
inline int channel(int voice) { return chip::channel_register(0, voice); }
// A voice's first operator: its offset in its bank, the bank in bit 8.
inline int first_operator(int voice) { return chip::operator_register(0, voice, false); }

template <typename T>
inline T clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// ---- calls between the sources -------------------------------------------------------------------

int get_mixer_volume(void);   // chip_access.cpp
void clear_voice(int voice);  // voices.cpp
int fold_key(int note);       // voices.cpp
void reset_drums(void);       // percussion.cpp

// driver.cpp: texts
// The translation of a format, or the format itself when the translation
// would ask for other arguments than `conversions` ("s", "sX").
const char* format_text(const char* format, const char* conversions);
void set_error(const char* message);

}  // namespace fm

// ---- the driver's public state and calls, global ---------------------------------------------------

// Status reads after the register number and after the value (fm_reset sets
// them for the chip found).
extern int fm_delay_1;
extern int fm_delay_2;

// Volume 0-127 to loudness 0-127.
extern const int fm_vol_table[128];

// The banks in use (banks.cpp).
extern FM_INSTRUMENT fm_instrument[fm::kMelodicPatches];
extern FM_INSTRUMENT fm_drum[fm::kDrumPatches];

// chip_access.cpp
int fm_detect(int input);
int fm_mixer_volume(int volume);

// voices.cpp
void fm_reset(int enable);
void fm_key_on(int inst, int note, int bend, int vol, int pan);
void fm_key_off(int voice);
void fm_set_volume(int voice, int vol);
void fm_set_pitch(int voice, int note, int bend);

// percussion.cpp
void fm_hit_drum(int inst, int vol);
int fm_load_patches(AL_CONST char* patches, AL_CONST char* drums);

// driver.cpp
extern char adlib_desc[80];
