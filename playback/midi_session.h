// A General MIDI song on the FM driver as a playback session and a render source.
//
// A file that starts with "MThd" is a Standard MIDI File. It is read by the
// program's own reader, repaired where it can be, and handed to the
// library's load_midi as a clean file in memory (midi/library_song.h), then
// played by the library's own MIDI player
// (play_midi), which drives the FM driver midi_adlib through its voice
// operations: load_patches when a song starts, key_on, key_off, set_volume
// and set_pitch for the notes, the percussion path for channel 10.
//
// The sound system is installed with the automatic FM id 'OPL ' and every
// voice the driver offers (start_midi_sound, playback/sound_start.h): one OPL2 gives 9 voices, two OPL2s or an OPL3 18
// (on an OPL3 with stereo pans). A song with notes on the drum channel starts
// in percussion mode (voices 6-8 the drums).
//
// Time. The library's MIDI player schedules itself with install_int_ex,
// re-arming its interrupt for the time to the song's next event. While a song
// plays, that interrupt alone is routed to the machine clock through a clock
// of the program's (platform/player_clock.h) that counts every re-arm
// from the interrupt's own due time, as the PC's timer does, so the song keeps
// its tempo to the frame however long its register writes take. A render thus
// runs as fast as the chip is stepped; a window session, where the library
// keeps its own timer thread for the window, plays live timed as a render is.
#pragma once

#include <memory>

#include "playback/session.h"

struct MIDI;  // the game library's MIDI song

namespace playback {

// play_midi, and percussion mode on from the start whenever the song has
// notes on the drum channel. (The library's scan for the drums a song uses,
// made by play_midi for the driver's load_patches, misses a track whose first
// event comes 128 ticks or more after its start; the driver would then turn
// percussion mode on only at the first drum, while melodic notes may sound on
// the rhythm channels.) Call with the machine lock held. False when the
// song cannot be played.
bool start_midi_song(MIDI* midi, int loop);

// The playback session of a MIDI song: the song looping with its player on
// the machine clock, the per-voice bars (playback/voice_bars.h) and the
// song's position. Owns `midi` (destroyed with the session).
std::unique_ptr<PlaybackSession> midi_session(MIDI* midi);

// The song as a render source: each pass plays the song once from its start
// (a pass ends where its tracks end), with the player's interrupt on the
// machine clock; `passes` 0 repeats the song without limit. Leaves the
// player stopped. `midi` stays the caller's.
std::unique_ptr<RenderSource> midi_render_source(MIDI* midi, unsigned passes);

}  // namespace playback
