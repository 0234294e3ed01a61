// The id IMF reader: the OPL2 music of id Software's games and of those
// built on their engines. IMF has no signature: it is known by the file's
// extension, .imf (560 Hz) or .wlf (700 Hz, Wolfenstein 3-D), the rate
// --imf-rate may set.
//
//   type 0   records to the end of the file (such files usually begin with
//            an empty record, so their first word is 0)
//   type 1   a 16-bit length of the records in bytes first, the records, and
//            after them, where present, the tag: an optional 0x1A, then
//            0-terminated texts: the track, its author, remarks, the program
//            that wrote it
//   record   register, value, then a 16-bit delay (little-endian) in ticks
//            that follows the write
#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "stream/readers.h"

namespace stream {

namespace {

constexpr size_t kRecord = 4;
constexpr uint8_t kTagMark = 0x1A;  // DOS's end-of-text before the tag

// The tag's texts, from `at` to the end: printable text only (anything else
// ends the tag); bytes above 0x7F, from the DOS code page, become '?'.
void read_tag(const uint8_t* d, size_t size, size_t at, Tag* tag) {
  if (at < size && d[at] == kTagMark) ++at;
  std::string* fields[] = {&tag->track, &tag->author, &tag->notes, &tag->ripper};
  for (std::string* field : fields) {
    std::string text;
    while (at < size && d[at] != 0) {
      const uint8_t c = d[at++];
      if (c < 0x20 && c != '\t') return;
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    if (at >= size) return;  // a text without its 0 is no tag
    ++at;
    *field = text;
  }
}

}  // namespace

bool probe_imf(const uint8_t*, size_t, const ReadOptions& options) {
  const std::string ext = base::extension(options.name);
  return ext == ".imf" || ext == ".wlf";
}

bool read_imf(const uint8_t* d, size_t size, const ReadOptions& options, Stream* s, base::Fault* fault) {
  *s = Stream();
  s->format = Format::imf;
  s->chip = chip::ChipKind::opl2;
  s->chips.push_back({"YM3812", kYm3812Clock, 1});
  s->units = options.imf_rate                          ? static_cast<uint32_t>(*options.imf_rate)
             : base::extension(options.name) == ".wlf" ? kWlfRate
                                                       : kImfRate;
  if (size < kRecord)
    return refuse(fault, "is too short for an IMF file: " + std::to_string(size) + " bytes, not one record");

  // Type 0 begins with an empty record; type 1 with the records' length,
  // unless that length cannot be (it runs past the end of a file of whole
  // records: type 0 with a first record that is not empty).
  const uint32_t first = base::read_le(d, 0, 2);
  const bool type0 = first == 0 || (first > size - 2 && size % kRecord == 0);
  size_t start = 0, end = size;
  if (type0) {
    s->version = "type 0";
  } else {
    s->version = "type 1";
    start = 2;
    if (first > size - 2)
      s->dropped.push_back("the file is cut: its header gives " + std::to_string(first) +
                           " bytes of records, the file has " + std::to_string(size - 2));
    else
      end = 2 + first;
  }
  const size_t whole = start + (end - start) / kRecord * kRecord;
  if (whole < end)
    s->dropped.push_back("its records end in " + std::to_string(end - whole) +
                         " bytes that are no whole record (at byte " + std::to_string(whole) + "), dropped");
  if (!type0 && end == 2 + first) read_tag(d, size, end, &s->tag);

  uint64_t time = 0;
  for (size_t p = start; p < whole; p += kRecord) {
    add_write(s, time, d[p], d[p + 1]);
    time += base::read_le(d, p + 2, 2);  // at most 65535 a record: never near kMaxTime
  }
  s->length = time;
  return true;
}

}  // namespace stream
