// libFuzzer target: the register-log reader on arbitrary text. A program it
// accepts must be consistent (its frame count the sum of its "g" steps, every
// register within 000-1FF) and must read back the same from its own text; a
// text it refuses must say on which line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "reglog/register_log.h"

namespace {

std::string text_of(const reglog::LogProgram& p) {
  std::string out = std::string("chip ") + chip::chip_kind_name(p.kind) + "\n";
  char line[64];
  for (const reglog::LogStep& s : p.steps) {
    if (s.type == reglog::LogStep::write)
      std::snprintf(line, sizeof line, "w %03x %02x\n", s.reg, s.value);
    else
      std::snprintf(line, sizeof line, "g %llu\n", static_cast<unsigned long long>(s.frames));
    out += line;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  reglog::LogProgram program;
  base::Fault error;
  if (!reglog::parse_log(in, &program, &error)) {
    if (error.what.empty()) std::abort();
    return 0;
  }
  uint64_t frames = 0;
  for (const reglog::LogStep& s : program.steps) {
    if (s.type == reglog::LogStep::write && s.reg > 0x1FF) std::abort();
    if (s.type == reglog::LogStep::generate) frames += s.frames;
  }
  if (frames != program.frames) std::abort();

  std::istringstream again(text_of(program));
  reglog::LogProgram back;
  if (!reglog::parse_log(again, &back, &error)) std::abort();
  if (back.kind != program.kind || back.frames != program.frames || back.steps.size() != program.steps.size())
    std::abort();
  for (size_t i = 0; i < back.steps.size(); ++i) {
    const reglog::LogStep &a = program.steps[i], &b = back.steps[i];
    if (a.type != b.type || a.reg != b.reg || a.value != b.value || a.frames != b.frames) std::abort();
  }
  return 0;
}
