// The program's MIDI reader: its repair rules as a table (a track's bytes in,
// the repairs and the clean track out), the files it refuses and why, the
// timing rules, the clean file it writes, and the size limit.
#include "midi/smf_reader.h"
#include "midi/library_song.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/midi/smf_writer.h"

namespace miditest {
namespace {

using Bytes = std::vector<uint8_t>;
using midi::Repair;

// The most significant byte goes first: a length of 12 is written as 00 00 00 0C.
void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A file: a header (format, declared tracks, division) and track chunks of
// the given bytes, each chunk's length as given or, when -1, its own.
Bytes file(int format, int declared, int division, const std::vector<Bytes>& tracks, long length = -1) {
  // The declared count and the length are written as asked, unchecked against the tracks, so a
  // test can promise more tracks than it gives or claim a chunk longer than its data. The division
  // may also be an SMPTE word: 0xE7 << 8 | 40 goes out as the bytes E7 28.
  Bytes out = {'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               uint8_t(format),
               uint8_t(declared >> 8),
               uint8_t(declared),
               uint8_t(division >> 8),
               uint8_t(division)};
  for (const Bytes& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put32(out, length < 0 ? static_cast<uint32_t>(t.size()) : static_cast<uint32_t>(length));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

bool read(const Bytes& bytes, midi::Song* song, base::Fault* fault = nullptr) {
  return midi::read_song(bytes.data(), bytes.size(), song, fault);
}

// Keeps the kinds of the repairs in their order and drops their places, so that a case can list
// what it expects as plain Repair values.
std::vector<Repair> repairs(const midi::Song& song) {
  std::vector<Repair> out;
  for (const auto& f : song.fixes) out.push_back(f.what);
  return out;
}

TEST(MidiReader, RepairsEachDamageByItsRule) {
  struct Case {
    const char* name;
    Bytes track;                // the chunk's bytes as the file holds them
    // A repair that cuts the track short stands alone: the end of track written with it is not
    // listed as missing_end as well.
    std::vector<Repair> fixes;  // the repairs made
    Bytes clean;                // the track as written again
    size_t offset;              // where the first repair is, from the chunk's data
    long notes = -1;            // the notes the summary counts (-1: not looked at)
  };
  // In the high data byte case the event at delta 0x20 goes and its time joins the next delta,
  // 0x20 + 0x10 = 0x30, so the note still falls on tick 48. In the cut event case the delta of
  // 0x60 goes with the event, and the end of track follows the last whole event at delta 0. In the
  // last case both deltas are the largest possible, 0x0FFFFFFF; their sum fits no single delta, so
  // an empty text event carries the first.
  const Case cases[] = {
      {"a whole track is kept as it stands",
       {0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       {},
       {0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       0,
       1},
      {"a note-on of velocity 0 is a note-off, not a note",
       {0x00, 0x91, 60, 64, 0x60, 0x91, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       {},
       {0x00, 0x91, 60, 64, 0x60, 0x91, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       0,
       1},
      {"channel pressure and program change take one data byte, the others two",
       {0x00, 0xD0, 0x40, 0x00, 0xC0, 5,    0x00, 0xA0, 60, 9,    0x00, 0xB0, 7,
        100,  0x00, 0xE0, 0,    0x40, 0x10, 0x90, 60,   64, 0x00, 0xFF, 0x2F, 0x00},
       {},
       {0x00, 0xD0, 0x40, 0x00, 0xC0, 5,    0x00, 0xA0, 60, 9,    0x00, 0xB0, 7,
        100,  0x00, 0xE0, 0,    0x40, 0x10, 0x90, 60,   64, 0x00, 0xFF, 0x2F, 0x00},
       0,
       1},
      {"channel pressure in running status",
       {0x00, 0xD3, 0x40, 0x10, 0x41, 0x10, 0x93, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       {},
       {0x00, 0xD3, 0x40, 0x10, 0xD3, 0x41, 0x10, 0x93, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       0,
       1},
      {"running status is written out",
       {0x00, 0x90, 60, 64, 0x10, 62, 64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x10, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       {},
       {0x00, 0x90, 60, 64, 0x10, 0x90, 62, 64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x10, 0x90, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a cut event: the track ends where its last whole event ends",
       {0x00, 0x90, 60, 64, 0x60, 0x99},
       {Repair::truncated_event},
       {0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       4},
      {"a cut delta time",
       {0x00, 0x90, 60, 64, 0x81},
       {Repair::truncated_event},
       {0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       4},
      {"a data byte of 0x80 or more: the event is dropped, its time passes on",
       {0x20, 0x80, 0xFF, 64, 0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::high_data_byte},
       {0x30, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a program change with a high byte",
       {0x00, 0xC0, 0x85, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::high_data_byte},
       {0x00, 0xFF, 0x2F, 0x00},
       0},
      {"data without a status byte ends the track",
       {0x00, 60, 64, 0x10, 0x90, 60, 64},
       {Repair::no_status},
       {0x00, 0xFF, 0x2F, 0x00},
       1},
      {"a meta length past the track ends it",
       {0x00, 0x90, 60, 64, 0x10, 0xFF, 0x01, 0x20, 'a', 'b'},
       {Repair::length_past_track},
       {0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       7},
      {"a SysEx length past the track ends it",
       {0x00, 0x90, 60, 64, 0x10, 0xF0, 0x7F, 0x01},
       {Repair::length_past_track},
       {0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       6},
      {"a delta time of five bytes ends the track",
       {0x00, 0x90, 60, 64, 0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 60, 0},
       {Repair::bad_delta},
       {0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       4},
      {"a system message other than SysEx and meta ends the track",
       {0x00, 0x90, 60, 64, 0x00, 0xF8, 0x00, 0x80, 60, 0},
       {Repair::system_message},
       {0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       5},
      {"a missing end of track is added after the last event",
       {0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0},
       {Repair::missing_end},
       {0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00},
       8},
      {"a tempo slower than the player keeps is quickened to the slowest it keeps",
       {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::slow_tempo},
       {0x00, 0xFF, 0x51, 0x03, 0xFF, 0x6E, 0xA0, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a tempo of zero is dropped",
       {0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::bad_tempo},
       {0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a tempo of two bytes is dropped",
       {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::bad_tempo},
       {0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a tempo of four bytes is dropped",
       {0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::bad_tempo},
       {0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a meta event of type 0x80 or more is dropped",
       {0x00, 0xFF, 0xDC, 0x01, 0x41, 0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::bad_meta},
       {0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a meta event of type 0x80 itself",
       {0x00, 0xFF, 0x80, 0x01, 0x41, 0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::bad_meta},
       {0x10, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a meta event of type 0x7F is kept",
       {0x00, 0xFF, 0x7F, 0x01, 0x41, 0x00, 0xFF, 0x2F, 0x00},
       {},
       {0x00, 0xFF, 0x7F, 0x01, 0x41, 0x00, 0xFF, 0x2F, 0x00},
       0},
      {"bytes after the end of track are not read",
       {0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0xFF},
       {},
       {0x00, 0xFF, 0x2F, 0x00},
       0},
      {"a gap longer than a delta time can say is bridged with empty text events",
       {0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       {Repair::high_data_byte},
       {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00},
       0},
  };
  constexpr size_t kTrackData = 22;               // header chunk 14, track chunk head 8
  // At 96 ticks a beat, 0x60 is one beat. Without it a case such as the lone program change would
  // last no time and gain a no_time repair that its list lacks.
  const Bytes a_beat = {0x60, 0xFF, 0x2F, 0x00};  // a second track, so that the song takes time
  for (const Case& c : cases) {
    midi::Song song;
    base::Fault fault;
    ASSERT_TRUE(read(file(1, 2, 96, {c.track, a_beat}), &song, &fault)) << c.name << ": " << fault.what;
    EXPECT_EQ(repairs(song), c.fixes) << c.name;
    ASSERT_EQ(song.tracks.size(), 2u) << c.name;
    // The slow tempo of 16777215 microseconds a beat, for one, must come back as FF 6E A0, which
    // is 16740000.
    EXPECT_EQ(song.tracks[0], c.clean) << c.name;
    if (c.notes >= 0) {
      long notes = 0;
      for (const auto& channel : song.summary.channels) notes += channel.notes;
      EXPECT_EQ(notes, c.notes) << c.name;
    }
    if (!song.fixes.empty()) {
      // Places are offsets in the file as read, and what they point at depends on the repair: a
      // cut event gives its delta time (4, so byte 26), a meta length past the track gives the
      // length byte (7, so byte 29).
      EXPECT_EQ(song.fixes[0].at.offset, kTrackData + c.offset) << c.name;
      EXPECT_EQ(song.fixes[0].at.track, 1) << c.name;
    }
    // The clean song reads again as it is, without a repair.
    midi::Song again;
    const Bytes clean = midi::write_song(song);
    ASSERT_TRUE(read(clean, &again)) << c.name;
    EXPECT_TRUE(again.fixes.empty()) << c.name;
    EXPECT_EQ(again.tracks, song.tracks) << c.name;
  }
}

TEST(MidiReader, RepairsTheFilesChunks) {
  const Bytes track = {0x00, 0x90, 60, 64, 0x60, 0xFF, 0x2F, 0x00};
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<Repair> fixes;
    int tracks;
  };
  Bytes long_header = file(0, 1, 96, {track});
  // Byte 7 is the low byte of the header's length. With 8 there and two bytes put in at 14, the
  // first track chunk starts at 16, so the reader has to go by the length it reads.
  long_header[7] = 8;
  long_header.insert(long_header.begin() + 14, {0xAB, 0xCD});
  Bytes alien = file(1, 2, 96, {track});
  // A foreign chunk of eight head bytes and two data bytes before the only track. The header
  // promises two tracks and this chunk must not count as one, hence missing_tracks.
  alien.insert(alien.begin() + 14, {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2});
  const Case cases[] = {
      {"a track chunk longer than the file is read to the file's end",
       file(1, 1, 96, {track}, 100),
       {Repair::chunk_past_file},
       1},
      {"fewer tracks than the header says", file(1, 3, 96, {track}), {Repair::missing_tracks}, 1},
      {"a longer header is skipped over", long_header, {Repair::long_header}, 1},
      {"other chunks are skipped", alien, {Repair::missing_tracks}, 1},
      {"tracks beyond the header's count are not read", file(1, 1, 96, {track, track}), {}, 1},
  };
  for (const Case& c : cases) {
    midi::Song song;
    base::Fault fault;
    ASSERT_TRUE(read(c.bytes, &song, &fault)) << c.name << ": " << fault.what;
    EXPECT_EQ(repairs(song), c.fixes) << c.name;
    EXPECT_EQ(song.summary.tracks, c.tracks) << c.name;
    const Bytes clean = midi::write_song(song);
    // The written header gives the tracks kept, not those declared: 3 declared and 1 found is
    // written as 1, and the false chunk length of 100 becomes the real 8. Byte 9 is still the
    // input's format, because the insertions above start at 14.
    EXPECT_EQ(clean, file(c.bytes[9], c.tracks, 96, std::vector<Bytes>(c.tracks, track))) << c.name;
  }
}

TEST(MidiReader, RefusesWhatCannotBeReadSafelyAndSaysWhere) {
  const Bytes track = {0x00, 0xFF, 0x2F, 0x00};
  // One more than the 32 allowed. Each chunk takes 12 bytes, so the one too many starts at 14 + 32
  // * 12 = 398.
  std::vector<Bytes> many(33, track);
  Bytes alien = file(1, 1, 96, {});
  alien.insert(alien.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string what;
    size_t offset;
    int track;
  };
  // With the top bit of the division set, its high byte is the frame rate as a negative number and
  // its low byte the ticks a frame. 0xE9 is -23, which is no SMPTE rate; 0xE7 is -25, which is
  // one, so that case fails on its 0 ticks instead. A bad header field is placed at its own
  // offset: length 4, format 8, track count 10, division 12, ticks a frame 13.
  const Case cases[] = {
      {"not MIDI",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0},
       "is not a MIDI file (it does not start with \"MThd\")",
       midi::kNoPlace,
       0},
      {"a cut header",
       {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1},
       "is too short: it ends inside its header (at byte 10 of 14)",
       midi::kNoPlace,
       0},
      {"a short header",
       {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 1, 0, 1, 0, 96},
       "is damaged: its header chunk is 4 bytes long, not 6",
       4,
       0},
      {"a header past the file",
       {'M', 'T', 'h', 'd', 0, 0, 1, 0, 0, 1, 0, 1, 0, 96},
       "is damaged: its header chunk runs past the end of the file",
       4,
       0},
      {"format 2", file(2, 1, 96, {track}), "is a format-2 file (a set of separate songs), which cannot be played", 8,
       0},
      {"format 7", file(7, 1, 96, {track}), "is damaged: its header gives format 7 (0, 1 or 2)", 8, 0},
      {"no track declared", file(1, 0, 96, {track}), "is damaged: its header gives no tracks", 10, 0},
      {"no track chunk", file(1, 1, 96, {}), "is too short: it ends before track 1 of 1 (at byte 14)", midi::kNoPlace,
       0},
      {"only another chunk", alien, "is damaged: it holds no \"MTrk\" track chunk", 14, 0},
      {"33 tracks", file(1, 33, 96, many), "has more than 32 tracks; at most 32 can be played", 14 + 32 * 12, 33},
      {"division 0", file(1, 1, 0, {track}), "is damaged: its header gives a division of 0 ticks a beat", 12, 0},
      {"an SMPTE rate of 23", file(1, 1, 0xE9 << 8 | 40, {track}),
       "is damaged: its header gives an SMPTE rate of 23 frames a second", 12, 0},
      {"SMPTE with 0 ticks a frame", file(1, 1, 0xE7 << 8, {track}),
       "is damaged: its header gives SMPTE timing of 0 ticks a frame", 13, 0},
  };
  for (const Case& c : cases) {
    midi::Song song;
    base::Fault fault;
    EXPECT_FALSE(read(c.bytes, &song, &fault)) << c.name;
    EXPECT_EQ(fault.what, c.what) << c.name;
    EXPECT_EQ(fault.where, c.offset == midi::kNoPlace ? "" : midi::place_text({c.offset, c.track})) << c.name;
  }
}

TEST(MidiReader, SmpteTimingBecomesOneTempoOfOneSecondABeat) {
  // 25 frames of 40 ticks: 1000 ticks a second; the file's tempo means nothing.
  const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60,
                       64,   0x87, 0x68, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00};
  midi::Song song;
  // The file's 500000 microseconds a beat (07 A1 20) gives way to 1000000 (0F 42 40), since a beat
  // is now 25 * 40 = 1000 ticks and those take one second. The note ends at delta 87 68, 7 * 128 +
  // 104 = 1000 ticks, so the song lasts 1 s.
  ASSERT_TRUE(read(file(0, 1, 0xE7 << 8 | 40, {track}), &song));
  EXPECT_EQ(song.division, 1000);
  EXPECT_EQ(song.tracks[0], (Bytes{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 60,
                                   64,   0x87, 0x68, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00}));
  EXPECT_DOUBLE_EQ(midi::song_seconds(song.summary), 1.0);
  // 29.97 frames a second: a beat of 29 frames is 29 / 29.97 s.
  ASSERT_TRUE(read(file(0, 1, 0xE3 << 8 | 10, {{0x00, 0xFF, 0x2F, 0x00}}), &song));
  EXPECT_EQ(song.division, 290);
  // This track had no tempo event, so one is put in front, with its value in bytes 4 to 6 after 00
  // FF 51 03. 29 / 29.97 s rounds to 967634 microseconds; a rate of 30000 / 1001 would give 967633
  // instead.
  EXPECT_EQ(song.tracks[0][4] << 16 | song.tracks[0][5] << 8 | song.tracks[0][6], 967634);
}

TEST(MidiReader, ASongThatTakesNoTimeIsMadeOneBeatLong) {
  // (It would loop on the spot.) The first track's end moves a beat on.
  midi::Song song;
  ASSERT_TRUE(read(file(1, 2, 96, {{0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00}, {0x00, 0xFF, 0x2F, 0x00}}), &song));
  EXPECT_EQ(repairs(song), std::vector<Repair>{Repair::no_time});
  // The end's delta grows from 0 to the 96 ticks of one beat. The second track may still end at
  // tick 0, since the longest track sets the song's length; with no tempo event the default of 120
  // beats a minute makes that beat 0.5 s.
  EXPECT_EQ(song.tracks[0], (Bytes{0x00, 0x90, 60, 64, 0x60, 0xFF, 0x2F, 0x00}));
  EXPECT_EQ(song.tracks[1], (Bytes{0x00, 0xFF, 0x2F, 0x00}));
  EXPECT_DOUBLE_EQ(midi::song_seconds(song.summary), 0.5);
}

TEST(MidiReader, LengthFollowsTheTempoMapOfEveryTrack) {
  // Two beats at 120 a minute, then two at 60 (the change in the second track): 3 s.
  const auto bytes = smf({Track().note_on(0, 0, 60).note_off(384, 0, 60), Track().tempo(192, 1000000)}, 96);
  midi::Song song;
  ASSERT_TRUE(read(bytes, &song));
  // The tempo track itself ends at tick 192, so the length has to come from one track and the pace
  // from the other: 2 * 0.5 s + 2 * 1 s.
  EXPECT_DOUBLE_EQ(midi::song_seconds(song.summary), 3.0);
  EXPECT_TRUE(midi::has_notes(song.summary));
  // A song may last a beat and still have no note to play.
  ASSERT_TRUE(read(smf({Track().tempo(0, 400000).end(96)}), &song));
  EXPECT_FALSE(midi::has_notes(song.summary));
}

// The song written for the library brings every event to the time the
// file's tempo map gives it, at the library's pace (whole milliseconds a
// beat, whole timer ticks a tick), within half a chip frame, however the
// tempo changes between the events: here 40 notes 80 to 400 ms apart,
// under a tempo that changes at odd ticks of another track, at divisions
// that need the library's ticks finer and one that does not.
TEST(MidiReader, TheSongForTheLibraryKeepsEachEventsTime) {
  for (int division : {96, 120, 480, 1000, 30000}) {
    Track notes, tempos;
    uint32_t tick = 0;
    for (int i = 0; i < 40; i++) {
      // Multiplying before dividing cuts each gap to a whole tick just once: at 1000 ticks a beat
      // the gaps run 166, 500, 833, 333, 666 and repeat.
      const uint32_t gap = static_cast<uint32_t>(division) * (1 + (i * 7) % 5) / 6;  // 1/6 to 5/6 of a beat
      // The note-off shares its note-on's tick, so only the gaps move the song on.
      notes.note_on(i ? gap : 0, 0, 60 + i % 12).note_off(0, 0, 60 + i % 12);
      tick += i ? gap : 0;
    }
    notes.end(static_cast<uint32_t>(division));
    uint32_t last = 0;
    // Ticks at 96 a beat, each with the tempo from there on. At that division the last note is at
    // tick 1904, so the changes at 7, 203 and 1111 fall among the notes, while the one at 2999
    // makes this track the longer and ends the song.
    const uint32_t changes[][2] = {{0, 480000}, {7, 416667}, {203, 612345}, {1111, 350001}, {2999, 500000}};
    for (const auto& [at, tempo] : changes) {
      const uint32_t at_tick = at * static_cast<uint32_t>(division) / 96;
      // Deltas count from the event before, so the table must stay in rising order: the
      // subtraction is unsigned and would wrap round.
      tempos.tempo(at_tick - last, tempo);
      last = at_tick;
    }
    const Bytes bytes = smf({notes, tempos.end()}, division);
    midi::Song song;
    ASSERT_TRUE(read(bytes, &song)) << division;
    // The library's song is judged by its written bytes read again, so a value that the file
    // format cannot hold would show up here.
    const Bytes played = midi::write_song(midi::song_for_library(song));
    midi::Song library;
    ASSERT_TRUE(read(played, &library)) << division;
    EXPECT_TRUE(library.fixes.empty()) << division;
    library.summary.library_pace = true;
    // Ticks may be made finer only by a whole factor k, so that file tick t is exactly tick t * k
    // in the library's song.
    ASSERT_EQ(library.division % song.division, 0) << division;
    const uint64_t k = static_cast<uint64_t>(library.division / song.division);
    EXPECT_EQ(midi::beat_at_seconds(library.summary, midi::song_seconds(library.summary)),
              midi::beat_at_seconds(song.summary, midi::song_seconds(song.summary)))
        << division << ": the beats stay the file's";
    // Each note's time: the length of the song cut off there.
    midi::Summary file_at = song.summary, library_at = library.summary;
    // Each gap is cut to a whole tick as it was when the track was built. Dividing once after
    // summing would drift off the notes at 1000 ticks a beat.
    uint64_t at = 0;
    for (int i = 0; i < 40; i++) {
      at += i ? static_cast<uint64_t>(division) * (1 + (i * 7) % 5) / 6 : 0;
      file_at.end_tick = at;
      library_at.end_tick = at * k;
      // The allowance is about 10 microseconds. Both times run from the song's start, so errors
      // may not pile up from note to note.
      EXPECT_NEAR(midi::song_seconds(library_at), midi::song_seconds(file_at), 12.0 / 1193181)
          << division << " ticks a beat, note " << i;
    }
    EXPECT_NEAR(midi::song_seconds(library.summary), midi::song_seconds(song.summary), 12.0 / 1193181) << division;
  }
}

TEST(MidiReader, TheRepairLineNamesTheFirstRepairAndCountsTheRest) {
  midi::Song song;
  // Four repairs in one small file: the high data byte, the missing end of track, the second track
  // the header promises, and a song of no length. The event's delta time is the first byte of
  // track data, hence byte 22.
  ASSERT_TRUE(read(file(1, 2, 96, {{0x00, 0x90, 60, 0xFF}}), &song));
  EXPECT_EQ(midi::fixes_text(song.fixes),
            "was repaired: a data byte of 0x80 or more, its event dropped (at byte 22, track 1), and 3 more repairs");
  EXPECT_EQ(midi::place_text({10, 0}), "byte 10, in the header");
}

TEST(MidiReader, AFileOverTheLimitIsRefusedWithoutBeingRead) {
  // A sparse file of 2 GB that starts like a MIDI file.
  char name[] = "/tmp/voz_midi_bigXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const Bytes start = file(1, 1, 96, {});
  ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  // Only the length grows; no data is written for the rest. The shift is done in off_t because 2
  // << 30 does not fit a 32-bit int.
  ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);
  close(fd);
  std::vector<uint8_t> bytes;
  base::Fault fault;
  EXPECT_FALSE(midi::read_file(name, &bytes, &fault));
  EXPECT_EQ(fault.what, "is 2147483648 bytes long, more than a MIDI file's 16 MiB");
  EXPECT_TRUE(bytes.empty());
  // Cut to exactly the limit, which shows that only a larger size is refused. The file has no
  // track chunk and read_song would refuse it, so read_file is seen to check no more than the size
  // here.
  ASSERT_EQ(truncate(name, static_cast<off_t>(midi::kMaxFileBytes)), 0);
  EXPECT_TRUE(midi::read_file(name, &bytes, &fault)) << "the limit itself is allowed";
  EXPECT_EQ(bytes.size(), midi::kMaxFileBytes);
  std::remove(name);
}

}  // namespace
}  // namespace miditest
