// The table of formats: every kind of file the program plays, each told by
// its content and opened as a playback session. (The one exception is id's
// IMF music, which has no signature: it is known by its extension.)
//
// A row says how to recognise the format from the file's first bytes, which
// sound system its music plays on, how to open it as a session, how --info
// prints it, and the first line the program prints when a file of it cannot
// be played. A file that no probe recognises is offered to the module
// loader, the last row, whose refusal says why the file is none ("is not a
// RAD module", "is empty", ...). A new format is one more row in
// formats.cpp, before the module's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/fault.h"
#include "playback/session.h"

namespace playback {

// How many of a file's first bytes the probes see (fewer when the file is
// shorter): enough for a VGZ's first compressed block to unpack a VGM
// signature, and for a register log's comments before its "chip" line.
inline constexpr size_t kProbeBytes = 4096;

// What the command line says that a format needs to open or print a file:
// the rate of IMF files (--imf-rate), and whether a card was chosen (--card,
// --chip), on which a register stream then plays instead of its own.
struct FormatSettings {
  std::optional<int> imf_rate;
  bool card_chosen = false;
};

struct Format {
  const char* name;  // "RAD module", "Standard MIDI File"
  // True when a file that starts with these bytes (and has this path) is of this format.
  bool (*probe)(const uint8_t* head, size_t size, const std::string& path);
  // Installs the sound system the music plays on; false (allegro_error
  // saying why) when there is no FM sound. Formats with the same function
  // share the sound system: it is installed anew only when it changes.
  bool (*start_sound)();
  // Loads the file as a session (the sound system installed); null, with
  // why in `fault`, when it cannot be played. A file that plays but is worth
  // a word (a module whose patterns lie past its end) gets it in `notice`.
  std::unique_ptr<PlaybackSession> (*open)(const std::string& path, const FormatSettings& settings, base::Fault* fault,
                                           base::Fault* notice);
  // --info: prints the file's contents to `out`; false (nothing printed,
  // why in `fault`) when it cannot be read.
  bool (*info)(const char* path, const FormatSettings& settings, std::FILE* out, base::Fault* fault);
  // The music's own title (for tags and displays) and copyright notice (for
  // the copyright tag), in UTF-8, or empty; null: none.
  std::string (*title)(const std::string& path);
  std::string (*copyright)(const std::string& path);
  // The program's line for a file of this format that cannot be played.
  const char* invalid_text;
  // The music's parts (--mute, --solo, --stems) are its MIDI channels, not the chip's.
  bool midi_channels = false;
};

// Every format, the module's last.
std::span<const Format> formats();

// The format of the file at `path`, by its first kProbeBytes: the first row
// whose probe takes them; else (and when the file cannot be read) the module.
const Format& format_of(const std::string& path);

// The title of the music in `path`: the format's own (a module's
// description, a song's track name), else the file's name without its folder.
std::string music_title(const std::string& path);
// The music's copyright notice; empty without one.
std::string music_copyright(const std::string& path);
// The title of the music `session` plays, loaded from `path`, without
// reading the file again: its own, else the file's name.
std::string music_title(const PlaybackSession& session, const std::string& path);

}  // namespace playback
