// The song handed to the game library. A MIDI file is read by the program's
// own reader (midi/smf_reader.h), repaired where it can be, written again as
// a clean Standard MIDI File in memory, and load_midi reads that through a
// packfile of the program's (pack_fopen_vtable): the library never opens the
// user's file itself.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi/smf_reader.h"

namespace midi {

// The library's MIDI record of a Standard MIDI File held in memory (as
// write_song makes it); null when the library refuses it.
MIDI* load_library_song(const std::vector<uint8_t>& smf);

// The clean song (as read_song makes it) written again for the library's
// player, so that it plays at the pace its file says: the division made a
// whole number of times larger, the file's tempo events replaced by tempos
// of whole milliseconds, set where the player meets them on time so that
// every event it meets on time comes within half a chip frame of its own
// time (or, after a run of events closer than its shortest interrupt, as
// near as one tempo brings it). The beats stay the file's. Its summary
// (summarize_library_song) gives the file's length at the library's pace.
// `stop`, when given, is asked now and then: once it says true the song
// comes back empty, unfinished.
Song song_for_library(const Song& song, const std::function<bool()>& stop = {});

// The MIDI file at `path` as the library's record of its clean song. A file
// that cannot be read safely gives null, with what is wrong and where in
// `fault` (see read_song_file); a repaired one gives in `notice` the line
// saying what was repaired. `summary` (may be null) receives what the
// reader found in the file (its title and copyright notice among it).
// `stop`, when given, is asked while the file's events are read and between
// the load's steps: once it says true the load ends, null with a fault of
// kind stopped.
MIDI* load_midi_file(const char* path, base::Fault* fault, base::Fault* notice, Summary* summary = nullptr,
                     const std::function<bool()>& stop = {});

// What the program's reader finds in a song the library holds (which is
// always a clean song of ours), its length and beats at the library's pace.
Summary summarize_library_song(const MIDI* midi);

}  // namespace midi
