// The program's one reader of Standard MIDI Files, in front of the game
// library: every byte of a file is read here, bounds-checked, before any of
// it reaches the library's MIDI player. What cannot be read safely is
// refused with the reason and the place (byte offset, track); what is
// damaged but recoverable is repaired, each repair by a fixed rule; and the
// song is then written again as a clean Standard MIDI File, the only bytes
// the library's load_midi ever sees.
//
// File layout: a header chunk "MThd" (length 6 or more: format, number of
// tracks, division: ticks a beat, or with bit 15 set an SMPTE frame rate as a
// negative high byte and ticks a frame as the low byte), then one chunk
// "MTrk" per track (other chunks are skipped): events, each a variable-length
// delta time (seven bits a byte, at most four bytes) and a channel message
// (running status allowed), a system exclusive message (F0/F7, length, data)
// or a meta event (FF, type, length, data; type 2F ends the track, 51 sets
// the tempo in microseconds a beat).
//
// Repair rules (each Repair below):
//   truncated_event   an event cut off by the end of its track (or of the
//                     file) is dropped: the track ends where its last whole
//                     event ends
//   high_data_byte    a channel message with a data byte of 0x80 or more is
//                     dropped (its bytes counted by its status); its delta
//                     time passes to the next event
//   no_status         a data byte where an event's status must stand, with
//                     no running status to lend it: the track ends there
//   length_past_track a meta event or SysEx whose length runs past the track:
//                     the track ends there
//   bad_delta         a delta time longer than four bytes: the track ends there
//   system_message    a status byte F1-FE other than FF (no such message
//                     belongs in a file): the track ends there
//   missing_end       a track without an end-of-track event gets one, at the
//                     end of its last whole event
//   bad_tempo         a tempo event of 0 microseconds a beat or of a length
//                     other than 3 is dropped (the tempo stays as it was)
//   fast_tempo        a tempo faster than the library's player keeps (it
//                     counts whole milliseconds a beat, 1193 timer ticks
//                     each, and ignores a tempo of less than one timer tick
//                     a tick: below 1 ms a beat up to 1193 ticks a beat, 2 ms
//                     up to 2386, ...) is raised to the fastest it keeps, so
//                     that the song's length and the library's pace agree
//   slow_tempo        a tempo slower than kSlowestTempo (16.74 s a beat: the
//                     library's player counts at most 16777 whole
//                     milliseconds a beat, and the song written for it needs
//                     a little room below that to keep the file's pace) is
//                     quickened to it
//   bad_meta          a meta event of type 0x80 or more (no such type; the
//                     library's player mishandled one, fuzzing found) is
//                     dropped
//   chunk_past_file   a track chunk whose length runs past the end of the
//                     file is read up to the file's end
//   missing_tracks    fewer track chunks than the header says: the tracks
//                     found are the song
//   long_header       a header chunk longer than 6 bytes: the rest is skipped
//   no_time           a song whose every track ends at its start lasts one
//                     beat: its first track ends a beat later (a song that
//                     takes no time would loop on the spot)
// Timing rules: a division of 0 is refused; SMPTE timing (24, 25, 29.97 or 30
// frames a second) is mapped to metrical timing: division frames x ticks a
// frame, one tempo of one second a beat (29.97: 29/29.97 s), the file's own
// tempo events dropped, since SMPTE time has no tempo.
// Also refused: formats other than 0 and 1 (the library plays neither a
// format-2 set of separate songs nor anything else), no track, more than 32
// tracks (the library's player holds 32), a file larger than kMaxFileBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"

