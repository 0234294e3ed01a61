// The program's own reading of Standard MIDI Files; see midi_file.h.
#include "midi/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace app {

namespace {

constexpr char kMidiMark[4] = {'M', 'T', 'h', 'd'};

// Status bytes and meta event types.
constexpr uint8_t kStatusBit = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kSystem = 0xF0;  // system messages from here up; of them a file holds:
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExContinued = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint32_t kSmpteDivision = 0x8000;

// Reads bytes [begin, end) of a buffer, never past the end.
class ByteReader {
 public:
  ByteReader(const std::vector<uint8_t>& d, size_t begin, size_t end) : d_(d), p_(begin), end_(end) {}
  bool at_end() const { return p_ >= end_; }
  bool byte(uint8_t* v) {
    if (p_ >= end_) return false;
    *v = d_[p_++];
    return true;
  }
  bool peek(uint8_t* v) const {
    if (p_ >= end_) return false;
    *v = d_[p_];
    return true;
  }
  // A variable-length quantity: at most four bytes of seven bits.
  bool vlq(uint32_t* v) {
    *v = 0;
    for (int i = 0; i < 4; i++) {
      uint8_t b;
      if (!byte(&b)) return false;
      *v = (*v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool skip(uint32_t n) {
    if (n > end_ - p_) return false;
    p_ += n;
    return true;
  }

 private:
  const std::vector<uint8_t>& d_;
  size_t p_;
  size_t end_;
};

// A big-endian number of `bytes` bytes at `at`.
uint32_t be(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | d[at + i];
  return v;
}

// One track's events into the summary; false when the track is damaged.
bool read_track(ByteReader r, MidiSummary* out) {
  uint64_t tick = 0;
  uint8_t status = 0;
  while (!r.at_end()) {
    uint32_t delta;
    uint8_t b;
    if (!r.vlq(&delta) || !r.peek(&b)) return false;
    tick += delta;
    if (b & kStatusBit) {
      r.byte(&b);
      if (b < kSystem) status = b;  // running status: channel messages only
    } else if (!status) {
      return false;  // data without a status byte
    } else {
      b = status;
    }
    if (b == kMeta) {
      uint8_t type;
      uint32_t len;
      if (!r.byte(&type) || !r.vlq(&len)) return false;
      if (type == kMetaTempo && len == 3) {  // microseconds a beat
        uint8_t t[3];
        if (!r.byte(&t[0]) || !r.byte(&t[1]) || !r.byte(&t[2])) return false;
        out->tempos.push_back({tick, (uint32_t{t[0]} << 16) | (uint32_t{t[1]} << 8) | t[2]});
        continue;
      }
      if (!r.skip(len)) return false;
      if (type == kMetaEndOfTrack) break;
      continue;
    }
    if (b == kSysEx || b == kSysExContinued) {
      uint32_t len;
      if (!r.vlq(&len) || !r.skip(len)) return false;
      continue;
    }
    if (b >= kSystem) return false;  // no other system message belongs in a file
    const int kind = b & 0xF0;
    const int ch = b & 0x0F;
    uint8_t d1 = 0, d2 = 0;
    if (!r.byte(&d1)) return false;
    if (kind != kProgramChange && kind != kChannelPressure && !r.byte(&d2)) return false;
    if (kind == kNoteOn && d2 > 0) {
      out->channels[ch].notes++;
      out->channels[ch].keys[d1 & 0x7F] = true;
    } else if (kind == kProgramChange) {
      out->channels[ch].programs[d1 & 0x7F] = true;
    }
  }
  out->end_tick = std::max(out->end_tick, tick);
  return true;
}

// The header and every track; false unless the file is complete.
bool read_smf(const std::vector<uint8_t>& d, MidiSummary* out) {
  if (d.size() < 14 || std::memcmp(d.data(), kMidiMark, 4) != 0) return false;
  const uint32_t header = be(d, 4, 4);
  if (header < 6 || header > d.size() - 8) return false;
  out->format = static_cast<int>(be(d, 8, 2));
  const int declared = static_cast<int>(be(d, 10, 2));
  const uint32_t div = be(d, 12, 2);
  if (div & kSmpteDivision) {
    out->smpte_fps = 256 - static_cast<int>(div >> 8);  // the high byte is minus the frame rate
    out->smpte_ticks = static_cast<int>(div & 0xFF);
    if (out->smpte_ticks == 0) return false;
  } else {
    out->division = static_cast<int>(div);
    if (out->division == 0) return false;
  }
  size_t p = 8 + header;
  while (p + 8 <= d.size() && out->tracks < declared) {
    const uint32_t len = be(d, p + 4, 4);
    if (len > d.size() - p - 8) return false;
    if (std::memcmp(d.data() + p, "MTrk", 4) == 0) {
      if (!read_track(ByteReader(d, p + 8, p + 8 + len), out)) return false;
      out->tracks++;
    }
    p += 8 + len;
  }
  return out->tracks == declared && declared > 0;
}

// The General MIDI instrument names, by program number 0-127.
const char* const kProgramNames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

std::string seconds_text(double seconds) {
  const long s = std::lround(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// "0, 24-27, 33"
std::string ranges(const std::vector<bool>& set) {
  std::string out;
  for (int i = 0; i < static_cast<int>(set.size()); i++) {
    if (!set[i]) continue;
    int j = i;
    while (j + 1 < static_cast<int>(set.size()) && set[j + 1]) j++;
    char item[32];
    if (j > i)
      std::snprintf(item, sizeof item, "%s%d-%d", out.empty() ? "" : ", ", i, j);
    else
      std::snprintf(item, sizeof item, "%s%d", out.empty() ? "" : ", ", i);
    out.append(item);
    i = j;
  }
  return out;
}

}  // namespace

bool summarize_track(const uint8_t* data, size_t length, MidiSummary* out) {
  const std::vector<uint8_t> bytes(data, data + length);
  return read_track(ByteReader(bytes, 0, bytes.size()), out);
}

bool summarize_midi_file(const std::vector<uint8_t>& bytes, MidiSummary* out) { return read_smf(bytes, out); }

double midi_seconds(const MidiSummary& song) {
  std::vector<std::pair<uint64_t, uint32_t>> tempos = song.tempos;
  std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double seconds = 0;
  if (song.division == 0) {
    seconds = static_cast<double>(song.end_tick) / (song.smpte_fps * song.smpte_ticks);
  } else {
    uint64_t tick = 0;
    uint32_t tempo = 500000;
    for (const auto& [at, t] : tempos) {
      if (at > song.end_tick) break;
      seconds += static_cast<double>(at - tick) * tempo / 1e6 / song.division;
      tick = at;
      tempo = t;
    }
    seconds += static_cast<double>(song.end_tick - tick) * tempo / 1e6 / song.division;
  }
  return seconds;
}

bool is_midi_file(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char mark[4];
  const bool ok = std::fread(mark, 1, sizeof mark, f) == sizeof mark && std::memcmp(mark, kMidiMark, 4) == 0;
  std::fclose(f);
  return ok;
}

int print_midi_info(const char* path, std::FILE* out) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  MidiSummary smf;
  if (!summarize_midi_file(bytes, &smf)) return 1;

  const double seconds = midi_seconds(smf);

  std::fprintf(out, "File:      %s\n", path);
  std::fprintf(out, "Format:    Standard MIDI File, type %d, %d track%s\n", smf.format, smf.tracks,
               smf.tracks == 1 ? "" : "s");
  if (smf.division > 0)
    std::fprintf(out, "Timing:    %d ticks a beat\n", smf.division);
  else
    std::fprintf(out, "Timing:    %d frames a second, %d ticks a frame\n", smf.smpte_fps, smf.smpte_ticks);
  if (smf.tempos.empty()) {
    std::fprintf(out, "Tempo:     120 beats a minute (none given)\n");
  } else {
    std::fprintf(out, "Tempo:     %.1f beats a minute", 60e6 / std::max<uint32_t>(1, smf.tempos.front().second));
    if (smf.tempos.size() > 1)
      std::fprintf(out, ", %zu change%s", smf.tempos.size() - 1, smf.tempos.size() == 2 ? "" : "s");
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "Length:    %s\n", seconds_text(seconds).c_str());
  bool any = false;
  for (const auto& c : smf.channels) any |= c.notes > 0;
  std::fprintf(out, any ? "Channels:\n" : "Channels:  none (the song has no notes)\n");
  for (int ch = 0; ch < 16; ch++) {
    const auto& c = smf.channels[ch];
    if (c.notes == 0) continue;
    if (ch == kMidiDrumChannel) {
      std::fprintf(out, "  %2d  %6ld notes, drum keys %s\n", ch + 1, c.notes, ranges(c.keys).c_str());
    } else {
      // The programs the channel plays: 0 (the piano) until a program change.
      std::string programs;
      int count = 0;
      for (int p = 0; p < 128; p++) {
        if (!c.programs[p]) continue;
        programs += (count++ ? ", " : "") + std::to_string(p) + " " + kProgramNames[p];
      }
      if (count == 0) programs = std::string("0 ") + kProgramNames[0], count = 1;
      std::fprintf(out, "  %2d  %6ld notes, program%s %s\n", ch + 1, c.notes, count == 1 ? "" : "s",
                   programs.c_str());
    }
  }
  return 0;
}

}  // namespace app
