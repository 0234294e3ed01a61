// The emulated FM chip: one OPL2 (YM3812), two independent OPL2s, or one OPL3 (YMF262).
//
// This header is the chip's public face. Callers speak registers, not ports:
// the emulated card in platform/ decodes the I/O ports into register writes.
//
//   write(reg, value)   reg 0x000-0x0FF: first register bank (first chip)
//                       reg 0x100-0x1FF: second bank (OPL3) or second chip (dual);
//                                        ignored by a single OPL2
//   status(bank)        the status register of bank 0 or 1 (second chip for dual)
//   generate(out, n)    n frames of signed 16-bit stereo, left then right,
//                       at kFrameRate; the chip's timers advance with them
//   skip(n)             advance n frames of chip time without keeping the sound
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chip/opl.h"

namespace chip {

// The chip's own sample clock: 14.31818 MHz / 288.
inline constexpr int kFrameRate = opl::kFrameRate;

// The card kinds a synth is made as: the program's one chip-kind type. A
// synth is never made for `none` (a card without a chip has no synth).
using Kind = opl::ChipKind;

// Chips made after use_vector_path(false) compute their operators one at a
// time (the reference) even where the processor has a vector unit. The
// vector path is there on x86 processors with AVX2, unless the environment
// variable VOZIVEZIVU_CHIP is "scalar", which keeps the whole process on the
// scalar path.
void use_vector_path(bool on);
bool vector_path_available();

class Synth {
 public:
  explicit Synth(Kind kind);
  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  Kind kind() const { return kind_; }

  // Back to the power-on state: every register 0, timers stopped, silence.
  void reset();

  void write(uint16_t reg, uint8_t value);
  uint8_t status(int bank) const;

  void generate(int16_t* stereo, size_t frames);
  void skip(size_t frames);

 private:
  struct Impl;
  Kind kind_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace chip
