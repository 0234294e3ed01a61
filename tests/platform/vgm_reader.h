// Reads a VGM file of the program's register log back for the tests: the
// header's fields, every write with the sample (44100 Hz) it falls on, the
// waits, the loop and the GD3 title. Knows only the commands an OPL card's
// log holds; anything else is an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vgmtest {

struct Write {
  uint64_t sample;
  uint16_t reg;  // 0x100 and up: the second bank, or the second chip
  uint8_t value;
  uint8_t command;
};

struct Vgm {
  uint32_t version = 0, eof_offset = 0, total_samples = 0, loop_offset = 0, loop_samples = 0, data_offset = 0;
  uint32_t ym3812_clock = 0, ymf262_clock = 0;
  std::vector<Write> writes;
  uint64_t waited = 0;       // the waits, added up
  int64_t loop_sample = -1;  // where the loop offset points, in samples; -1: no command starts there
  size_t loop_write = 0;     // the writes before that point
  bool ended = false;        // 0x66 found
  std::string title;
  std::string error;
};

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 > b.size() ? 0 : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline Vgm read_vgm(const std::vector<uint8_t>& b) {
  Vgm v;
  if (b.size() < 0x80 || std::string(b.begin(), b.begin() + 4) != "Vgm ") {
    v.error = "no VGM header";
    return v;
  }
  v.eof_offset = le32(b, 0x04);
  v.version = le32(b, 0x08);
  v.total_samples = le32(b, 0x18);
  v.loop_offset = le32(b, 0x1C);
  v.loop_samples = le32(b, 0x20);
  v.data_offset = le32(b, 0x34);
  v.ym3812_clock = le32(b, 0x50);
  v.ymf262_clock = le32(b, 0x5C);
  const size_t loop_at = v.loop_offset ? 0x1C + v.loop_offset : 0;
  size_t i = 0x34 + v.data_offset;
  while (i < b.size() && !v.ended) {
    if (i == loop_at) {
      v.loop_sample = static_cast<int64_t>(v.waited);
      v.loop_write = v.writes.size();
    }
    const uint8_t c = b[i];
    if (c == 0x5A || c == 0xAA || c == 0x5E || c == 0x5F) {
      if (i + 2 >= b.size()) break;
      const uint16_t high = (c == 0xAA || c == 0x5F) ? 0x100 : 0;
      v.writes.push_back({v.waited, static_cast<uint16_t>(high | b[i + 1]), b[i + 2], c});
      i += 3;
    } else if (c == 0x61) {
      if (i + 2 >= b.size()) break;
      v.waited += b[i + 1] | b[i + 2] << 8;
      i += 3;
    } else if (c == 0x62 || c == 0x63) {
      v.waited += c == 0x62 ? 735 : 882;
      ++i;
    } else if (c >= 0x70 && c <= 0x7F) {
      v.waited += c - 0x6F;
      ++i;
    } else if (c == 0x66) {
      v.ended = true;
      ++i;
    } else {
      v.error = "unknown command " + std::to_string(c) + " at " + std::to_string(i);
      return v;
    }
  }
  if (!v.ended) {
    v.error = "no end command";
    return v;
  }
  const size_t gd3 = le32(b, 0x14) ? 0x14 + le32(b, 0x14) : 0;
  if (gd3 && gd3 + 12 <= b.size() && std::string(b.begin() + gd3, b.begin() + gd3 + 4) == "Gd3 ") {
    for (size_t k = gd3 + 12; k + 1 < b.size() && (b[k] | b[k + 1]); k += 2) v.title.push_back(static_cast<char>(b[k]));
  } else {
    v.error = "no GD3 tag";
  }
  return v;
}

}  // namespace vgmtest
