// The VGM reader: versions 1.00 to 1.72, the chips of the OPL family.
//
// Header (little-endian; "rel" offsets count from their own field):
//   0x00 "Vgm "             0x04 end of file (rel)     0x08 version, BCD (0x151: 1.51)
//   0x14 GD3 tag (rel)      0x18 total samples         0x1C loop (rel; 0: none)
//   0x20 loop samples       0x34 data (rel; from 1.50 on, else the data starts at 0x40)
//   from 1.51 on: 0x50 YM3812 clock, 0x54 YM3526, 0x58 Y8950, 0x5C YMF262;
//   bit 30 of a clock: two of that chip. A field at or past the data's start
//   is not there (it reads 0).
// Commands (the waits count samples at 44100 Hz):
//   0x5A rr dd  YM3812    0xAA  the second one      0x5B / 0xAB  YM3526, the second
//   0x5C rr dd  Y8950     0xAC  the second one      0x5E / 0x5F  YMF262 port 0 / 1
//   0x61 nn nn  wait n    0x62  wait 735            0x63  wait 882
//   0x64 cc nn nn         the wait of 0x62 or 0x63 (cc) is n from here on
//   0x7n  wait n+1        0x8n  a YM2612 sample, then wait n
//   0x66  end of the data 0x67 0x66 tt ss ss ss ss  a data block of ss bytes
// Every other command of the format is skipped by its length; a code the
// format does not define ends the data there.
//
// Chips. A YMF262 makes the stream an OPL3 (bank 1 from port 1); otherwise
// the first two chips of the YM3812 family, in the order YM3812, YM3526,
// Y8950, are the first and second chip: one makes an OPL2, two a pair. The
// YM3526 and the Y8950 have only the sine: their register 0x01 writes reach
// the chip with the waveform-select bit clear. Writes to a chip that finds no
// place are dropped and counted. A file older than 1.51 names no OPL chip:
// its commands say which it uses.
#include <array>
#include <cstdio>
#include <cstring>

#include "reglog/vgm_format.h"
#include "stream/readers.h"

