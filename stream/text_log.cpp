// The program's own register logs (--opl-log's text form) as a stream: read
// by the register log's own reader, as oplrender replays them, with the
// chip's frames for units.
#include <sstream>

#include "reglog/register_log.h"
#include "stream/readers.h"

namespace stream {

namespace {

// The first line that is neither blank nor a comment.
std::string first_item(const uint8_t* d, size_t size) {
  size_t p = 0;
  while (p < size) {
    size_t e = p;
    while (e < size && d[e] != '\n') ++e;
    size_t b = p;
    while (b < e && (d[b] == ' ' || d[b] == '\t' || d[b] == '\r')) ++b;
    if (b < e && d[b] != '#') return std::string(reinterpret_cast<const char*>(d + b), e - b);
    p = e + 1;
  }
  return "";
}

}  // namespace

bool probe_text_log(const uint8_t* data, size_t size, const ReadOptions&) {
  const std::string item = first_item(data, size);
  return item.rfind("chip ", 0) == 0 || item.rfind("chip\t", 0) == 0;
}

bool read_text_log(const uint8_t* d, size_t size, const ReadOptions&, Stream* s, base::Fault* fault) {
  *s = Stream();
  s->format = Format::register_log;
  s->units = chip::kFrameRate;
  std::istringstream in(std::string(reinterpret_cast<const char*>(d), size));
  reglog::LogProgram program;
  base::Fault damage;
  if (!reglog::parse_log(in, &program, &damage)) return refuse(fault, "is damaged: " + damage.what);
  s->chip = program.kind;
  s->chips = chips_of(s->chip);
  uint64_t time = 0;
  for (const reglog::LogStep& step : program.steps) {
    if (step.type == reglog::LogStep::write) {
      add_write(s, time, step.reg, step.value);
    } else if (!add_time(&time, step.frames)) {
      return refuse(fault, "is too long: its frames add up past any length that can be played");
    }
  }
  s->length = time;
  return true;
}

}  // namespace stream
