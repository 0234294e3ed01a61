// The DOSBox DRO reader: the register captures of DOSBox, versions 0.1 and
// 2.0. Times in milliseconds.
//
// Version 0.1 (little-endian):
//   0x00 "DBRAWOPL"   0x08 version 0, 1 (two 16-bit words)   0x0C length in ms
//   0x10 length of the data in bytes   0x14 hardware: 0 OPL2, 1 OPL3, 2 two OPL2s,
//   32 bits, the data from 0x18 on; in the early form one byte, the data
//   from 0x15 on (told apart by the file's size, else by the bytes after it)
//   data: 0x00 dd wait dd+1 ms; 0x01 dd dd wait dd+1 ms; 0x02 / 0x03 the
//   low / high chip (or bank) from here on; 0x04 rr vv write rr (0x00-0x04)
//   with vv; any other rr vv writes rr with vv
// Version 2.0:
//   0x08 version 2, 0   0x0C length in pairs   0x10 length in ms
//   0x14 hardware: 0 OPL2, 1 two OPL2s, 2 OPL3 (not 0.1's order)
//   0x15 format 0 (interleaved)   0x16 compression 0 (none)
//   0x17 the short delay code   0x18 the long delay code   0x19 code map size (at most 128)
//   0x1A the code map, then the pairs: the short delay code with dd waits
//   dd+1 ms, the long one (dd+1)*256 ms; any other code c writes register
//   map[c & 0x7F] of the high chip (bit 7 set) or the low one with dd
#include <cstring>

#include "stream/readers.h"

