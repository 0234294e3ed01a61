// The card's analogue output stage: see output_stage.h.
#include "platform/output_stage.h"

#include <algorithm>
#include <cmath>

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

void OutputStage::reset() {
  for (FirstOrder* f : {&high_pass_filter_, &low_pass_filter_}) {
    for (int c = 0; c < 2; ++c) f->x1[c] = f->y1[c] = 0;
  }
}

void OutputStage::process(int16_t* stereo, size_t frames) {
  if (!active()) return;
  for (size_t i = 0; i < frames * 2; ++i) {
    const int channel = static_cast<int>(i & 1);
    double v = stereo[i];
    if (dc_block_) {
      v = high_pass_filter_.run(channel, v);
      if (std::fabs(high_pass_filter_.y1[channel]) < kTiny) high_pass_filter_.y1[channel] = 0;
    }
    if (low_pass_) {
      v = low_pass_filter_.run(channel, v);
      if (std::fabs(low_pass_filter_.y1[channel]) < kTiny) low_pass_filter_.y1[channel] = 0;
    }
    stereo[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
}

}  // namespace platform
