// The OPL FM driver: the sound system's MIDI driver on the FM chip.
//
// This header is the driver's public face. Everything else (detection, the
// voice shadow state, percussion mode, the built-in banks) is private to the
// driver's sources in this folder.
//
//   midi_adlib                 the MIDI driver record the sound system installs
//                              for the ids 'OPL ', 'OPL2', 'OPLX' and 'OPL3'
//   fm_register_midi_drivers   makes those four ids known to install_sound
//   fm_write                   the one FM register write (0x000-0x1FF; 0x100 and
//                              up go to the second bank or the second chip)
//   load_ibk                   reads an IBK bank file into the melodic or drum bank
//   fm_start_sound             the program's sound start with this driver
//
// Hooks for the module player, which loads its own instruments into voices 0-8:
//
//   fm_set_instrument_levels   the level and connection bytes of the instrument
//                              just loaded into a voice; from then on the voice's
//                              set_volume (0-64) scales those levels
//   fm_set_key_shadow          the block/F-number-high byte the player wrote to
//                              0xB0+voice, so that key_off releases at that pitch
#pragma once

#include <allegro.h>

extern MIDI_DRIVER midi_adlib;

// 0 when the records were read, -1 when the file cannot be opened, does not
// carry the IBK signature or is shorter than the records it must hold (the
// bank is then left as it was).
int load_ibk(char *filename, int drums);

void fm_write(int reg, unsigned char data);

// Makes the ids known to install_sound; call it after the library has started.
void fm_register_midi_drivers(void);

// The program's sound start: nine MIDI voices, the sound system with no
// digital driver and the FM driver asked for as 'OPL2', or else once as
// 'OPL3', then digital volume 0 and MIDI volume 255 (which reaches the card's
// mixer). 0 on success; -1 when neither installs, allegro_error saying why.
int fm_start_sound(void);

void fm_set_instrument_levels(int voice, unsigned char mod_level, unsigned char car_level, unsigned char connection);
void fm_set_key_shadow(int voice, unsigned char key);
