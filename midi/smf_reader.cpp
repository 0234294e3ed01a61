// The bounds-checked reader, its repairs, and the clean file written for the
// library; see smf_reader.h.
#include "midi/smf_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "chip/opl.h"
#include "files/files.h"
#include "midi/smf_bytes.h"

namespace midi {

namespace {

// Four characters with no terminating zero, so the ids are compared with memcmp over four bytes
// and written by put_id.
constexpr char kHeaderId[4] = {'M', 'T', 'h', 'd'};
constexpr char kTrackId[4] = {'M', 'T', 'r', 'k'};
constexpr size_t kChunkHead = 8;   // id and 32-bit length
constexpr size_t kHeaderData = 6;  // format, tracks, division

// Status bytes and meta event types.
constexpr uint8_t kStatusBit = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kSystem = 0xF0;  // system messages from here up; of them a file holds:
constexpr uint8_t kMetaCopyright = 0x02;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint32_t kSmpteDivision = 0x8000;
constexpr uint32_t kOneSecond = 1000000;
// The library's MIDI player times a tick as the tempo's whole milliseconds
// of kLibraryTimerTicksPerMs timer ticks each, divided by the division: a
// tempo for which that comes to less than one timer tick a tick is not kept
// at all (the song plays on at the tempo before it).

// The fastest tempo the library keeps at `division` ticks a beat: the whole
// milliseconds a beat that make at least one timer tick a tick.
uint32_t fastest_tempo(int division) {
  // Rounds up, so the product covers at least one timer tick a tick: a division of 480 gives 1 ms,
  // 1193 still 1 ms, 1194 gives 2 ms (2386 timer ticks over 1194 ticks). The result is in
  // microseconds, to compare with a tempo event.
  const uint32_t ms = (static_cast<uint32_t>(division) + kLibraryTimerTicksPerMs - 1) / kLibraryTimerTicksPerMs;
  return std::max<uint32_t>(ms, 1) * 1000;
}

// Seconds a tick at `tempo` microseconds a beat: exactly as the file says,
// or at the library's pace.
double tick_seconds(const Summary& song, uint32_t tempo) {
  // The library's pace drops fractions twice, so it differs from the file's: 500000 at 480 ticks a
  // beat is 596500 / 480 = 1242 timer ticks a tick, the remainder lost.
  if (song.library_pace)
    return static_cast<double>(library_tick_timer_ticks(tempo, song.division)) /
           static_cast<double>(chip::kPcTimerClock);
  return static_cast<double>(tempo) / 1e6 / song.division;
}

// Reads a big-endian number of at most four bytes. It checks no bounds: callers make sure the
// bytes exist first.
uint32_t be(const uint8_t* d, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | d[i];
  return v;
}

void put_id(std::vector<uint8_t>& out, const char (&id)[4]) {
  for (char c : id) out.push_back(static_cast<uint8_t>(c));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  // The shift count is signed so that the loop can end by going below zero.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// One track chunk's events, read and written again (into the song's last
// track; with `keep` false only into the summary, each event written into a
// scratch buffer and dropped, so that a large song is not copied). A song
// the library holds (`library`) keeps its tempos however slow: they are the
// library's own whole milliseconds, which a file's slowest tempo needs a
// little more of.
class TrackReader {
 public:
  // With `keep`, the song must already have its track appended, and song->tracks must not grow
  // while the reader lives: out_ is a reference to its last element.
  TrackReader(const uint8_t* file, size_t begin, size_t end, int track, Song* song, bool keep = true,
              bool library = false)
      : d_(file),
        p_(begin),
        end_(end),
        track_(track),
        song_(song),
        keep_(keep),
        library_(library),
        out_(keep ? song->tracks.back() : scratch_) {}

  // Asked every kStopLook events: true ends the reading at once (stopped()).
  void look_at(const std::function<bool()>* stop) { stop_ = stop && *stop ? stop : nullptr; }
  // After a stop the track has no end-of-track event, so the song must not be used as it stands;
  // read_song empties it.
  bool stopped() const { return stopped_; }

  // Takes one event per turn of the loop. Damage that leaves the next event's start unknown ends
  // the track through end_track(); damage confined to one event skips it with `continue`. Either
  // way the written track closes with exactly one end-of-track event.
  void read(bool smpte) {
    Summary& sum = song_->summary;
    std::vector<uint8_t>& out = out_;
    // Zero means none yet. Meta events and SysEx leave it as it was, since only a status below
    // 0xF0 is stored.
    uint8_t status = 0;  // running status: the last channel message's
    for (uint32_t events = 0;; ++events) {
      // The count starts at 0, so `stop` is asked before the first event of each track, however
      // short.
      if (stop_ && (events % kStopLook) == 0 && (*stop_)()) {
        stopped_ = true;
        return;
      }
      if (!keep_) out.clear();
      // Also reached when the last events were dropped: whatever the loop skipped, running out of
      // bytes here means no end-of-track event was met.
      if (p_ >= end_) {
        fix(Repair::missing_end, p_);
        break;
      }
      // Kept because p_ moves on as the event is parsed; most repairs name the event's first byte,
      // its delta time.
      const size_t start = p_;
      uint32_t delta;
      switch (vlq(&delta)) {
        case Vlq::ok:
          break;
        case Vlq::cut:
          fix(Repair::truncated_event, start);
          return end_track();
        case Vlq::too_long:
          fix(Repair::bad_delta, start);
          return end_track();
      }
      if (p_ >= end_) {
        fix(Repair::truncated_event, start);
        return end_track();
      }
      uint8_t st = d_[p_];
      // A status byte is consumed, a data byte is left for the channel message code below. In 90
      // 3C 40 00 3E 40 the second event starts with 3E, takes 90 as its status and reads 3E as its
      // first data byte.
      if (st & kStatusBit) {
        ++p_;
        if (st < kSystem) status = st;
      } else if (status) {
        st = status;
      } else {
        fix(Repair::no_status, p_);
        return end_track();
      }
      // Held apart from tick_ until the event is known to be whole, so that the delta of a cut-off
      // event does not lengthen the track.
      const uint64_t tick = tick_ + delta;

      if (st == kMeta || st == kSysEx || st == kSysExContinued) {
        uint8_t type = 0;
        if (st == kMeta) {
          if (p_ >= end_) {
            fix(Repair::truncated_event, start);
            return end_track();
          }
          type = d_[p_++];
        }
        uint32_t len;
        const size_t len_at = p_;
        const Vlq v = vlq(&len);
        if (v != Vlq::ok) {
          fix(v == Vlq::cut ? Repair::truncated_event : Repair::length_past_track, start);
          return end_track();
        }
        // Compared with the bytes left, not as p_ + len against end_, so nothing can overflow; p_
        // never passes end_, so the subtraction cannot wrap.
        if (len > end_ - p_) {
          fix(Repair::length_past_track, len_at);
          return end_track();
        }
        const uint8_t* data = d_ + p_;
        // Position and time both move past the event before it is judged, so each `continue` below
        // resumes at the next event. A dropped event still takes its time: deltas of 10 (dropped)
        // and 5 are written as one delta of 15.
        p_ += len;
        tick_ = tick;
        // Not copied, as end_track() writes it; bytes left in the chunk after it are ignored.
        if (st == kMeta && type == kMetaEndOfTrack) break;
        if (st == kMeta && (type & kStatusBit)) {
          fix(Repair::bad_meta, start);
          continue;
        }
        // An empty name leaves the field empty, so a later name event of the same track can still
        // fill it.
        if (st == kMeta && type == kMetaTrackName && track_ == 1 && sum.name.empty())
          sum.name.assign(reinterpret_cast<const char*>(data), len);
        if (st == kMeta && type == kMetaCopyright && sum.copyright.empty())
          sum.copyright.assign(reinterpret_cast<const char*>(data), len);
        if (st == kMeta && type == kMetaTempo) {
          // A wrong length is turned into 0, so one test catches both kinds of bad tempo.
          uint32_t tempo = len == 3 ? be(data, 3) : 0;
          if (tempo == 0) {
            fix(Repair::bad_tempo, start);
            continue;
          }
          if (smpte) continue;  // SMPTE time has no tempo
          // Uses song_->division, so that must be set before reading starts.
          const bool fast = tempo < fastest_tempo(song_->division);
          // The fast limit holds for a library song too; only the slow one is waived for it.
          if (fast || (tempo > kSlowestTempo && !library_)) {
            fix(fast ? Repair::fast_tempo : Repair::slow_tempo, start);
            // Both limits fit the event's three bytes: the slowest is 16740000, below 16777216.
            // The summary gets the same changed value, so lengths computed from it match the song
            // as written.
            tempo = fast ? fastest_tempo(song_->division) : kSlowestTempo;
            put_delta(out, tick);
            out.insert(out.end(), {kMeta, kMetaTempo, 3, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
            sum.tempos.push_back({tick, tempo});
            continue;
          }
          sum.tempos.push_back({tick, tempo});
        }
        // Must come after the last check that can drop the event: put_delta marks the time as
        // written, and a drop after it would leave a delta with no event.
        put_delta(out, tick);
        out.push_back(st);
        if (st == kMeta) out.push_back(type);
        put_vlq(out, len);
        out.insert(out.end(), data, data + len);
        continue;
      }
      if (st >= kSystem) {
        // The status here was read from the file, never lent by running status, so it is the byte
        // just before p_.
        fix(Repair::system_message, p_ - 1);
        return end_track();
      }

      const int kind = st & 0xF0;
      const int ch = st & 0x0F;
      // Program change and channel pressure carry one data byte, the other channel messages two.
      const size_t n = (kind == kProgramChange || kind == kChannelPressure) ? 1 : 2;
      if (end_ - p_ < n) {
        fix(Repair::truncated_event, start);
        return end_track();
      }
      const uint8_t d1 = d_[p_];
      const uint8_t d2 = n == 2 ? d_[p_ + 1] : 0;
      p_ += n;
      tick_ = tick;
      // One test for both bytes; d2 is 0 for a one-byte message and cannot trigger it. The bytes
      // are already skipped, so the next event is read from its own start.
      if ((d1 | d2) & kStatusBit) {
        fix(Repair::high_data_byte, start);
        continue;
      }
      put_delta(out, tick);
      // The status is written even where the file relied on running status, so dropping an event
      // can never change the meaning of the one after it.
      out.push_back(st);
      out.push_back(d1);
      if (n == 2) out.push_back(d2);
      // A note-on with velocity 0 is a note-off, so it is copied but not counted as a note.
      if (kind == kNoteOn && d2 > 0) {
        sum.channels[ch].notes++;
        sum.channels[ch].keys[d1] = true;
      } else if (kind == kProgramChange) {
        sum.channels[ch].programs[d1] = true;
      }
    }
    end_track();
  }

 private:
  enum class Vlq { ok, cut, too_long };

  // Reads at most four bytes, so the value stays within kMaxDelta: 81 48 gives 1 x 128 + 72 = 200.
  // A fourth byte with its top bit still set is too_long. Unless the result is ok, the value is
  // only partial and p_ has moved, so callers use neither.
  Vlq vlq(uint32_t* v) {
    *v = 0;
    for (int i = 0; i < 4; i++) {
      if (p_ >= end_) return Vlq::cut;
      const uint8_t b = d_[p_++];
      *v = (*v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return Vlq::ok;
    }
    return Vlq::too_long;
  }

  void fix(Repair r, size_t at) { song_->fixes.push_back({r, {at, track_}}); }

  // The delta time from the last event written to `tick`. A gap longer than
  // one delta can say (after dropped events) is bridged with empty text
  // events.
  void put_delta(std::vector<uint8_t>& out, uint64_t tick) {
    // `tick` must not lie before written_tick_, or the unsigned gap would wrap; this holds because
    // tick_ only grows within a track.
    midi::put_delta(out, written_tick_, tick);
    written_tick_ = tick;
  }

  // The end-of-track event: at its own time when the file has one, else at
  // the end of the last whole event.
  void end_track() {
    std::vector<uint8_t>& out = out_;
    put_delta(out, tick_);
    out.insert(out.end(), {kMeta, kMetaEndOfTrack, 0});
    // Tracks play side by side, so the song ends with the longest of them.
    song_->summary.end_tick = std::max(song_->summary.end_tick, tick_);
  }

  const uint8_t* d_;
  size_t p_;
  size_t end_;
  int track_;
  Song* song_;
  bool keep_;
  bool library_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t>& out_;
  uint64_t tick_ = 0;          // the time of the last whole event read
  uint64_t written_tick_ = 0;  // the time of the last event written
  static constexpr uint32_t kStopLook = 1 << 16;  // a few milliseconds of reading
  const std::function<bool()>* stop_ = nullptr;
  bool stopped_ = false;
};

// Lets a caller report and return in one statement. With kNoPlace the fault carries no place text.
bool refuse(base::Fault* fault, std::string what, size_t offset, int track = 0) {
  return base::fail(fault, {std::move(what), offset == kNoPlace ? "" : place_text({offset, track})});
}

}  // namespace

uint64_t library_tick_timer_ticks(uint32_t tempo, int division) {
  if (division <= 0) return 0;
  // The tempo is cut to whole milliseconds first, then the division cuts again. The product is
  // taken in 64 bits, since a tempo near the top of 32 bits would overflow. The result can be 0:
  // 1000 at 1194 ticks a beat is 1193 / 1194.
  return uint64_t{tempo / 1000} * kLibraryTimerTicksPerMs / static_cast<uint32_t>(division);
}

// Each text is a phrase that fits after "was repaired: " in fixes_text. The switch has no default,
// so compilers can warn of a Repair without a text.
const char* repair_text(Repair r) {
  switch (r) {
    case Repair::truncated_event:
      return "an event cut off by the end of its track, dropped";
    case Repair::high_data_byte:
      return "a data byte of 0x80 or more, its event dropped";
    case Repair::no_status:
      return "a data byte without a status byte; the track ends there";
    case Repair::length_past_track:
      return "a length running past the end of the track; the track ends there";
    case Repair::bad_delta:
      return "a delta time longer than four bytes; the track ends there";
    case Repair::system_message:
      return "a system message that has no place in a file; the track ends there";
    case Repair::missing_end:
      return "no end-of-track event, one added";
    case Repair::bad_tempo:
      return "a tempo of zero or of a wrong length, dropped";
    case Repair::chunk_past_file:
      return "a track longer than the file, read to the file's end";
    case Repair::missing_tracks:
      return "fewer tracks than the header says";
    case Repair::long_header:
      return "a header longer than 6 bytes, the rest skipped";
    case Repair::fast_tempo:
      return "a tempo faster than the player keeps, slowed to the fastest it keeps";
    case Repair::slow_tempo:
      return "a tempo slower than the player keeps, quickened to the slowest it keeps";
    case Repair::bad_meta:
      return "a meta event of type 0x80 or more, dropped";
    case Repair::no_time:
      return "a song that takes no time, made one beat long";
  }
  return "";
}

void summarize_track(const uint8_t* data, size_t size, int track, Song* song) {
  // Counts the track without adding to song->tracks. Results add to what the summary already
  // holds, and places in new fixes count from the start of `data`, not of a file.
  song->summary.tracks++;
  TrackReader(data, 0, size, track, song, /*keep=*/false, /*library=*/true).read(/*smpte=*/false);
}

std::string place_text(const Place& at) {
  return "byte " + std::to_string(at.offset) +
         (at.track > 0 ? ", track " + std::to_string(at.track) : ", in the header");
}

std::string fixes_text(const std::vector<Fix>& fixes) {
  if (fixes.empty()) return "";
  std::string text =
      std::string("was repaired: ") + repair_text(fixes.front().what) + " (at " + place_text(fixes.front().at) + ")";
  // The count leaves out the repair already named, so two fixes give "1 more repair", hence the
  // singular at size 2.
  if (fixes.size() > 1)
    text += ", and " + std::to_string(fixes.size() - 1) + " more repair" + (fixes.size() == 2 ? "" : "s");
  return text;
}

// Checks the header field by field, then walks the chunks. The song is reset first; after a
// refusal it may hold what was read up to then, so use it only on true.
bool read_song(const uint8_t* d, size_t size, Song* song, base::Fault* fault, const std::function<bool()>& stop) {
  *song = Song();
  Summary& sum = song->summary;
  if (size < 4 || std::memcmp(d, kHeaderId, 4) != 0)
    return refuse(fault, "is not a MIDI file (it does not start with \"MThd\")", kNoPlace);
  // From here on the fixed header fields, bytes 4 to 13, can be read without further checks.
  if (size < kChunkHead + kHeaderData)
    return refuse(fault, "is too short: it ends inside its header (at byte " + std::to_string(size) + " of 14)",
                  kNoPlace);
  const uint32_t header = be(d + 4, 4);
  if (header < kHeaderData)
    return refuse(fault, "is damaged: its header chunk is " + std::to_string(header) + " bytes long, not 6", 4);
  // Keeps the start of the first chunk within the file, which the chunk loop relies on.
  if (header > size - kChunkHead) return refuse(fault, "is damaged: its header chunk runs past the end of the file", 4);
  if (header > kHeaderData) song->fixes.push_back({Repair::long_header, {kChunkHead + kHeaderData, 0}});

  sum.format = static_cast<int>(be(d + 8, 2));
  if (sum.format == 2) return refuse(fault, "is a format-2 file (a set of separate songs), which cannot be played", 8);
  if (sum.format > 2)
    return refuse(fault, "is damaged: its header gives format " + std::to_string(sum.format) + " (0, 1 or 2)", 8);
  const int declared = static_cast<int>(be(d + 10, 2));
  if (declared == 0) return refuse(fault, "is damaged: its header gives no tracks", 10);

  const uint32_t div = be(d + 12, 2);
  bool smpte = false;
  if (div & kSmpteDivision) {
    smpte = true;
    // For a division of E7 28, 256 - 231 = 25 frames a second and 0x28 = 40 ticks a frame, so
    // song->division becomes 1000. sum.division stays 0, which is how song_seconds and
    // beat_at_seconds recognize SMPTE timing.
    sum.smpte_fps = 256 - static_cast<int>(div >> 8);  // the high byte is minus the frame rate
    sum.smpte_ticks = static_cast<int>(div & 0xFF);
    if (sum.smpte_fps != 24 && sum.smpte_fps != 25 && sum.smpte_fps != 29 && sum.smpte_fps != 30)
      return refuse(
          fault, "is damaged: its header gives an SMPTE rate of " + std::to_string(sum.smpte_fps) + " frames a second",
          12);
    if (sum.smpte_ticks == 0) return refuse(fault, "is damaged: its header gives SMPTE timing of 0 ticks a frame", 13);
    song->division = sum.smpte_fps * sum.smpte_ticks;
  } else {
    sum.division = static_cast<int>(div);
    if (sum.division == 0) return refuse(fault, "is damaged: its header gives a division of 0 ticks a beat", 12);
    song->division = sum.division;
  }

  size_t p = kChunkHead + header;
  bool other_chunks = false;
  // Needs room for a whole chunk head. p never exceeds the file size, so the subtractions in the
  // loop cannot wrap; chunks after the declared number of tracks are not looked at.
  while (p <= size - kChunkHead && sum.tracks < declared) {
    const uint32_t len = be(d + p + 4, 4);
    const bool track = std::memcmp(d + p, kTrackId, 4) == 0;
    const size_t begin = p + kChunkHead;
    size_t end = begin + len;
    if (len > size - begin) {
      // An overlong chunk of another kind ends the search, as nothing can follow it; an overlong
      // track is still worth reading up to the file's end.
      if (!track) break;
      song->fixes.push_back({Repair::chunk_past_file, {p + 4, sum.tracks + 1}});
      end = size;
    }
    other_chunks |= !track;
    if (track) {
      // Tested when one more track actually turns up, so a header that merely declares too many is
      // not refused for it.
      if (sum.tracks == kMaxTracks)
        return refuse(fault,
                      "has more than " + std::to_string(kMaxTracks) + " tracks; at most " + std::to_string(kMaxTracks) +
                          " can be played",
                      p, sum.tracks + 1);
      sum.tracks++;
      song->tracks.emplace_back();
      if (song->tracks.size() == 1 && smpte) {
        // The one tempo of SMPTE time: a beat is `division` ticks, one second
        // of frames (29.97 frames a second: 29 frames take 29/29.97 s).
        const uint32_t tempo = sum.smpte_fps == 29 ? 967634 : kOneSecond;
        std::vector<uint8_t>& out = song->tracks.back();
        // The leading 0 is the event's delta. It stands at tick 0, where the reader's written time
        // also starts, so the events appended after it keep their right deltas. It is not entered
        // in sum.tempos.
        out.insert(out.end(), {0, kMeta, kMetaTempo, 3, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
      }
      // Created after emplace_back, because it writes into the last track.
      TrackReader reader(d, begin, end, sum.tracks, song);
      reader.look_at(&stop);
      reader.read(smpte);
      if (reader.stopped()) {
        *song = Song();
        base::Fault why("was not read: a stop was asked for");
        why.kind = base::Fault::Kind::stopped;
        return base::fail(fault, std::move(why));
      }
    }
    p = end;
  }
  if (sum.tracks == 0) {
    // Tells a file cut short before its first track from one that holds complete chunks but no
    // track among them.
    if (!other_chunks)
      return refuse(fault,
                    "is too short: it ends before track 1 of " + std::to_string(declared) + " (at byte " +
                        std::to_string(size) + ")",
                    kNoPlace);
    return refuse(fault, "is damaged: it holds no \"MTrk\" track chunk", kChunkHead + header);
  }
  if (sum.tracks < declared) song->fixes.push_back({Repair::missing_tracks, {10, 0}});
  // No end tick means that every track ends at 0, so the first one's last delta is a single 0 byte
  // and its end event takes exactly four bytes. At 480 ticks a beat the new delta is 83 60.
  if (sum.end_tick == 0 && song->tracks.front().size() >= 4) {
    // The first track's end-of-track event (the last four bytes, its delta 0) a beat later.
    std::vector<uint8_t>& first = song->tracks.front();
    first.resize(first.size() - 4);
    put_vlq(first, static_cast<uint32_t>(song->division));
    first.insert(first.end(), {kMeta, kMetaEndOfTrack, 0});
    sum.end_tick = static_cast<uint64_t>(song->division);
    song->fixes.push_back({Repair::no_time, {kChunkHead + header, 1}});
  }
  return true;
}

std::vector<uint8_t> write_song(const Song& song) {
  // Adds up the exact size, so the output buffer is allocated once.
  size_t total = kChunkHead + kHeaderData;
  for (const auto& t : song.tracks) total += kChunkHead + t.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  put_id(out, kHeaderId);
  put32(out, kHeaderData);
  put16(out, static_cast<uint32_t>(song.summary.format));
  put16(out, static_cast<uint32_t>(song.tracks.size()));
  // Takes song.division, not the summary's, which is 0 for SMPTE timing. It always has bit 15
  // clear, so the written file reads as ticks a beat.
  put16(out, static_cast<uint32_t>(song.division));
  for (const auto& t : song.tracks) {
    put_id(out, kTrackId);
    put32(out, static_cast<uint32_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

bool read_file(const char* path, std::vector<uint8_t>* bytes, base::Fault* fault) {
  base::Fault why;
  if (!files::read_file(path, kMaxFileBytes, bytes, &why)) {
    // Rewords the fault to follow the file's name in a message; kinds without a text of their own
    // pass theirs on.
    switch (why.kind) {
      case base::Fault::Kind::too_large:
        return refuse(fault, "is " + std::to_string(why.size) + " bytes long, more than a MIDI file's 16 MiB",
                      kNoPlace);
      case base::Fault::Kind::cannot_read:
        return refuse(fault, "cannot be read completely", kNoPlace);
      default:
        return refuse(fault, why.what, kNoPlace);
    }
  }
  if (bytes->empty()) return refuse(fault, "is empty", kNoPlace);
  return true;
}

bool read_song_file(const char* path, Song* song, base::Fault* fault, base::Fault* notice,
                    const std::function<bool()>& stop) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes, fault) || !read_song(bytes.data(), bytes.size(), song, fault, stop)) {
    // The readers below know only bytes and offsets, so the file's name is added here, for both
    // steps and for a stop as well.
    if (fault) fault->file = path;
    return false;
  }
  if (song->fixes.empty()) return true;
  if (notice)
    *notice = {fixes_text(song->fixes), "", path};
  else
    std::fprintf(stderr, "vozivezivu: %s %s\n", path, fixes_text(song->fixes).c_str());
  return true;
}

double song_seconds(const Summary& song) {
  if (song.division == 0) {
    const double fps = song.smpte_fps == 29 ? 29.97 : song.smpte_fps;
    // With 25 frames of 40 ticks, 3000 ticks last 3 seconds; the 29 stored for 29.97 is turned
    // back into the true rate first.
    return static_cast<double>(song.end_tick) / (fps * song.smpte_ticks);
  }
  std::vector<std::pair<uint64_t, uint32_t>> tempos = song.tempos;
  // Tempos were gathered track by track, so they are put in time order. The stable sort keeps file
  // order at equal ticks, where the later one takes effect.
  std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double seconds = 0;
  uint64_t tick = 0;
  uint32_t tempo = kDefaultTempo;
  // Each turn adds the stretch before a change at the tempo in force until then. At 480 ticks a
  // beat, exact pace, a change to 1000000 at tick 960 and an end at 1920 give 1 s + 2 s = 3 s.
  for (const auto& [at, t] : tempos) {
    // Also keeps the unsigned subtraction after the loop from wrapping.
    if (at > song.end_tick) break;
    seconds += static_cast<double>(at - tick) * tick_seconds(song, tempo);
    tick = at;
    tempo = t;
  }
  seconds += static_cast<double>(song.end_tick - tick) * tick_seconds(song, tempo);
  return seconds;
}

double beat_at_seconds(const Summary& song, double seconds) {
  if (song.division == 0) return -1;
  std::vector<std::pair<uint64_t, uint32_t>> tempos = song.tempos;
  std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double at_seconds = 0;
  uint64_t tick = 0;
  uint32_t tempo = kDefaultTempo;
  for (const auto& [at, t] : tempos) {
    const double next = at_seconds + static_cast<double>(at - tick) * tick_seconds(song, tempo);
    // Stops at the first change not yet reached, leaving tick, at_seconds and tempo at the start
    // of the stretch that holds `seconds`.
    if (next > seconds) break;
    at_seconds = next;
    tick = at;
    tempo = t;
  }
  const double per_tick = tick_seconds(song, tempo);
  // Adds the ticks run since the last change: in the example of song_seconds, 2 s is tick 960 +
  // 480 = 1440, beat 3. A library pace of zero timer ticks would divide by zero, so it adds
  // nothing. The result is not held to end_tick and runs on past the song's end.
  const double ticks = static_cast<double>(tick) + (per_tick > 0 ? (seconds - at_seconds) / per_tick : 0);
  return ticks / song.division;
}

bool has_notes(const Summary& song) {
  // The counts leave out note-ons of velocity 0, so a song with nothing but those has no notes.
  for (const auto& c : song.channels)
    if (c.notes > 0) return true;
  return false;
}

}  // namespace midi
