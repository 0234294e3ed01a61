// The DORIVU module record and the RAD loader.
//
// A loaded piece of music is one DORIVU record with three blocks hanging from
// it: the instrument records (Inst), the order list (Order) and always exactly
// 32 patterns (Pat). The loader builds it from a RAD version-1 file; the
// player moves its four position fields; the visualiser reads them.
// free_dorivu releases the record and its blocks together.
//
// Note cells keep the file's bytes as stored. A cell is reached as
//   Pat[p].channel[c].line[l]          (pattern, FM channel 0-8, line 0-63)
//
//   note[0]  bits 0-3  note: 0 none, 1-12 C# .. C above, 13-15 special
//            bits 4-6  octave 0-7
//            bit  7    fifth (high) bit of the instrument number
//   note[1]  bits 0-3  effect command, 0 for none
//            bits 4-7  low four bits of the instrument number
//   effect   effect parameter byte; 0 when the entry has no effect command
//
// Instrument numbers are the file's own: a cell's number (1 to 31) names the
// instrument that the file listed under that number, wherever it stands in
// the file's list. module::cell_inst() turns a cell into an index into Inst.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fault.h"

// The module room's own names; the records, the loader's calls and its
// texts are global, as the player and the visualiser know them.
namespace module {

constexpr int kPatterns = 32;
constexpr int kChannels = 9;
constexpr int kLines = 64;
constexpr int kInstNumbers = 32;  // cell instrument numbers 0 (none) to 31
constexpr uint8_t kNoInst = 255;  // "names no instrument"

// Format type codes of dorivu_detect_header.
constexpr int kTypeUnknown = 0;
constexpr int kTypeRad = 1;

// A module file is at most this big. Real RAD files are a few tens of
// kilobytes (pattern offsets are 16 bits); anything far larger is not one,
// and is not read further.
constexpr long kMaxFileSize = 16L << 20;

}  // namespace module

// One two-operator FM instrument: eleven OPL2 register values, in the order a
// RAD file stores them (c = carrier, m = modulator, digit = register group).
struct DORIVUInst {
  uint8_t c0;  // 0x20 group: tremolo, vibrato, sustain, key-scale rate, multiplier
  uint8_t m0;
  uint8_t c1;  // 0x40 group: key-scale level, output level
  uint8_t m1;
  uint8_t c2;  // 0x60 group: attack rate, decay rate
  uint8_t m2;
  uint8_t c3;  // 0x80 group: sustain level, release rate
  uint8_t m3;
  uint8_t cm;  // 0xC0 group: feedback, connection (the channel's)
  uint8_t c4;  // 0xE0 group: waveform select
  uint8_t m4;
};
static_assert(sizeof(DORIVUInst) == 11);

// One order entry as the file gives it: below 128 a pattern number; with
// bit 7 set a jump marker whose low seven bits are the order to continue at.
struct DORIVUOrder {
  uint8_t play_pattern;
};
static_assert(sizeof(DORIVUOrder) == 1);

// One note cell. Of a cell whose is_used is 0 the other bytes mean nothing.
struct DORIVUNote {
  uint8_t is_used;  // 1 if the file has an entry for this channel on this line
  uint8_t note[2];  // the entry's two note bytes, unchanged
  uint8_t effect;   // the effect parameter byte, 0 without an effect command
};
static_assert(sizeof(DORIVUNote) == 4);

struct DORIVUChannel {
  DORIVUNote line[module::kLines];
};

struct DORIVUPattern {
  DORIVUChannel channel[module::kChannels];
};
static_assert(sizeof(DORIVUPattern) == 9 * 64 * 4);

struct DORIVU {
  uint8_t slow_timer;     // 1: slow tick rate, 0: normal rate
  uint8_t initial_speed;  // ticks per line at the start, 0-31
  uint8_t num_inst;       // records in Inst, 1-255
  DORIVUInst* Inst;       // in the order the file lists them
  uint8_t num_orders;     // entries in Order, 0-255
  DORIVUOrder* Order;
  DORIVUPattern* Pat;   // always module::kPatterns patterns
  uint8_t cur_pattern;  // position, moved by the player
  uint8_t cur_line;
  uint8_t cur_order;
  uint8_t cur_speed;
  // inst_of[n]: index into Inst of the instrument the file numbered n
  // (1-31), or module::kNoInst when the file defines no instrument n.
  // inst_of[0] is always module::kNoInst.
  uint8_t inst_of[module::kInstNumbers];
};

// Releases Pat, Inst, Order, then the record. Null: releases nothing, -1.
// Otherwise 0. The caller makes sure no playback still reads the module.
int free_dorivu(DORIVU* music);

// Path in, a new module out (owned by the caller), null on any failure.
DORIVU* dorivu_load(const char* filename);

// 1 (module::kTypeRad) when the file starts with "RAD", else 0 (also when it
// cannot be opened).
int dorivu_detect_header(const char* filename);

// Reads a RAD version-1 module file; null on any failure.
DORIVU* load_rad(const char* filename);

namespace module {

// dorivu_load, saying why it gave null: *fault (when not null) names the file
// and, as a phrase to follow its name, the cause: "cannot be opened: No such
// file or directory", "is a folder, not a module", "is empty", "is a RAD
// module of version 2.1 (only version 1 can be played)", "is too short: it
// ends inside the order list (at byte 57 of 57)". After a load that
// succeeded, *notice (when not null) is the damage it played around, as a
// phrase to follow the file's name: "has no data for patterns 3 and 7 (the
// file ends at byte 2100, before them): they play as silence"; empty when
// the file was whole.
DORIVU* load_file(const char* filename, base::Fault* fault, std::string* notice);

// Reads a RAD version-1 module from the bytes of a whole file; null on any
// failure, with the cause in *fault's `what` (when fault is not null), and
// the damage played around in *notice, as load_file gives them. Never reads
// outside data[0 .. size-1].
DORIVU* load_rad_memory(const uint8_t* data, size_t size, base::Fault* fault = nullptr, std::string* notice = nullptr);

// The description of a RAD module from the bytes of its file: the bytes
// after the header up to its 0 byte, without it. Empty when the header's
// flags announce none, or the file is no RAD module.
std::vector<uint8_t> load_rad_description(const uint8_t* data, size_t size);

// The instrument number of a cell: the four high bits of note[1] plus bit 7
// of note[0] as the fifth bit, 0 to 31 (0: none).
inline int cell_inst_number(const DORIVUNote& cell) { return (cell.note[1] >> 4) | ((cell.note[0] & 0x80) >> 3); }

// The index into music->Inst of the instrument a cell names, or
// module::kNoInst when the cell names none (number 0, or one the file does not
// define).
inline uint8_t cell_inst(const DORIVU* music, const DORIVUNote& cell) { return music->inst_of[cell_inst_number(cell)]; }

}  // namespace module
