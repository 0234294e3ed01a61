// The table of formats; see formats.h.
#include "playback/formats.h"

#include <cstring>
#include <vector>

#include "base/text.h"
#include "files/files.h"
#include "midi/library_song.h"
#include "midi/midi_file.h"
#include "module/dorivu.h"
#include "platform/stop_signals.h"
#include "playback/midi_session.h"
#include "playback/module_info.h"
#include "playback/sound_start.h"
#include "playback/stream_session.h"
#include "player/dorivu_player.h"

namespace playback {

namespace {

// ---- RAD modules ----------------------------------------------------------------------------------

bool is_rad(const uint8_t* head, size_t size, const std::string&) {
  return size >= 3 && std::memcmp(head, "RAD", 3) == 0;
}

bool start_module_player() { return start_module_sound() && dorivu_init() == 0; }

std::unique_ptr<PlaybackSession> open_module(const std::string& path, const FormatSettings&, base::Fault* fault,
                                             base::Fault* notice) {
  std::string damage;
  DORIVU* music = module::load_file(path.c_str(), fault, &damage);
  if (!music) return nullptr;
  if (!damage.empty()) *notice = {damage, "", path};
  std::unique_ptr<PlaybackSession> session = module_session(music);
  session->set_tags({module_title(path), ""});  // (a module is small: its description is read again)
  return session;
}

bool module_info(const char* path, const FormatSettings&, std::FILE* out, base::Fault* fault) {
  return print_module_info(path, out, fault);
}

// ---- Standard MIDI Files --------------------------------------------------------------------------

bool is_midi(const uint8_t* head, size_t size, const std::string&) { return midi::is_midi_data(head, size); }

std::unique_ptr<PlaybackSession> open_midi(const std::string& path, const FormatSettings&, base::Fault* fault,
                                           base::Fault* notice) {
  // The file is read once: the song and its words from one reading, which a
  // stop cuts short.
  midi::Summary read;
  MIDI* song = midi::load_midi_file(path.c_str(), fault, notice, &read, platform::stopping);
  if (!song) return nullptr;
  std::unique_ptr<PlaybackSession> session = midi_session(song);
  session->set_tags({midi::song_title(read), midi::song_copyright(read)});
  return session;
}

bool midi_info(const char* path, const FormatSettings&, std::FILE* out, base::Fault* fault) {
  return midi::print_midi_info(path, out, fault);
}

// ---- register streams -----------------------------------------------------------------------------

// A stream plays on a chip of its own, without the FM driver: there is no
// sound system to start.
bool start_no_sound() { return true; }

const Format kFormats[] = {
    {"Standard MIDI File", is_midi, start_midi_sound, open_midi, midi_info, midi::song_title, midi::song_copyright,
     "Invalid or corrupted MIDI file!\n", true},
    {"register stream", is_stream_data, start_no_sound, open_stream, print_stream_info, stream_title, nullptr,
     "Invalid or corrupted register stream!\n"},
    // The module's row stays last: it takes every file no other row takes.
    {"RAD module", is_rad, start_module_player, open_module, module_info, module_title, nullptr,
     "Invalid or corrupted module!\n"},
};

}  // namespace

std::span<const Format> formats() { return kFormats; }

const Format& format_of(const std::string& path) {
  std::vector<uint8_t> head;
  files::read_head(path, kProbeBytes, &head, nullptr);  // nothing to look at: the last row's opener says why
  for (const Format& format : kFormats)
    if (format.probe(head.data(), head.size(), path)) return format;
  return kFormats[std::size(kFormats) - 1];
}

std::string music_title(const std::string& path) {
  const Format& format = format_of(path);
  if (format.title)
    if (std::string title = format.title(path); !title.empty()) return title;
  return base::base_name(path);
}

std::string music_title(const PlaybackSession& session, const std::string& path) {
  return session.tags().title.empty() ? base::base_name(path) : session.tags().title;
}

std::string music_copyright(const std::string& path) {
  const Format& format = format_of(path);
  return format.copyright ? format.copyright(path) : "";
}

}  // namespace playback
