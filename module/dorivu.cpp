// The module record and the RAD loader.
//
// RAD version-1 file layout (multi-byte numbers little-endian):
//
//   0     16  identification, starting "RAD"
//   16     1  version: 0x10 for version 1 (any other version is refused)
//   17     1  flags: bits 0-4 initial speed, bit 6 slow timer,
//             bit 7 a description follows
//   18     -  description (only with flag bit 7): bytes up to and including
//             the first 0 byte
//   next  12  per instrument: its number (1 byte, not 0) and its eleven
//             register bytes (DORIVUInst order)
//   next   1  0: end of the instrument list
//   next   1  order count N, then N order bytes
//   next  64  32 pattern offsets, 16 bits each, counted from the file's first
//             byte; 0: no data for that pattern
//
// Pattern data is a run of line entries: a line byte (bits 0-6 line, bit 7
// last line entry) and one or more channel entries: a channel byte (bits 0-6
// channel, bit 7 the line's last channel entry), the note byte, the
// instrument/effect byte and, when its low nibble is not 0, the effect
// parameter byte.
//
// Damaged files: a file that ends anywhere before the pattern data fails to
// load; one that ends inside a pattern's data keeps that pattern's complete
// channel entries. Entries for lines above 63 or channels above 8 are skipped
// with their bytes consumed. More than 255 instruments fail the load.
#include "module/dorivu.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "files/files.h"

