// The program's own reading of Standard MIDI Files; see midi_file.h.
#include "midi/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "files/files.h"
#include "midi/smf_reader.h"

namespace midi {

namespace {

constexpr char kMidiMark[4] = {'M', 'T', 'h', 'd'};

// The General MIDI instrument names, by program number 0-127.
const char* const kProgramNames[128] = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavinet",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar Harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "Synth Strings 1",
    "Synth Strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bagpipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

// "0, 24-27, 33"
std::string ranges(const std::vector<bool>& set) {
  // Each pass of the loop writes one run of set entries. With 24 to 27 and 33 set, i stops at 24,
  // j walks on to 27 and "24-27" is written; the next pass finds 33 alone and writes ", 33". An
  // empty set gives an empty string.
  std::string out;
  for (int i = 0; i < static_cast<int>(set.size()); i++) {
    if (!set[i]) continue;
    int j = i;
    while (j + 1 < static_cast<int>(set.size()) && set[j + 1]) j++;
    // Room for the longest item: a separator of 2, two ints of up to 11 characters, a dash and the
    // terminator make 26.
    char item[32];
    if (j > i)
      std::snprintf(item, sizeof item, "%s%d-%d", out.empty() ? "" : ", ", i, j);
    else
      std::snprintf(item, sizeof item, "%s%d", out.empty() ? "" : ", ", i);
    out.append(item);
    // The loop's own i++ then skips j + 1 too, which is known to be unset or past the end.
    i = j;
  }
  return out;
}

// A MIDI file's text as UTF-8: kept when it is UTF-8 already, else read as
// Latin-1; control characters become spaces.
std::string midi_text(const std::string& raw) {
  // The whole text is judged before a byte is converted, since one bad sequence makes all of it
  // Latin-1.
  bool utf8 = true;
  for (size_t i = 0; i < raw.size() && utf8;) {
    const auto c = static_cast<uint8_t>(raw[i]);
    // The number of continuation bytes the lead byte calls for; 4 marks a byte that cannot start a
    // sequence, such as a stray 0x80 to 0xBF.
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it. For "caf" followed by 0xE9, i is 3 and extra 2, and 5 is not below the size of 4, so the
    // text is taken as Latin-1.
    utf8 = extra < 4 && i + extra < raw.size();
    for (size_t k = 1; utf8 && k <= extra; ++k) utf8 = (static_cast<uint8_t>(raw[i + k]) & 0xC0) == 0x80;
    i += extra + 1;
  }
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 32 || c == 127) {
      out.push_back(' ');
    } else if (utf8 || c < 0x80) {
      out.push_back(ch);
    } else {
      // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9
      // becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The song at `path`, read without a word: the repairs are said once, when
// the song is loaded or described, not again for its title and tags.
bool read_quietly(const std::string& path, midi::Song* song) {
  std::vector<uint8_t> bytes;
  // The null fault and notice keep both calls silent; a file that cannot be read leaves bytes
  // unparsed and gives false.
  return midi::read_file(path.c_str(), &bytes, nullptr) && midi::read_song(bytes.data(), bytes.size(), song, nullptr);
}

}  // namespace

// The range is checked at both ends because the table has exactly 128 entries.
const char* program_name(int program) { return program >= 0 && program < 128 ? kProgramNames[program] : ""; }

// The order matters: midi_text has turned control characters at the ends into spaces before
// trimmed runs, and trimming comes before unquoted so that padding does not hide the quote marks.
std::string song_title(const Summary& song) { return base::unquoted(base::trimmed(midi_text(song.name))); }

std::string song_copyright(const Summary& song) { return base::trimmed(midi_text(song.copyright)); }

std::string song_title(const std::string& path) {
  midi::Song song;
  return read_quietly(path, &song) ? song_title(song.summary) : "";
}

std::string song_copyright(const std::string& path) {
  midi::Song song;
  return read_quietly(path, &song) ? song_copyright(song.summary) : "";
}

bool is_midi_data(const uint8_t* head, size_t size) {
  // The size is compared first so that a head shorter than four bytes is never read past its end.
  // The mark is a char array without a terminator, so sizeof gives 4.
  return size >= sizeof kMidiMark && std::memcmp(head, kMidiMark, sizeof kMidiMark) == 0;
}

bool print_midi_info(const char* path, std::FILE* out, base::Fault* fault) {
  midi::Song song;
  if (!midi::read_song_file(path, &song, fault)) return false;
  const midi::Summary& smf = song.summary;
  const double seconds = midi::song_seconds(smf);

  std::fprintf(out, "File:      %s\n", path);
  std::fprintf(out, "Format:    Standard MIDI File, type %d, %d track%s\n", smf.format, smf.tracks,
               smf.tracks == 1 ? "" : "s");
  // A division that is not positive means the file counts time in SMPTE frames, not beats.
  if (smf.division > 0)
    std::fprintf(out, "Timing:    %d ticks a beat\n", smf.division);
  else
    std::fprintf(out, "Timing:    %d frames a second, %d ticks a frame\n", smf.smpte_fps, smf.smpte_ticks);
  if (smf.tempos.empty()) {
    std::fprintf(out, "Tempo:     120 beats a minute (none given)\n");
  } else {
    // Tempos are held as microseconds a beat, so 500000 prints as 120.0. The lower bound of 1
    // keeps a tempo of 0 from dividing by zero.
    std::fprintf(out, "Tempo:     %.1f beats a minute", 60e6 / std::max<uint32_t>(1, smf.tempos.front().second));
    // The first tempo is the starting one and not a change, so a list of two prints "1 change".
    if (smf.tempos.size() > 1)
      std::fprintf(out, ", %zu change%s", smf.tempos.size() - 1, smf.tempos.size() == 2 ? "" : "s");
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "Length:    %s\n", base::clock_text(seconds).c_str());
  std::fprintf(out, midi::has_notes(smf) ? "Channels:\n" : "Channels:  none (the song has no notes)\n");
  for (int ch = 0; ch < 16; ch++) {
    const auto& c = smf.channels[ch];
    // Channels without notes are left out even when they hold program changes.
    if (c.notes == 0) continue;
    // Channels count from 0 here and are printed from 1. On the drum channel the keys choose the
    // sounds, so they are listed in place of programs.
    if (ch == midi::kDrumChannel) {
      std::fprintf(out, "  %2d  %6ld notes, drum keys %s\n", ch + 1, c.notes, ranges(c.keys).c_str());
    } else {
      // The programs the channel plays: 0 (the piano) until a program change.
      std::string programs;
      // Counts the programs listed so far; it decides the comma before each one after the first,
      // and the plural below.
      int count = 0;
      for (int p = 0; p < 128; p++) {
        if (!c.programs[p]) continue;
        programs += (count++ ? ", " : "") + std::to_string(p) + " " + kProgramNames[p];
      }
      if (count == 0) programs = std::string("0 ") + kProgramNames[0], count = 1;
      std::fprintf(out, "  %2d  %6ld notes, program%s %s\n", ch + 1, c.notes, count == 1 ? "" : "s", programs.c_str());
    }
  }
  return true;
}

}  // namespace midi