namespace stream {

namespace {

constexpr size_t kOldDataStart = 0x40;
constexpr uint32_t kClockMask = (1u << 30) - 1;

enum Family { kYm3812, kYm3526, kY8950, kYmf262, kFamilies };
constexpr const char* kFamilyName[kFamilies] = {"YM3812", "YM3526", "Y8950", "YMF262"};
constexpr size_t kClockField[kFamilies] = {reglog::kVgmYm3812ClockField, reglog::kVgmYm3526ClockField,
                                           reglog::kVgmY8950ClockField, reglog::kVgmYmf262ClockField};
constexpr uint32_t kDefaultClock[kFamilies] = {kYm3812Clock, kYm3812Clock, kYm3812Clock, kYmf262Clock};

constexpr size_t kDataBlockHead = 7;                 // 0x67 0x66 tt ss ss ss ss
constexpr uint32_t kDataBlockSizeMask = 0x7FFFFFFF;  // bit 31: the second chip's block

// The bytes a command takes, its code included, as the format's table gives
// them; 0 for a code the format does not define. Before 1.60 the reserved
// codes 0x40-0x4E took one operand, from then on two.
size_t command_length(uint8_t c, uint32_t version) {
  if (c >= 0x30 && c <= 0x3F) return 2;
  if (c >= 0x40 && c <= 0x4E) return version < 0x160 ? 2 : 3;
  if (c == 0x4F || c == 0x50) return 2;
  if (c >= 0x51 && c <= 0x5F) return 3;
  if (c == reglog::kVgmWait) return 3;
  if (c == reglog::kVgmWait735 || c == reglog::kVgmWait882 || c == reglog::kVgmEnd) return 1;
  if (c == reglog::kVgmSetWait) return 4;
  if (c == reglog::kVgmDataBlock) return kDataBlockHead;
  if (c == 0x68) return 12;  // a PCM RAM write
  if (c >= 0x70 && c <= 0x8F) return 1;
  if (c == 0x90 || c == 0x91 || c == 0x95) return 5;  // DAC stream control
  if (c == 0x92) return 6;
  if (c == 0x93) return 11;
  if (c == 0x94) return 2;
  if (c >= 0xA0 && c <= 0xBF) return 3;
  if (c >= 0xC0 && c <= 0xDF) return 4;
  if (c >= 0xE0) return 5;
  return 0;
}

// A register write command: which chip family, which of two, which bank.
struct Target {
  Family family;
  int instance;
  int bank;
};
bool write_target(uint8_t c, Target* t) {
  switch (c) {
    case reglog::kVgmYm3812:
      *t = {kYm3812, 0, 0};
      return true;
    case reglog::kVgmYm3526:
      *t = {kYm3526, 0, 0};
      return true;
    case reglog::kVgmY8950:
      *t = {kY8950, 0, 0};
      return true;
    case reglog::kVgmYmf262Port0:
      *t = {kYmf262, 0, 0};
      return true;
    case reglog::kVgmYmf262Port1:
      *t = {kYmf262, 0, 1};
      return true;
    case reglog::kVgmSecondYm3812:
      *t = {kYm3812, 1, 0};
      return true;
    case reglog::kVgmSecondYm3526:
      *t = {kYm3526, 1, 0};
      return true;
    case reglog::kVgmSecondY8950:
      *t = {kY8950, 1, 0};
      return true;
    case reglog::kVgmSecondYmf262Port0:
      *t = {kYmf262, 1, 0};
      return true;
    case reglog::kVgmSecondYmf262Port1:
      *t = {kYmf262, 1, 1};
      return true;
    default:
      return false;
  }
}

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// UTF-16LE text up to a 0 unit or `end`, as UTF-8; *at moves past the 0.
// A unit that is no valid character becomes U+FFFD.
std::string utf16_text(const uint8_t* d, size_t* at, size_t end) {
  std::string out;
  auto put = [&out](uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  while (*at + 2 <= end) {
    uint32_t u = base::read_le(d, *at, 2);
    *at += 2;
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && *at + 2 <= end) {
      const uint32_t low = base::read_le(d, *at, 2);
      if (low >= 0xDC00 && low < 0xE000) {
        *at += 2;
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

// The GD3 tag at `at`: "Gd3 ", its version, its length, eleven strings
// (track, game, system and author in English then Japanese; date, ripper,
// notes). False when it is not there as it should be.
bool read_gd3(const uint8_t* d, size_t size, size_t at, Tag* tag) {
  if (at > size || size - at < 12 || std::memcmp(d + at, "Gd3 ", 4) != 0) return false;
  const uint64_t length = base::read_le(d, at + 8, 4);
  const size_t start = at + 12;
  const size_t end = length > size - start ? size : start + static_cast<size_t>(length);
  std::array<std::string, 11> s;
  size_t p = start;
  for (std::string& field : s) field = utf16_text(d, &p, end);
  auto either = [](const std::string& english, const std::string& japanese) {
    return english.empty() ? japanese : english;
  };
  tag->track = either(s[0], s[1]);
  tag->game = either(s[2], s[3]);
  tag->system = either(s[4], s[5]);
  tag->author = either(s[6], s[7]);
  tag->date = s[8];
  tag->ripper = s[9];
  tag->notes = s[10];
  return length <= size - start;
}

// One pass over the commands, from `start` to `end`: each register write to
// write(target, reg, value, time), each place the loop may start at to
// loop(time) once (the first command at or after `loop_at`). Returns how the
// data ended, as a line for Stream::dropped ("" when by its end command).
struct Walk {
  uint64_t length = 0;
  std::string ending;
  bool loop_exact = true;  // the loop offset fell on a command's start
};
template <typename OnWrite, typename OnLoop>
Walk walk(const uint8_t* d, size_t start, size_t end, uint32_t version, size_t loop_at, OnWrite&& write,
          OnLoop&& loop) {
  Walk w;
  uint64_t time = 0;
  uint64_t wait62 = 735, wait63 = 882;
  bool looped = loop_at == kNoPlace;
  size_t p = start;
  auto wait = [&](uint64_t n) {
    if (add_time(&time, n)) return true;
    w.ending =
        "its waits add up past any length that can be played at byte " + std::to_string(p) + ": the rest dropped";
    return false;
  };
  for (;;) {
    if (!looped && p >= loop_at) {
      looped = true;
      w.loop_exact = p == loop_at;
      loop(time);
    }
    if (p >= end) {
      w.ending = "its data ends at byte " + std::to_string(p) + " without the end command";
      break;
    }
    const uint8_t c = d[p];
    if (c == reglog::kVgmEnd) break;
    const size_t n = command_length(c, version);
    if (n == 0) {
      w.ending = "an unknown command " + hex(c, 2) + " at byte " + std::to_string(p) + ": the rest, " +
                 std::to_string(end - p) + " bytes, dropped";
      break;
    }
    if (n > end - p) {
      w.ending = "its data is cut inside a command at byte " + std::to_string(p) + ": the rest dropped";
      break;
    }
    Target target;
    if (c == reglog::kVgmDataBlock) {
      const uint64_t block = base::read_le(d, p + 3, 4) & kDataBlockSizeMask;
      if (d[p + 1] != reglog::kVgmEnd) {
        w.ending = "a damaged data block at byte " + std::to_string(p) + ": the rest dropped";
        break;
      }
      if (block > end - p - kDataBlockHead) {
        w.ending = "a data block at byte " + std::to_string(p) + " runs past the end of the data: the rest dropped";
        break;
      }
      p += kDataBlockHead + static_cast<size_t>(block);
      continue;
    }
    if (write_target(c, &target)) {
      write(target, d[p + 1], d[p + 2], time);
    } else if (c == reglog::kVgmWait) {
      if (!wait(base::read_le(d, p + 1, 2))) break;
    } else if (c == reglog::kVgmWait735) {
      if (!wait(wait62)) break;
    } else if (c == reglog::kVgmWait882) {
      if (!wait(wait63)) break;
    } else if (c == reglog::kVgmSetWait) {
      if (d[p + 1] == reglog::kVgmWait735) wait62 = base::read_le(d, p + 2, 2);
      if (d[p + 1] == reglog::kVgmWait882) wait63 = base::read_le(d, p + 2, 2);
    } else if (c >= reglog::kVgmWaitShort && c < reglog::kVgmWaitShort + 16) {
      if (!wait(c - reglog::kVgmWaitShort + 1u)) break;
    } else if (c >= reglog::kVgmSampleWait && c < reglog::kVgmSampleWait + 16) {
      if (!wait(c - reglog::kVgmSampleWait)) break;
    }
    p += n;
  }
  w.length = time;
  return w;
}

}  // namespace

bool probe_vgm(const uint8_t* data, size_t size, const ReadOptions&) {
  return size >= 4 && std::memcmp(data, reglog::kVgmMagic, 4) == 0;
}

bool read_vgm(const uint8_t* d, size_t size, const ReadOptions&, Stream* s, base::Fault* fault) {
  *s = Stream();
  s->format = Format::vgm;
  s->units = reglog::kVgmSampleRate;
  if (!probe_vgm(d, size, {})) return refuse(fault, "is not a VGM file (it does not start with \"Vgm \")");
  if (size < kOldDataStart)
    return refuse(fault, "is too short: it ends inside its header (at byte " + std::to_string(size) + " of 64)");
  const uint32_t version = base::read_le(d, reglog::kVgmVersionField, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
  s->version = text;

  // Where the data is.
  uint64_t start = kOldDataStart;
  if (version >= 0x150 && base::read_le(d, reglog::kVgmDataField, 4) != 0)
    start = reglog::kVgmDataField + uint64_t{base::read_le(d, reglog::kVgmDataField, 4)};
  if (start < kOldDataStart)
    return refuse(fault, "is damaged: its data offset points into its header", reglog::kVgmDataField);
  if (start > size)
    return refuse(fault, "is damaged: its data offset points past the end of the file", reglog::kVgmDataField);
  auto field = [&](size_t at) -> uint32_t { return at + 4 <= start ? base::read_le(d, at, 4) : 0; };
  uint64_t end = size;
  if (const uint32_t eof = base::read_le(d, reglog::kVgmEofField, 4); eof != 0) {
    const uint64_t at = reglog::kVgmEofField + uint64_t{eof};
    if (at > size)
      s->dropped.push_back("the file is cut: its header gives " + std::to_string(at) + " bytes, the file has " +
                           std::to_string(size));
    else if (at >= start)
      end = at;
  }
  size_t gd3 = kNoPlace;
  if (const uint32_t g = base::read_le(d, reglog::kVgmGd3Field, 4);
      g != 0 && reglog::kVgmGd3Field + uint64_t{g} < size) {
    gd3 = static_cast<size_t>(reglog::kVgmGd3Field + uint64_t{g});
    if (gd3 >= start && gd3 < end) end = gd3;
  }
  size_t loop_at = kNoPlace;
  if (const uint32_t l = base::read_le(d, reglog::kVgmLoopField, 4); l != 0) {
    const uint64_t at = reglog::kVgmLoopField + uint64_t{l};
    if (at >= start && at < end)
      loop_at = static_cast<size_t>(at);
    else
      s->dropped.push_back("its loop offset points outside its data (at byte 28): it plays without its loop");
  }

  // The chips: as the header names them, else as the commands use them.
  uint32_t clock[kFamilies] = {};
  bool two[kFamilies] = {};
  bool named = false;
  if (version >= 0x151) {
    for (int f = 0; f < kFamilies; ++f) {
      const uint32_t c = field(kClockField[f]);
      clock[f] = c & kClockMask;
      two[f] = clock[f] != 0 && (c & reglog::kVgmDualChip);
      named |= clock[f] != 0;
    }
  }
  if (!named) {
    walk(
        d, static_cast<size_t>(start), static_cast<size_t>(end), version, kNoPlace,
        [&](const Target& t, uint8_t, uint8_t, uint64_t) {
          clock[t.family] = kDefaultClock[t.family];
          two[t.family] |= t.instance == 1;
        },
        [](uint64_t) {});
  }
  // Which chip of ours each family's instances play on (-1: none).
  int place[kFamilies][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  if (clock[kYmf262] != 0) {
    s->chip = chip::ChipKind::opl3;
    place[kYmf262][0] = 0;
  } else {
    int next = 0;
    for (int f = kYm3812; f <= kY8950; ++f) {
      for (int i = 0; i < (two[f] ? 2 : 1) && clock[f] != 0 && next < 2; ++i) place[f][i] = next++;
    }
    s->chip = next == 2 ? chip::ChipKind::dual : chip::ChipKind::opl2;
  }
  for (int f = 0; f < kFamilies; ++f) {
    if (clock[f] != 0) s->chips.push_back({kFamilyName[f], clock[f], two[f] ? 2 : 1});
  }
  if (s->chips.empty())
    return refuse(fault, "holds no music for a chip of the OPL family (YM3812, YM3526, Y8950 or YMF262)");

  uint64_t unplaced = 0;
  const Walk w = walk(
      d, static_cast<size_t>(start), static_cast<size_t>(end), version, loop_at,
      [&](const Target& t, uint8_t reg, uint8_t value, uint64_t time) {
        const int chip = place[t.family][t.instance];
        if (chip < 0) {
          ++unplaced;
          return;
        }
        // The YM3526 and the Y8950 have only the sine.
        if ((t.family == kYm3526 || t.family == kY8950) && reg == chip::kTest) value &= ~chip::kWaveSelectEnable;
        add_write(s, time, static_cast<uint16_t>(((chip | t.bank) ? chip::kSecondBank : 0) | reg), value);
      },
      [&](uint64_t time) {
        s->loop = Loop{time, s->writes.size()};
      });
  s->length = w.length;
  if (!w.ending.empty()) s->dropped.push_back(w.ending);
  if (unplaced > 0)
    s->dropped.push_back(std::to_string(unplaced) + " writes to a chip that has no place beside the others, dropped");
  if (loop_at != kNoPlace && !s->loop)
    s->dropped.push_back("its loop offset points past the data's end: it plays without its loop");
  if (s->loop && !w.loop_exact)
    s->dropped.push_back("its loop offset falls inside a command: the loop starts at the next one");
  if (s->loop && s->loop->time >= s->length) s->loop.reset();  // a loop that takes no time is none
  if (gd3 != kNoPlace && !read_gd3(d, size, gd3, &s->tag))
    s->dropped.push_back("its GD3 tag (at byte " + std::to_string(gd3) +
                         ") is damaged: what of it is readable is kept");
  return true;
}

}  // namespace stream
