// The DOS and sound-library services the FM driver and the player call by
// their old names: port I/O on the machine's card, _fm_port, the Sound
// Blaster DSP version and mixer, the periodic timer and rest(), all on the
// machine (platform/machine.h).
#pragma once

// DOS and sound-library services, by the names the driver and the player use.
void outportb(unsigned short port, unsigned char value);
unsigned char inportb(unsigned short port);

// The FM chip's base port; negative means "search for it".
extern int _fm_port;
// The card's DSP version as major*256+minor, or -1; remembered for the mixer.
int _sb_read_dsp_version(void);
// digi_volume -1: set only the FM volume. 0 on success, -1 without a mixer
// (DSP version below 0x300, or none read).
int _sb_set_mixer(int digi_volume, int midi_volume);

// The periodic timer and the wait, on the machine clock.
int machine_install_int_ex(void (*proc)(void), long speed);
void machine_remove_int(void (*proc)(void));
void machine_rest(unsigned int ms);
