// The stream tests' writer: one list of timed register writes (a Song) as a
// VGM, VGZ, DOSBox DRO or id IMF file, and as the text register log that
// places the same writes on the chip's frames by the rule of exact timing,
// for oplrender to replay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip/opl.h"

namespace streamtest {

// A folder of the test's own, removed with everything in it at the end.
struct Scratch {
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // A file `name` in it holding `bytes`; its path.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string path;
};

struct Timed {
  uint64_t time;  // in the song's units
  uint16_t reg;
  uint8_t value;
};

struct Song {
  chip::ChipKind kind = chip::ChipKind::opl2;
  uint32_t units = 44100;
  std::vector<Timed> writes;  // times never falling
  uint64_t length = 0;        // units, at least the last write's time
};

// Notes on every channel the kind has (18 on a pair or an OPL3: bank 1 too),
// each channel its own instrument and waveform, a drum hit in rhythm mode,
// over about `seconds`. With `wait_forms`, a chain of writes first whose
// distances are 1, 16, 17, 735, 882 and 70000 units (every wait command of
// VGM).
Song make_song(chip::ChipKind kind, uint32_t units, double seconds = 0.6, bool wait_forms = false);
// The index of the first write at or after `seconds`.
size_t write_at(const Song& song, double seconds);

struct VgmForm {
  uint32_t version = 0x151;
  size_t data_start = 0x80;          // from 1.50 on; 0x40 before
  bool name_chips = true;            // the OPL clocks in the header (1.51 on)
  bool other_chips = false;          // a data block, commands of other chips, 0x8n waits
  std::optional<size_t> loop_write;  // the loop starts at this write
  std::vector<std::string> gd3;      // the eleven GD3 strings (UTF-8), none: no tag
};
std::vector<uint8_t> vgm(const Song& song, const VgmForm& form = {});
std::vector<uint8_t> gzip(const std::vector<uint8_t>& bytes);
// DRO 0.1 (early: the one-byte hardware type) and 2.0; the song in milliseconds.
std::vector<uint8_t> dro01(const Song& song, bool early = false);
std::vector<uint8_t> dro20(const Song& song);
// IMF type 0 or 1 (with the tag's texts after the records).
std::vector<uint8_t> imf(const Song& song, int type, const std::vector<std::string>& tag = {});

// The register log of `passes` passes of the song (the later ones from
// `loop_write` on, or from the start), each write placed before frame
// floor(t * 49716 / units), `passes` passes long.
std::string reference_log(const Song& song, unsigned passes = 1, std::optional<size_t> loop_write = std::nullopt);

// The log's sound as oplrender replays it (the tool run as a program);
// empty when it fails.
std::vector<int16_t> oplrender(const std::string& log, const std::string& scratch_dir);

// Small files of one format ("vgm", "vgz", "dro", "imf" or "log") that
// between them use every form the reader knows: the fuzzers' seeds
// (fuzz/make_seeds). Names without extensions, but IMF's.
std::vector<std::pair<std::string, std::vector<uint8_t>>> seed_streams(const std::string& format);

// Where two renders first differ, and the signal-to-noise ratio of b against
// a; "" when they are the same.
std::string first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

}  // namespace streamtest
