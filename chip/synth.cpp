// Placeholder until the chip model lands: keeps the register file, makes silence.
#include "chip/synth.h"

#include <array>
#include <cstring>

namespace chip {

struct Synth::Impl {
  std::array<uint8_t, 0x200> regs{};
};

Synth::Synth(Kind kind) : kind_(kind), impl_(std::make_unique<Impl>()) {}
Synth::~Synth() = default;
void Synth::reset() { impl_->regs.fill(0); }
void Synth::write(uint16_t reg, uint8_t value) { impl_->regs[reg & 0x1FF] = value; }
uint8_t Synth::status(int) const { return kind_ == Kind::opl3 ? 0x00 : 0x06; }
void Synth::generate(int16_t* stereo, size_t frames) { std::memset(stereo, 0, frames * 2 * sizeof(int16_t)); }
void Synth::skip(size_t) {}

}  // namespace chip
