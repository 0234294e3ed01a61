// libFuzzer target: one register-stream reader (VOZ_STREAM_FORMAT, one target
// for each) on arbitrary bytes. A stream it reads must be consistent (times
// never falling, within the stream's length, registers 000-1FF, a loop
// inside it) and its schedule must come to the end of two passes; a file it
// refuses must say why. Every other input is also read through the table,
// as the program reads files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stream/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const stream::Reader* reader = nullptr;
  for (const stream::Reader& r : stream::readers())
    if (r.format == stream::Format::VOZ_STREAM_FORMAT) reader = &r;
  stream::ReadOptions options;
  options.name = "fuzz.imf";
  stream::Stream s;
  base::Fault fault;
  const bool through_table = size > 0 && (data[0] & 1);
  const bool read = through_table ? stream::read_stream(data, size, options, &s, &fault)
                                  : reader->read(data, size, options, &s, &fault);
  if (!read) {
    if (fault.what.empty()) std::abort();
    return 0;
  }
  if (s.units == 0) std::abort();
  for (size_t i = 0; i < s.writes.size(); ++i) {
    if (i > 0 && s.writes[i].time < s.writes[i - 1].time) std::abort();
    if (through_table && s.writes[i].time > s.length) std::abort();
  }
  if (s.loop && (s.loop->first_write > s.writes.size() || s.loop->time > s.length)) std::abort();
  if (s.writes.empty() || s.length == 0) return 0;

  // Two passes on the schedule, without the chip: every write comes, in
  // order, and the end comes.
  stream::Schedule schedule(s, 2);
  uint64_t writes = 0, last = 0;
  for (uint64_t frame = 0; frame < schedule.frames(); frame = schedule.next_frame()) {
    if (schedule.next_frame() < frame) std::abort();
    schedule.play(frame, [&](uint16_t reg, uint8_t) {
      if (reg > 0x1FF) std::abort();
      ++writes;
    });
    if (frame < last) std::abort();
    last = frame;
  }
  if (writes < s.writes.size() || writes > 2 * s.writes.size()) std::abort();
  return 0;
}
