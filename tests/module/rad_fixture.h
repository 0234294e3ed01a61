// Builds RAD version-1 file images for the loader's tests and the fuzzer's
// seed corpus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace radfix {

using Bytes = std::vector<uint8_t>;
using InstBytes = std::array<uint8_t, 11>;

// Eleven distinct register bytes, so that a test sees which record landed where.
inline InstBytes inst_bytes(uint8_t seed) {
  InstBytes b{};
  for (int i = 0; i < 11; ++i) b[i] = static_cast<uint8_t>(seed * 16 + i);
  return b;
}

struct RadFile {
  std::string id = "RAD by fixture  ";  // 16 bytes
  uint8_t version = 0x10;
  uint8_t flags = 0x06;
  Bytes description;  // written (with its 0 byte) when flags bit 7 is set
  std::vector<std::pair<uint8_t, InstBytes>> instruments{{1, inst_bytes(1)}};
  Bytes orders{0};
  std::array<Bytes, 32> patterns{};  // raw pattern data; empty: offset 0
  // Pattern p takes the offset of pattern same_as[p] instead of its own data.
  std::array<std::optional<int>, 32> same_as{};
  // Offsets written as given, whatever the data.
  std::array<std::optional<uint16_t>, 32> offset{};

  // Where the parts start in bytes() (filled by bytes()).
  mutable size_t instruments_at = 0, orders_at = 0, offsets_at = 0, patterns_at = 0;

  Bytes bytes() const {
    Bytes out(id.begin(), id.end());
    out.resize(16, ' ');
    out.push_back(version);
    out.push_back(flags);
    if (flags & 0x80) {
      out.insert(out.end(), description.begin(), description.end());
      out.push_back(0);
    }
    instruments_at = out.size();
    for (const auto& [number, b] : instruments) {
      out.push_back(number);
      out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(0);
    orders_at = out.size();
    out.push_back(static_cast<uint8_t>(orders.size()));
    out.insert(out.end(), orders.begin(), orders.end());
    offsets_at = out.size();
    out.resize(out.size() + 64, 0);
    patterns_at = out.size();
    std::array<uint16_t, 32> offs{};
    for (int p = 0; p < 32; ++p) {
      if (patterns[p].empty()) continue;
      offs[p] = static_cast<uint16_t>(out.size());
      out.insert(out.end(), patterns[p].begin(), patterns[p].end());
    }
    for (int p = 0; p < 32; ++p) {
      if (same_as[p]) offs[p] = offs[*same_as[p]];
      if (offset[p]) offs[p] = *offset[p];
      out[offsets_at + 2 * p] = static_cast<uint8_t>(offs[p] & 0xFF);
      out[offsets_at + 2 * p + 1] = static_cast<uint8_t>(offs[p] >> 8);
    }
    return out;
  }
};

// One small module of each kind the loader meets, named for the corpus.
inline std::vector<std::pair<std::string, Bytes>> seed_modules() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  {
    RadFile f;
    seeds.emplace_back("minimal", f.bytes());
  }
  {
    RadFile f;
    f.flags = 0xC6;
    f.description = {'h', 'i', 0x01, 0x05, 'x'};
    f.instruments = {{1, inst_bytes(1)}, {2, inst_bytes(2)}, {5, inst_bytes(3)}, {17, inst_bytes(4)}};
    f.orders = {0, 1, 0x80};
    f.patterns[0] = {0x00, 0x01, 0x1C, 0x12, 0x05, 0x83, 0x9D, 0x20, 0xBF, 0x88, 0x01, 0x50};
    f.patterns[1] = {0x80, 0x83, 0x1C, 0x12, 0x05};
    f.same_as[2] = 1;
    seeds.emplace_back("patterns", f.bytes());
  }
  {
    RadFile f;
    f.flags = 0x83;
    f.orders = {};
    f.patterns[3] = {0xFF, 0x7F, 0x11, 0x1F, 0x01, 0xC0, 0x88, 0x21, 0x10};
    seeds.emplace_back("out-of-range", f.bytes());
  }
  {
    RadFile f;
    f.patterns[0] = {0x00, 0x00, 0x1C, 0x12, 0x05, 0x81, 0x20};
    Bytes b = f.bytes();
    b.resize(b.size() - 1);
    seeds.emplace_back("cut-pattern", b);
  }
  return seeds;
}

}  // namespace radfix
