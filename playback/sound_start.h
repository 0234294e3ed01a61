// The sound system each kind of session plays on: the game library's sound
// system with the FM driver (fm/fm.h), installed the way the music asks for
// it, and the card's mixer at full volume.
#pragma once

namespace playback {

// For a module: nine MIDI voices, the sound system with no digital driver
// and the FM driver asked for as 'OPL2', or else once as 'OPL3', then
// digital volume 0 and MIDI volume 255 (which reaches the card's mixer).
// True on success; false when neither installs, allegro_error saying why.
bool start_module_sound();

// For a MIDI song: no digital driver, the FM driver under the automatic id
// 'OPL ', all of its voices, full FM volume. False when no FM chip answers
// (the library's reason is left in allegro_error).
bool start_midi_sound();

}  // namespace playback
