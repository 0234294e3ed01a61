// The program's sound start for a module: the sound system with the FM
// driver (fm/fm.h) and the card's mixer at full volume.
#pragma once

namespace app {

// Nine MIDI voices, the sound system with no digital driver and the FM
// driver asked for as 'OPL2', or else once as 'OPL3', then digital volume 0
// and MIDI volume 255 (which reaches the card's mixer). True on success;
// false when neither installs, allegro_error saying why.
bool start_module_sound();

}  // namespace app