namespace midi {

// The largest file read, the same limit as the module loader's: real MIDI
// files are a few hundred kilobytes; the clean song is at most half as large
// again, the song written from it for the library (library_song.h) adds at
// most two tempo events for every 25 ms of the song (2 MB an hour), and
// load_midi holds one more copy, so a song stays well under 100 MB of memory
// (beside a list of its distinct ticks, 16 bytes each, while it is written).
constexpr size_t kMaxFileBytes = size_t{16} << 20;
constexpr int kMaxTracks = 32;
constexpr int kDrumChannel = 9;  // MIDI channel 10
// The slowest tempo a song keeps, in microseconds a beat; see slow_tempo.
constexpr uint32_t kSlowestTempo = 16740000;

// The library's MIDI player's pace: it counts a tempo in whole milliseconds
// a beat, of 1193 timer ticks each, and times a tick as the whole timer
// ticks of that divided by the division (a tempo that comes to none is not
// kept). The timer ticks it gives a tick of a song at `tempo` microseconds a
// beat and `division` ticks a beat.
uint64_t library_tick_timer_ticks(uint32_t tempo, int division);

// A place in the file: byte offset from the file's start, and the track
// (1 = the first track chunk; 0: the header). kNoPlace: the file as a whole.
constexpr size_t kNoPlace = SIZE_MAX;
struct Place {
  size_t offset = 0;
  int track = 0;
};

// "byte 1234, track 2", "byte 12, in the header".
std::string place_text(const Place& at);

enum class Repair {
  truncated_event,
  high_data_byte,
  no_status,
  length_past_track,
  bad_delta,
  system_message,
  missing_end,
  bad_tempo,
  fast_tempo,
  slow_tempo,
  bad_meta,
  chunk_past_file,
  missing_tracks,
  long_header,
  no_time,
};
// "an event cut off by the end of the track, dropped", ...
const char* repair_text(Repair r);

struct Fix {
  Repair what;
  Place at;
};

// What the song holds, for --info, the window and the start of playback.
struct Summary {
  int format = 0;
  int tracks = 0;
  int division = 0;                                   // ticks a beat as the file gives them; 0 for SMPTE timing
  int smpte_fps = 0;                                  // SMPTE timing: 24, 25, 29 (29.97) or 30 frames a second
  int smpte_ticks = 0;                                // and ticks a frame
  std::vector<std::pair<uint64_t, uint32_t>> tempos;  // (tick, microseconds a beat), in track order
  uint64_t end_tick = 0;                              // the latest end of a track
  std::string name;                                   // the first track's name (its first meta event 0x03), as written
  std::string copyright;                              // the first copyright notice (meta event 0x02) of any track
  // The song is one the library holds (written for it by song_for_library):
  // its length and beats follow the library's pace
  // (library_tick_timer_ticks), not the exact microseconds of its tempos.
  bool library_pace = false;
  struct Channel {
    long notes = 0;
    std::vector<bool> programs = std::vector<bool>(128);  // program changes seen
    std::vector<bool> keys = std::vector<bool>(128);      // keys struck
  } channels[16];
};

struct Song {
  Summary summary;
  int division = 0;  // ticks a beat as written for the library (SMPTE mapped)
  // Each track's events as written again: every event with its own status
  // byte, one end-of-track event last.
  std::vector<std::vector<uint8_t>> tracks;
  std::vector<Fix> fixes;  // in file order
};

// Reads a whole file's bytes. False, with the reason in `fault`, when the
// song cannot be read safely; else the song, repaired where the rules say.
// `stop`, when given, is asked now and then while the events are read (a
// song of millions of notes takes a while): once it says true the reading
// ends, false with fault->kind base::Fault::Kind::stopped. A refusal's
// fault says what ("is damaged: its header gives a division of 0 ticks a
// beat") and where, as place_text gives it ("byte 12, in the header").
bool read_song(const uint8_t* data, size_t size, Song* song, base::Fault* fault,
               const std::function<bool()>& stop = {});

// Reads one more track's events (the data of an "MTrk" chunk, `size` bytes
// at `data`) of a song the library holds (written by song_for_library) into
// song->summary only, by the same rules, but for its tempos: the library's
// own whole milliseconds, kept however slow (a file's slowest tempo takes up
// to 16777 of them); `track` names it in the fixes. (For a song already in
// memory: no copy of its events is made.)
void summarize_track(const uint8_t* data, size_t size, int track, Song* song);

// The clean Standard MIDI File of the song: header chunk of length 6 (format
// 0 or 1, the tracks, the division), then the tracks.
std::vector<uint8_t> write_song(const Song& song);

// A file's bytes, refused at once (without reading it) when it is larger
// than kMaxFileBytes. False with the reason in `fault`.
bool read_file(const char* path, std::vector<uint8_t>* bytes, base::Fault* fault);

// read_file and read_song for the file at `path`. Refused (false): what is
// wrong, where and in which file, in `fault` (base::fault_line gives
// "vozivezivu: PATH is damaged: ... (at byte 12, in the header)").
// Repaired: a line on standard error ("vozivezivu: PATH was repaired: ...").
// With `notice`, a repaired song's line goes there instead of standard error
// (what was repaired, the file named), for its player to say.
// A reading that `stop` ended (see read_song) fails with a fault of kind
// stopped.
bool read_song_file(const char* path, Song* song, base::Fault* fault, base::Fault* notice = nullptr,
                    const std::function<bool()>& stop = {});

// The song's length in seconds through its tempo map (120 beats a minute
// until the first tempo event), or its SMPTE frames; at the library's pace
// for a song the library holds.
double song_seconds(const Summary& song);

// The beat (a quarter note: `division` ticks) the song has reached after
// `seconds`, through its tempo map, as a fraction; -1 for SMPTE timing,
// which has no beats.
double beat_at_seconds(const Summary& song, double seconds);

// The repairs made (the first, and how many more), after the file's name on
// standard error: "was repaired: ... (at byte 22, track 1), and 2 more
// repairs"; empty when there were none.
std::string fixes_text(const std::vector<Fix>& fixes);

// True when some channel strikes a note.
bool has_notes(const Summary& song);

}  // namespace midi
