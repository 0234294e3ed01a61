// The card's analogue output stage: see output_stage.h.
#include "platform/output_stage.h"

#include <cmath>
#include <initializer_list>

namespace platform {

namespace {
constexpr double kPi = 3.14159265358979323846;
// State this small is silence; clearing it keeps the arithmetic off the slow
// subnormal numbers during long silences.
constexpr double kTiny = 1e-20;
}  // namespace

OutputStage::OutputStage(int rate, bool dc_block, double low_pass_hz)
    : dc_block_(dc_block), low_pass_(low_pass_hz > 0 && low_pass_hz < rate / 2.0), low_pass_hz_(low_pass_hz) {
  if (dc_block_) {
    const double k = std::tan(kPi * kDcBlockHz / rate);
    high_pass_filter_.b0 = 1.0 / (1.0 + k);
    high_pass_filter_.b1 = -1.0 / (1.0 + k);
    high_pass_filter_.a1 = (k - 1.0) / (k + 1.0);
  }
  if (low_pass_) {
    const double k = std::tan(kPi * low_pass_hz / rate);
    low_pass_filter_.b0 = k / (1.0 + k);
    low_pass_filter_.b1 = k / (1.0 + k);
    low_pass_filter_.a1 = (k - 1.0) / (k + 1.0);
  }
}

namespace {
// A frame's two channels side by side (GCC's vector extensions: SSE2 on x86,
// NEON on ARM), each computed as the scalar arithmetic would be.
typedef double Pair __attribute__((vector_size(16)));
typedef int64_t Mask __attribute__((vector_size(16)));

// One step of a filter for both channels, its state in registers: the
// output, which is also the new y[n-1] unless it is too small to matter.
inline Pair step(double b0, double b1, double a1, Pair x, Pair& x1, Pair& y1) {
  const Pair y = b0 * x + b1 * x1 - a1 * y1;
  x1 = x;
  const Mask tiny = (y < kTiny) & (y > -kTiny);
  y1 = tiny ? Pair{0, 0} : y;
  return y;
}
}  // namespace

// The stages chosen once per block.
template <bool kDcBlock, bool kLowPass>
void OutputStage::run(int16_t* stereo, size_t frames) {
  FirstOrder& h = high_pass_filter_;
  FirstOrder& l = low_pass_filter_;
  Pair hx = {h.x1[0], h.x1[1]}, hy = {h.y1[0], h.y1[1]};
  Pair lx = {l.x1[0], l.x1[1]}, ly = {l.y1[0], l.y1[1]};
  for (size_t f = 0; f < frames; ++f) {
    Pair v = {static_cast<double>(stereo[2 * f]), static_cast<double>(stereo[2 * f + 1])};
    if constexpr (kDcBlock) v = step(h.b0, h.b1, h.a1, v, hx, hy);
    if constexpr (kLowPass) v = step(l.b0, l.b1, l.a1, v, lx, ly);
    stereo[2 * f] = round_to_sample(v[0]);
    stereo[2 * f + 1] = round_to_sample(v[1]);
  }
  h.x1[0] = hx[0], h.x1[1] = hx[1], h.y1[0] = hy[0], h.y1[1] = hy[1];
  l.x1[0] = lx[0], l.x1[1] = lx[1], l.y1[0] = ly[0], l.y1[1] = ly[1];
}

void OutputStage::process(int16_t* stereo, size_t frames) {
  if (dc_block_ && low_pass_)
    run<true, true>(stereo, frames);
  else if (dc_block_)
    run<true, false>(stereo, frames);
  else if (low_pass_)
    run<false, true>(stereo, frames);
}

}  // namespace platform
