// The three card kinds built from the sound core and the timers:
//   opl2  one YM3812; writes to the second bank go nowhere
//   dual  two YM3812s; registers 0x1xx are the second chip's; left is the
//         first chip's output, right the second's
//   opl3  one YMF262, both register banks, outputs A and B as left and right
#include "chip/synth.h"

#include <algorithm>
#include <vector>

#include "chip/core.h"
#include "chip/timers.h"

namespace chip {

struct Synth::Impl {
  explicit Impl(Kind kind) {
    const bool opl3 = kind == Kind::opl3;
    const int chips = kind == Kind::dual ? 2 : 1;
    for (int i = 0; i < chips; ++i) {
      cores.emplace_back(opl3 ? Core::Model::ymf262 : Core::Model::ym3812);
      timers.emplace_back(!opl3);
    }
  }
  std::vector<Core> cores;
  std::vector<Timers> timers;
  std::vector<int16_t> scratch;      // one chip's frames, for the dual card
  std::vector<int16_t> thrown_away;  // frames made by skip()
};

void use_vector_path(bool on) { Core::allow_simd(on); }
bool vector_path_available() { return Core::simd_supported(); }

Synth::Synth(Kind kind) : kind_(kind), impl_(std::make_unique<Impl>(kind)) {}
Synth::~Synth() = default;

void Synth::reset() {
  for (auto& c : impl_->cores) c.reset();
  for (auto& t : impl_->timers) t.reset();
}

void Synth::write(uint16_t reg, uint8_t value) {
  reg &= 0x1FF;
  const uint8_t r = reg & 0xFF;
  const bool timer_reg = r >= Timers::kTimer1 && r <= Timers::kControl;
  if (kind_ == Kind::dual) {
    const size_t chip = reg >> 8;
    if (timer_reg) impl_->timers[chip].write(r, value);
    impl_->cores[chip].write(r, value);
    return;
  }
  if (timer_reg && reg < opl::kSecondBank) impl_->timers[0].write(r, value);
  impl_->cores[0].write(reg, value);
}

uint8_t Synth::status(int bank) const {
  switch (kind_) {
    case Kind::opl2: return bank == 0 ? impl_->timers[0].status() : 0xFF;
    case Kind::dual: return impl_->timers[bank & 1].status();
    case Kind::opl3:
    case Kind::none: break;
  }
  return impl_->timers[0].status();
}

void Synth::generate(int16_t* stereo, size_t frames) {
  if (kind_ == Kind::dual) {
    auto& s = impl_->scratch;
    constexpr size_t kChunk = 1024;
    s.resize(kChunk * 2);
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(kChunk, frames - done);
      for (int chip = 0; chip < 2; ++chip) {
        impl_->cores[chip].generate(s.data(), n);
        for (size_t f = 0; f < n; ++f) stereo[2 * (done + f) + chip] = s[2 * f + chip];
      }
      done += n;
    }
  } else {
    impl_->cores[0].generate(stereo, frames);
  }
  for (auto& t : impl_->timers) t.advance(frames);
}

void Synth::skip(size_t frames) {
  // The sound goes on while nobody listens: envelopes and phases move.
  constexpr size_t kChunk = 1024;
  auto& buffer = impl_->thrown_away;
  buffer.resize(kChunk * 2);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(kChunk, frames - done);
    generate(buffer.data(), n);
    done += n;
  }
}

}  // namespace chip
