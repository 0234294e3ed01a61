// One chip's side of bench/chip/compare.sh: this file is built twice, once
// against the chip of the tree and once against the chip of an older commit
// (its sources unpacked elsewhere, its namespaces renamed by the compiler's
// -D options), as VOZ_RENDER_NAME. Each renders a register log's steps on a
// fresh chip and returns a sum of the samples, so that nothing is optimised
// away and the two chips can be seen to agree.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chip/synth.h"

#include "bench/chip/compare_render.h"

namespace compare {

// The namespace of the chip kinds (the old chip's may be another).
#ifndef VOZ_CHIP_FACTS
#define VOZ_CHIP_FACTS chip
#endif

int64_t VOZ_RENDER_NAME(const std::vector<Step>& steps, const char* kind_name, bool vector_path) {
  VOZ_CHIP_FACTS::ChipKind kind = VOZ_CHIP_FACTS::ChipKind::opl3;
  VOZ_CHIP_FACTS::parse_chip_kind(kind_name, &kind);
  chip::use_vector_path(vector_path);
  chip::Synth synth(kind);
  chip::use_vector_path(true);
  constexpr uint64_t kBlock = 4096;
  static std::vector<int16_t> buffer(kBlock * 2);
  int64_t sum = 0;
  for (const Step& s : steps) {
    if (s.frames == 0) {
      synth.write(s.reg, s.value);
      continue;
    }
    for (uint64_t done = 0; done < s.frames;) {
      const size_t n = static_cast<size_t>(s.frames - done < kBlock ? s.frames - done : kBlock);
      synth.generate(buffer.data(), n);
      for (size_t i = 0; i < 2 * n; i += 97) sum += buffer[i];
      done += n;
    }
  }
  return sum;
}

}  // namespace compare
