// The two chips of bench/chip/compare.sh, seen from the benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace compare {

// A register write (frames 0) or a run of frames.
struct Step {
  uint16_t reg;
  uint8_t value;
  uint64_t frames;
};

// kind_name: "opl2", "dual" or "opl3". Returns a checksum of the sound.
int64_t render_old(const std::vector<Step>& steps, const char* kind_name, bool vector_path);
int64_t render_new(const std::vector<Step>& steps, const char* kind_name, bool vector_path);

}  // namespace compare