namespace {

constexpr size_t kHeaderSize = 18;
constexpr size_t kIdOffset = 0;
constexpr size_t kVersionOffset = 16;
constexpr size_t kFlagsOffset = 17;
constexpr uint8_t kVersion1 = 0x10;

constexpr uint8_t kFlagSpeedMask = 0x1F;
constexpr uint8_t kFlagSlowTimer = 0x40;
constexpr uint8_t kFlagDescription = 0x80;

constexpr uint8_t kLastEntry = 0x80;   // line byte / channel byte: last one
constexpr uint8_t kNumberMask = 0x7F;  // line / channel number
constexpr uint8_t kEffectMask = 0x0F;  // instrument/effect byte: effect command

constexpr size_t kInstBytes = sizeof(DORIVUInst);
constexpr int kMaxInstruments = 255;

// Says in *fault (when it is not null) why a load failed, as a phrase to
// follow the file's name; returns null for the load.
DORIVU* fail(base::Fault* fault, const char* format, ...) __attribute__((format(printf, 2, 3)));
DORIVU* fail(base::Fault* fault, const char* format, ...) {
  char what[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  base::fail(fault, {what});
  return nullptr;
}

// "it ends inside PART (at byte N of N)": where a short file stops.
DORIVU* fail_short(base::Fault* fault, const char* part, size_t size) {
  return fail(fault, "is too short: it ends inside %s (at byte %zu of %zu)", part, size, size);
}

DORIVU* new_module() {
  DORIVU* music = static_cast<DORIVU*>(std::calloc(1, sizeof(DORIVU)));
  if (!music) return nullptr;
  // Cleared whole, so that every cell starts unused and no byte of the
  // patterns is ever undefined.
  music->Pat = static_cast<DORIVUPattern*>(std::calloc(module::kPatterns, sizeof(DORIVUPattern)));
  if (!music->Pat) {
    std::free(music);
    return nullptr;
  }
  std::memset(music->inst_of, module::kNoInst, sizeof(music->inst_of));
  return music;
}

// Reads one pattern's line entries from its offset until the last line entry
// or the end of the file; only complete channel entries are stored.
void read_pattern(base::ByteReader& in, DORIVUPattern& pattern) {
  for (;;) {
    uint8_t line_byte = 0;
    if (!in.byte(&line_byte)) return;
    const int line = line_byte & kNumberMask;
    for (;;) {
      uint8_t ch_byte = 0;
      uint8_t note[2];
      uint8_t effect = 0;
      if (!in.byte(&ch_byte) || !in.bytes(note, 2)) return;
      if ((note[1] & kEffectMask) != 0 && !in.byte(&effect)) return;
      const int channel = ch_byte & kNumberMask;
      if (line < module::kLines && channel < module::kChannels) {
        DORIVUNote& cell = pattern.channel[channel].line[line];
        cell.is_used = 1;
        cell.note[0] = note[0];
        cell.note[1] = note[1];
        cell.effect = effect;
      }
      if (ch_byte & kLastEntry) break;
    }
    if (line_byte & kLastEntry) return;
  }
}

// The whole file; false (the reason in *fault) when it cannot be read, is a
// folder or not a regular file, is empty or is far too large to be a module.
bool read_file(const char* filename, std::vector<uint8_t>* out, base::Fault* fault) {
  if (!filename) return fail(fault, "cannot be opened: no file name"), false;
  base::Fault why;
  if (!files::read_file(filename, static_cast<size_t>(module::kMaxFileSize), out, &why)) {
    switch (why.kind) {
      case base::Fault::Kind::folder:
        return fail(fault, "is a folder, not a module"), false;
      case base::Fault::Kind::too_large:
        // Its first bytes still tell whether it is a module at all.
        files::read_head(filename, 3, out, nullptr);
        return fail(fault, "is too large to be a module (more than %ld bytes)", module::kMaxFileSize), false;
      default:
        return fail(fault, "%s", why.what.c_str()), false;
    }
  }
  if (out->empty()) return fail(fault, "is empty"), false;
  return true;
}

}  // namespace

int free_dorivu(DORIVU* music) {
  if (!music) return -1;
  std::free(music->Pat);
  std::free(music->Inst);
  std::free(music->Order);
  std::free(music);
  return 0;
}

int dorivu_detect_header(const char* filename) {
  if (!filename) return module::kTypeUnknown;
  std::vector<uint8_t> id;
  if (!files::read_head(filename, 3, &id, nullptr)) return module::kTypeUnknown;
  if (id.size() == 3 && id[0] == 'R' && id[1] == 'A' && id[2] == 'D') return module::kTypeRad;
  return module::kTypeUnknown;
}

DORIVU* dorivu_load(const char* filename) { return module::load_file(filename, nullptr, nullptr); }

DORIVU* load_rad(const char* filename) {
  std::vector<uint8_t> image;
  if (!read_file(filename, &image, nullptr)) return nullptr;
  return module::load_rad_memory(image.data(), image.size());
}

// The file is opened and read once: the format is told from its first bytes
// in memory (as dorivu_detect_header tells it from the file) and the module
// read from the same bytes (as load_rad reads it).
DORIVU* module::load_file(const char* filename, base::Fault* fault, std::string* notice) {
  if (notice) notice->clear();
  std::vector<uint8_t> image;
  base::Fault why;
  const bool whole = read_file(filename, &image, &why);
  DORIVU* music = nullptr;
  if (image.empty()) {
    // (the reason given by read_file: a folder, cannot be opened, empty)
  } else if (image.size() < 3 || image[0] != 'R' || image[1] != 'A' || image[2] != 'D') {
    fail(&why, "is not a RAD module (it does not start with \"RAD\")");
  } else if (whole) {
    music = load_rad_memory(image.data(), image.size(), &why, notice);
  }
  if (!music && fault)
    *fault = {why.what.empty() ? "cannot be read as a module" : why.what, "", filename ? filename : ""};
  return music;
}

std::vector<uint8_t> module::load_rad_description(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text;
  if (!data || size < kHeaderSize || std::memcmp(data + kIdOffset, "RAD", 3) != 0) return text;
  if (!(data[kFlagsOffset] & kFlagDescription)) return text;
  for (size_t i = kHeaderSize; i < size && data[i] != 0; ++i) text.push_back(data[i]);
  return text;
}

DORIVU* module::load_rad_memory(const uint8_t* data, size_t size, base::Fault* fault, std::string* notice) {
  if (notice) notice->clear();
  if (!data && size != 0) return fail(fault, "cannot be read");
  base::ByteReader in(data, size);

  uint8_t header[kHeaderSize];
  if (size == 0) return fail(fault, "is empty");
  if (std::memcmp(data + kIdOffset, "RAD", std::min<size_t>(size, 3)) != 0)
    return fail(fault, "is not a RAD module (it does not start with \"RAD\")");
  // The version byte is named as soon as it is there, before the flags.
  if (size > kVersionOffset && data[kVersionOffset] != kVersion1)
    return fail(fault, "is a RAD module of version %X.%X (only version 1 can be played)", data[kVersionOffset] >> 4,
                data[kVersionOffset] & 0x0F);
  if (!in.bytes(header, sizeof header)) return fail_short(fault, "the header", size);
  const uint8_t flags = header[kFlagsOffset];

  if (flags & kFlagDescription) {
    uint8_t b = 1;
    while (b != 0)
      if (!in.byte(&b)) return fail_short(fault, "its description", size);
  }

  // Count the instruments first; the whole list must be in the file.
  const size_t list_start = in.pos();
  int count = 0;
  for (;;) {
    uint8_t number = 0;
    if (!in.byte(&number) || (number != 0 && !in.skip(kInstBytes)))
      return fail_short(fault, "the instrument list", size);
    if (number == 0) break;
    if (++count > kMaxInstruments)
      return fail(fault, "is damaged: its instrument list has more than %d instruments (at byte %zu)", kMaxInstruments,
                  in.pos());
  }
  if (count == 0) return fail(fault, "is damaged: it has no instruments (the list at byte %zu is empty)", list_start);

  // Order count, order list and the 32 pattern offsets must be complete too.
  uint8_t num_orders = 0;
  if (!in.byte(&num_orders)) return fail_short(fault, "the order list", size);
  const size_t orders_start = in.pos();
  uint8_t offsets[module::kPatterns * 2];
  if (!in.skip(num_orders)) return fail_short(fault, "the order list", size);
  if (!in.bytes(offsets, sizeof offsets)) return fail_short(fault, "the pattern offsets", size);

  DORIVU* music = new_module();
  if (!music) return fail(fault, "cannot be read: not enough memory");
  music->initial_speed = flags & kFlagSpeedMask;
  music->cur_speed = music->initial_speed;
  music->slow_timer = (flags & kFlagSlowTimer) ? 1 : 0;
  music->num_inst = static_cast<uint8_t>(count);
  music->num_orders = num_orders;
  music->Inst = static_cast<DORIVUInst*>(std::malloc(sizeof(DORIVUInst) * count));
  // Room for none is valid for an empty order list; ask for one byte so that
  // a null result always means "no memory".
  music->Order = static_cast<DORIVUOrder*>(std::malloc(num_orders ? num_orders : 1));
  if (!music->Inst || !music->Order) {
    free_dorivu(music);
    return fail(fault, "cannot be read: not enough memory");
  }

  in.seek(list_start);
  for (int k = 0; k < count; ++k) {
    uint8_t number = 0;
    in.byte(&number);
    in.bytes(&music->Inst[k], kInstBytes);
    // A later record with the same number takes the number over.
    if (number < module::kInstNumbers) music->inst_of[number] = static_cast<uint8_t>(k);
  }

  in.seek(orders_start);
  in.bytes(music->Order, num_orders);

  std::vector<int> missing;  // patterns whose data would start past the file's end
  for (int p = 0; p < module::kPatterns; ++p) {
    const size_t offset = base::read_le(offsets, 2 * p, 2);
    if (offset == 0) continue;
    if (offset >= size) missing.push_back(p);
    in.seek(offset);
    read_pattern(in, music->Pat[p]);
  }
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i)
      list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + std::to_string(missing[i]);
    const bool one = missing.size() == 1;
    if (notice)
      *notice = "has no data for pattern" + std::string(one ? " " : "s ") + list + " (the file ends at byte " +
                std::to_string(size) + ", before " + (one ? "it" : "them") + "): " + (one ? "it plays" : "they play") +
                " as silence";
  }
  return music;
}