namespace stream {

namespace {

constexpr char kMagic[8] = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
constexpr uint32_t kUnits = 1000;

// Version 0.1.
constexpr size_t kOldLengthBytes = 0x10;
constexpr size_t kOldHardware = 0x14;
constexpr size_t kOldData = 0x18;
constexpr size_t kEarlyData = 0x15;
enum : uint8_t {
  kOldShortDelay = 0x00,
  kOldLongDelay = 0x01,
  kOldLowChip = 0x02,
  kOldHighChip = 0x03,
  kOldEscape = 0x04
};

// Version 2.0.
constexpr size_t kNewPairs = 0x0C;
constexpr size_t kNewHardware = 0x14;
constexpr size_t kNewFormat = 0x15;
constexpr size_t kNewCompression = 0x16;
constexpr size_t kNewShortDelay = 0x17;
constexpr size_t kNewLongDelay = 0x18;
constexpr size_t kNewMapSize = 0x19;
constexpr size_t kNewMap = 0x1A;
constexpr size_t kMaxMap = 128;
constexpr uint8_t kHighChipBit = 0x80;

// A write of the high chip on a card with one OPL2 has no place.
bool write_to(Stream* s, uint64_t time, bool high, uint8_t reg, uint8_t value) {
  if (high && s->chip == chip::ChipKind::opl2) return false;
  add_write(s, time, static_cast<uint16_t>((high ? chip::kSecondBank : 0) | reg), value);
  return true;
}

std::string too_long(size_t at) {
  return "its delays add up past any length that can be played at byte " + std::to_string(at) + ": the rest dropped";
}

bool read_v01(const uint8_t* d, size_t size, Stream* s, base::Fault* fault) {
  s->version = "0.1";
  if (size < kEarlyData)
    return refuse(fault, "is too short: it ends inside its header (at byte " + std::to_string(size) + ")");
  const uint64_t bytes = base::read_le(d, kOldLengthBytes, 4);
  // The early form's hardware type is one byte: its data starts right after.
  bool early;
  if (size == kEarlyData + bytes)
    early = true;
  else if (size == kOldData + bytes)
    early = false;
  else
    early = size < kOldData || base::read_le(d, kOldHardware, 4) > 0xFF;
  const uint32_t hardware = early ? d[kOldHardware] : base::read_le(d, kOldHardware, 4);
  switch (hardware) {
    case 0:
      s->chip = chip::ChipKind::opl2;
      break;
    case 1:
      s->chip = chip::ChipKind::opl3;
      break;
    case 2:
      s->chip = chip::ChipKind::dual;
      break;
    default:
      return refuse(fault,
                    "is damaged: its header gives hardware type " + std::to_string(hardware) +
                        " (0 an OPL2, 1 an OPL3, 2 two OPL2s)",
                    kOldHardware);
  }
  s->chips = chips_of(s->chip);
  const size_t start = early ? kEarlyData : kOldData;
  size_t end = size;
  if (bytes > size - start)
    s->dropped.push_back("the file is cut: its header gives " + std::to_string(bytes) +
                         " bytes of data, the file has " + std::to_string(size - start));
  else
    end = start + static_cast<size_t>(bytes);

  uint64_t time = 0, unplaced = 0;
  bool high = false;
  size_t p = start;
  while (p < end) {
    const uint8_t code = d[p];
    const size_t n = code == kOldLowChip || code == kOldHighChip   ? 1
                     : code == kOldLongDelay || code == kOldEscape ? 3
                                                                   : 2;
    if (n > end - p) {
      s->dropped.push_back("its data is cut inside a command at byte " + std::to_string(p) + ": the rest dropped");
      break;
    }
    if (code == kOldShortDelay || code == kOldLongDelay) {
      if (!add_time(&time, (code == kOldShortDelay ? d[p + 1] : base::read_le(d, p + 1, 2)) + 1u)) {
        s->dropped.push_back(too_long(p));
        break;
      }
    } else if (code == kOldLowChip || code == kOldHighChip) {
      high = code == kOldHighChip;
    } else {
      const size_t at = code == kOldEscape ? p + 1 : p;
      if (!write_to(s, time, high, d[at], d[at + 1])) ++unplaced;
    }
    p += n;
  }
  s->length = time;
  if (unplaced > 0)
    s->dropped.push_back(std::to_string(unplaced) + " writes to a high chip that an OPL2 does not have, dropped");
  return true;
}

bool read_v20(const uint8_t* d, size_t size, Stream* s, base::Fault* fault) {
  s->version = "2.0";
  if (size < kNewMap)
    return refuse(fault, "is too short: it ends inside its header (at byte " + std::to_string(size) + ")");
  switch (d[kNewHardware]) {
    case 0:
      s->chip = chip::ChipKind::opl2;
      break;
    case 1:
      s->chip = chip::ChipKind::dual;
      break;
    case 2:
      s->chip = chip::ChipKind::opl3;
      break;
    default:
      return refuse(fault,
                    "is damaged: its header gives hardware type " + std::to_string(d[kNewHardware]) +
                        " (0 an OPL2, 1 two OPL2s, 2 an OPL3)",
                    kNewHardware);
  }
  s->chips = chips_of(s->chip);
  if (d[kNewFormat] != 0)
    return refuse(fault, "has data of format " + std::to_string(d[kNewFormat]) + ", not interleaved (0)", kNewFormat);
  if (d[kNewCompression] != 0)
    return refuse(fault, "is compressed (method " + std::to_string(d[kNewCompression]) + "), which DOSBox never wrote",
                  kNewCompression);
  const size_t map_size = d[kNewMapSize];
  if (map_size > kMaxMap)
    return refuse(fault, "is damaged: its code map has " + std::to_string(map_size) + " entries (at most 128)",
                  kNewMapSize);
  if (map_size > size - kNewMap)
    return refuse(fault, "is damaged: its code map runs past the end of the file", kNewMapSize);
  const uint8_t* map = d + kNewMap;
  const uint8_t short_delay = d[kNewShortDelay], long_delay = d[kNewLongDelay];
  const size_t start = kNewMap + map_size;
  const uint64_t pairs = base::read_le(d, kNewPairs, 4);
  size_t end = start + (size - start) / 2 * 2;
  if (pairs > (size - start) / 2)
    s->dropped.push_back("the file is cut: its header gives " + std::to_string(pairs) +
                         " pairs of data, the file has " + std::to_string((size - start) / 2));
  else
    end = start + static_cast<size_t>(pairs) * 2;

  uint64_t time = 0, unplaced = 0, unmapped = 0;
  size_t first_unmapped = 0;
  for (size_t p = start; p < end; p += 2) {
    const uint8_t code = d[p], value = d[p + 1];
    if (code == short_delay || code == long_delay) {
      const uint64_t ms = code == short_delay ? value + 1u : (value + 1u) * uint64_t{256};
      if (!add_time(&time, ms)) {
        s->dropped.push_back(too_long(p));
        break;
      }
      continue;
    }
    const size_t index = code & ~kHighChipBit;
    if (index >= map_size) {
      if (unmapped++ == 0) first_unmapped = p;
      continue;
    }
    if (!write_to(s, time, code & kHighChipBit, map[index], value)) ++unplaced;
  }
  s->length = time;
  if (unmapped > 0)
    s->dropped.push_back(std::to_string(unmapped) + " writes whose code lies past the code map, the first at byte " +
                         std::to_string(first_unmapped) + ", dropped");
  if (unplaced > 0)
    s->dropped.push_back(std::to_string(unplaced) + " writes to a high chip that an OPL2 does not have, dropped");
  return true;
}

}  // namespace

bool probe_dro(const uint8_t* data, size_t size, const ReadOptions&) {
  return size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

bool read_dro(const uint8_t* d, size_t size, const ReadOptions&, Stream* s, base::Fault* fault) {
  *s = Stream();
  s->format = Format::dro;
  s->units = kUnits;
  if (!probe_dro(d, size, {})) return refuse(fault, "is not a DOSBox DRO file (it does not start with \"DBRAWOPL\")");
  if (size < 12) return refuse(fault, "is too short: it ends inside its header (at byte " + std::to_string(size) + ")");
  const uint32_t major = base::read_le(d, 8, 2), minor = base::read_le(d, 10, 2);
  if (major == 0 && minor == 1) return read_v01(d, size, s, fault);
  if (major == 2 && minor == 0) return read_v20(d, size, s, fault);
  return refuse(fault,
                "is a DOSBox DRO file of version " + std::to_string(major) + "." + std::to_string(minor) +
                    ", which this program does not read (0.1 and 2.0)",
                8);
}

}  // namespace stream
