#pragma once

// The bytes of a Standard MIDI File that both the reader and the writer of
// the library's song use: the status and meta codes, the limits of a delta
// time, and the writing of a delta time (a variable-length quantity).

#include <cstdint>
#include <vector>

namespace midi {

constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExContinued = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // four bytes of seven bits
constexpr uint32_t kDefaultTempo = 500000;  // 120 beats a minute

// The library's player counts a tempo in whole milliseconds a beat, each of
// this many timer ticks.
constexpr uint32_t kLibraryTimerTicksPerMs = 1193;

// `v` (at most kMaxDelta) as a variable-length quantity.
inline void put_vlq(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v && n < 4);
  while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

// The delta time from tick `from` to tick `to`; a gap longer than one delta
// can say is bridged with empty text events.
inline void put_delta(std::vector<uint8_t>& out, uint64_t from, uint64_t to) {
  uint64_t gap = to - from;
  while (gap > kMaxDelta) {
    put_vlq(out, kMaxDelta);
    out.insert(out.end(), {kMeta, kMetaText, 0});
    gap -= kMaxDelta;
  }
  put_vlq(out, static_cast<uint32_t>(gap));
}

}  // namespace midi
