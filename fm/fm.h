// The OPL FM driver: the sound system's MIDI driver on the FM chip.
//
// This header is the driver's public face. Everything else (detection, the
// voice records, percussion mode, the built-in banks) is private to the
// driver's sources in this folder (fm/fm_driver.h lists them). The program's
// sound start with this driver is playback/sound_start.h.
//
//   midi_adlib                 the MIDI driver record the sound system installs
//                              for the ids 'OPL ', 'OPL2', 'OPLX' and 'OPL3'
//   fm::register_midi_drivers  makes those four ids known to install_sound
//   fm_write                   the one FM register write (0x000-0x1FF; 0x100 and
//                              up go to the second bank or the second chip)
//   load_ibk                   reads an IBK bank file into the melodic or drum bank
//
// Hooks for the module player, which loads its own instruments into voices 0-8:
//
//   fm::set_instrument_levels  the level and connection bytes of the instrument
//                              just loaded into a voice; from then on the voice's
//                              set_volume (0-64) scales those levels
//   fm::set_key_shadow         the block/F-number-high byte the player wrote to
//                              0xB0+voice, so that key_off releases at that pitch
#pragma once

#include <allegro.h>

extern MIDI_DRIVER midi_adlib;

// The driver's calls of its public interface, global.
//
// 0 when the records were read, -1 when the file cannot be opened, does not
// carry the IBK signature or is shorter than the records it must hold (the
// bank is then left as it was).
int load_ibk(char* filename, int drums);

void fm_write(int reg, unsigned char data);

// The program's own names for the driver.
namespace fm {

// The driver's ids in the sound system: any OPL chip (the automatic choice:
// every voice the card has), one OPL2 (9 voices), two OPL2 chips and one
// OPL3 (18 voices each).
constexpr int kIdOpl = AL_ID('O', 'P', 'L', ' ');
constexpr int kIdOpl2 = AL_ID('O', 'P', 'L', '2');
constexpr int kIdOplx = AL_ID('O', 'P', 'L', 'X');
constexpr int kIdOpl3 = AL_ID('O', 'P', 'L', '3');

// The base ports the driver tries, in this order, when the settings name none
// (a zero ends the list); asked for one OPL2, it tries the AdLib's first.
extern const int kSearchPorts[8];

// Makes the ids known to install_sound; call it after the library has started.
void register_midi_drivers(void);

void set_instrument_levels(int voice, unsigned char mod_level, unsigned char car_level, unsigned char connection);
void set_key_shadow(int voice, unsigned char key);

}  // namespace fm
