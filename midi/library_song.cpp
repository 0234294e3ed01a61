// A read-only packfile over bytes in memory, for load_midi_pf; see library_song.h.
#include "midi/library_song.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace midi {

namespace {

// Takes a song from a path to the library's MIDI record in steps: read_song_file parses it,
// song_for_library retimes it, write_song turns it back into bytes, and load_library_song has the
// library parse those through a table of callbacks. The callbacks share one MemoryFile, whose pos
// stays between 0 and size; the subtraction size - pos relies on that. MemoryFile does not own the
// bytes, so they must outlive the packfile.
struct MemoryFile {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

MemoryFile* mem(void* userdata) { return static_cast<MemoryFile*>(userdata); }

int mem_fclose(void*) { return 0; }
int mem_getc(void* u) {
  MemoryFile* m = mem(u);
  return m->pos < m->size ? m->data[m->pos++] : EOF;
}
int mem_ungetc(int c, void* u) {
  MemoryFile* m = mem(u);
  // Just the position steps back: c is not stored, so the next read gives the byte the buffer
  // holds there.
  if (m->pos == 0 || c == EOF) return EOF;
  --m->pos;
  return c;
}
long mem_fread(void* p, long n, void* u) {
  MemoryFile* m = mem(u);
  if (n <= 0 || m->pos >= m->size) return 0;
  const size_t count = std::min(static_cast<size_t>(n), m->size - m->pos);
  std::memcpy(p, m->data + m->pos, count);
  m->pos += count;
  return static_cast<long>(count);
}
int mem_putc(int, void*) { return EOF; }
long mem_fwrite(const void*, long, void*) { return 0; }
int mem_fseek(void* u, int offset) {
  MemoryFile* m = mem(u);
  // Offsets count from pos and go forward only: with size 10 and pos 4, 6 is accepted and reaches
  // the end, while 7 is refused and leaves pos alone.
  if (offset < 0 || static_cast<size_t>(offset) > m->size - m->pos) return -1;
  m->pos += static_cast<size_t>(offset);
  return 0;
}
int mem_feof(void* u) { return mem(u)->pos >= mem(u)->size; }
int mem_ferror(void*) { return 0; }

PACKFILE_VTABLE kMemoryVtable = {mem_fclose, mem_getc,  mem_ungetc, mem_fread, mem_putc,
                                 mem_fwrite, mem_fseek, mem_feof,   mem_ferror};

}  // namespace

MIDI* load_library_song(const std::vector<uint8_t>& smf) {
  MemoryFile file{smf.data(), smf.size(), 0};
  PACKFILE* pf = pack_fopen_vtable(&kMemoryVtable, &file);
  if (!pf) return nullptr;
  MIDI* midi = load_midi_pf(pf);
  pack_fclose(pf);
  return midi;
}

MIDI* load_midi_file(const char* path, base::Fault* fault, base::Fault* notice, Summary* summary,
                     const std::function<bool()>& stop) {
  const auto stopped = [&] {
    if (!stop || !stop()) return false;
    if (fault) {
      *fault = {"was not loaded: a stop was asked for", "", path};
      fault->kind = base::Fault::Kind::stopped;
    }
    return true;
  };
  Song song;
  // When the read fails, stopped() is not called, so it cannot overwrite the reader's fault.
  if (!read_song_file(path, &song, fault, notice, stop) || stopped()) return nullptr;
  if (summary) *summary = song.summary;
  Song timed = song_for_library(song, stop);
  song = Song();  // (at most two copies of the song at a time besides the library's)
  // A stop leaves timed empty, so this has to be asked before write_song makes a file of it.
  if (stopped()) return nullptr;
  std::vector<uint8_t> clean = write_song(timed);
  timed = Song();
  if (stopped()) return nullptr;
  MIDI* midi = load_library_song(clean);
  if (!midi && fault) *fault = {"was refused by the game library", "", path};
  return midi;
}

Summary summarize_library_song(const MIDI* midi) {
  Song song;
  song.summary.division = midi->divisions;
  song.summary.library_pace = true;
  song.division = midi->divisions;
  for (const auto& track : midi->track) {
    // Track slots without data are passed over and so take no track number.
    if (!track.data || track.len <= 0) continue;
    summarize_track(track.data, static_cast<size_t>(track.len), song.summary.tracks + 1, &song);
  }
  return song.summary;
}

}  // namespace midi
