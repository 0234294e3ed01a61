// Register-log programs: the text format in which the player records every
// chip register write with its timing (--opl-log), and from which any chip
// model can make the same sound again.
//
//   # comment              ignored, as are blank lines
//   chip opl2|dual|opl3    the card, before anything else
//   w REG VAL              write VAL to REG (hexadecimal, REG 000-1FF)
//   g N                    make N frames (decimal)
#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "chip/synth.h"

namespace chip {

struct LogStep {
  enum Type : uint8_t { write, generate };
  Type type;
  uint16_t reg;
  uint8_t value;
  uint64_t frames;
};

struct LogProgram {
  Kind kind = Kind::opl3;
  std::vector<LogStep> steps;
  uint64_t frames = 0;  // total frames the program makes
};

// Parses a program; on failure false and "line N: what is wrong" in *error.
bool parse_log(std::istream& in, LogProgram* program, std::string* error);
bool read_log_file(const std::string& path, LogProgram* program, std::string* error);

// Runs the program on a fresh chip of its kind; `sink` receives the frames in
// order, in blocks (interleaved signed 16-bit stereo).
template <typename Sink>
void play_log(const LogProgram& program, Synth& synth, Sink&& sink) {
  constexpr uint64_t kBlock = 4096;
  std::vector<int16_t> buffer(kBlock * 2);
  for (const LogStep& s : program.steps) {
    if (s.type == LogStep::write) {
      synth.write(s.reg, s.value);
      continue;
    }
    for (uint64_t done = 0; done < s.frames;) {
      const size_t n = static_cast<size_t>(std::min(kBlock, s.frames - done));
      synth.generate(buffer.data(), n);
      sink(buffer.data(), n);
      done += n;
    }
  }
}

// The whole sound of a program in one buffer.
std::vector<int16_t> render_log(const LogProgram& program);

}  // namespace chip
