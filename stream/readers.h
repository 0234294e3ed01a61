// Inside the stream room: each reader's probe and read (one file each); the
// little-endian fields every reader takes from its bytes are base::read_le.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "stream/stream.h"

namespace stream {

bool probe_vgm(const uint8_t* data, size_t size, const ReadOptions& options);
bool read_vgm(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);
bool probe_vgz(const uint8_t* data, size_t size, const ReadOptions& options);
bool read_vgz(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);
bool probe_dro(const uint8_t* data, size_t size, const ReadOptions& options);
bool read_dro(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);
bool probe_imf(const uint8_t* data, size_t size, const ReadOptions& options);
bool read_imf(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);
bool probe_text_log(const uint8_t* data, size_t size, const ReadOptions& options);
bool read_text_log(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);

// Why the bytes are refused: what (a phrase to follow the file's name), and
// at which byte, as "byte N" (kNoPlace: the file as a whole).
inline bool refuse(base::Fault* fault, std::string what, size_t offset = kNoPlace) {
  *fault = base::Fault{std::move(what), offset == kNoPlace ? "" : "byte " + std::to_string(offset)};
  return false;
}

// The time after `time` + `wait` units, false when it passes kMaxTime.
inline bool add_time(uint64_t* time, uint64_t wait) {
  if (wait > kMaxTime - *time) return false;
  *time += wait;
  return true;
}

// The chips a card of `kind` carries, at their standard clocks.
std::vector<ChipInfo> chips_of(chip::ChipKind kind);

inline void add_write(Stream* stream, uint64_t time, uint16_t reg, uint8_t value) {
  Write w;
  w.time = time;
  w.reg = reg & 0x1FF;
  w.value = value;
  stream->writes.push_back(w);
}

}  // namespace stream
