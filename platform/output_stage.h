// The card's analogue output: what happens to the chip's sound between the
// chip's DAC and the line-out jack.
//
//   DC block   the coupling capacitors in the output path: a first-order
//              high-pass at kDcBlockHz. The chip's output carries a DC offset
//              (waveforms such as the half and absolute sines are one-sided;
//              about 4 % of full scale on some modules) that would click at
//              the start and end of the music and waste headroom; real cards
//              never let it reach the line.
//   low-pass   the model's output filter, first order, at the corner the
//              card's recordings show (12 kHz on the Sound Blaster 1.x/2.0,
//              8 kHz on the Sound Blaster Pro 1 and 2; none on the SB16).
//
// Both are the analogue prototypes mapped to the chip's frame rate by the
// bilinear transform with the corner prewarped, so that each corner is where
// it is on the card (-3 dB exactly there). The arithmetic is double precision
// and rounds to 16 bits once, at the end: the same input always gives the
// same samples. An inactive stage (the filter off) leaves the samples
// untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The 16-bit sample nearest to v, halves away from zero (std::lround's
// rounding, without the library call), clipped to -32768..32767.
inline int16_t round_to_sample(double v) {
  v = v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v;  // clipped first, the nearest is in range
  const int32_t whole = static_cast<int32_t>(v);            // toward zero
  const double part = v - whole;                            // exact: the fraction's bits of v
  return static_cast<int16_t>(whole + (part >= 0.5) - (part <= -0.5));
}

class OutputStage {
 public:
  // The DC block's corner. Low enough that the lowest notes the chip plays in
  // music lose nothing audible (under 0.1 dB at 20 Hz, 0.02 dB at the 41 Hz
  // of a bass guitar's low E), high enough that an offset dies away quickly
  // (time constant 53 ms: 1 % of it is left after a quarter of a second).
  static constexpr double kDcBlockHz = 3.0;

  // Inactive: passes the samples through.
  OutputStage() = default;
  // rate: frames a second; low_pass_hz 0: no low-pass.
  OutputStage(int rate, bool dc_block, double low_pass_hz);

  bool active() const { return dc_block_ || low_pass_; }
  double low_pass_hz() const { return low_pass_ ? low_pass_hz_ : 0.0; }

  // Filters interleaved stereo frames in place.
  void process(int16_t* stereo, size_t frames);

 private:
  // y[n] = b0 * x[n] + b1 * x[n-1] - a1 * y[n-1], one state per channel.
  struct FirstOrder {
    double b0 = 1, b1 = 0, a1 = 0;
    double x1[2] = {0, 0};
    double y1[2] = {0, 0};
  };
  template <bool kDcBlock, bool kLowPass>
  void run(int16_t* stereo, size_t frames);

  bool dc_block_ = false;
  bool low_pass_ = false;
  double low_pass_hz_ = 0;
  FirstOrder high_pass_filter_;
  FirstOrder low_pass_filter_;
};

}  // namespace platform
