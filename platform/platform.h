// Stand-ins for the DOS machine the player was written for, one header each:
//
//   platform/card.h      Card: the emulated sound card (FM chip behind its
//                        I/O ports, Sound Blaster DSP and mixer), CardConfig
//   platform/machine.h   Machine: the card, the machine clock, the timer
//                        callbacks on it and the machine lock; machine()
//   platform/dos.h       the DOS and sound-library services by their old
//                        names: port I/O, _fm_port, _sb_*, the timer and rest()
//
// This header includes all three. The register logs the machine writes are
// in reglog/, the game library's start in platform/allegro_system.h.
#pragma once

#include "platform/card.h"
#include "platform/dos.h"
#include "platform/machine.h"
