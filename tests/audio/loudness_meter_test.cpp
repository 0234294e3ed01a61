// The loudness meter of --loudness (its meters on threads of their own) and
// the gain it leads to: a sine reads at its level, music fed in any blocks
// reads exactly as the loudness library reads it in one piece, silence reads
// as nothing; the gain stops at the true-peak limit.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/audio.h"
#include "audio/sink.h"

namespace {

constexpr int kRate = audio::kChipRate;

audio::Loudness meter(const std::vector<int16_t>& stereo, size_t block) {
  audio::LoudnessMeter m;
  EXPECT_TRUE(m.open(kRate, nullptr));
  for (size_t at = 0; at < stereo.size() / 2; at += block)
    EXPECT_TRUE(m.write(stereo.data() + 2 * at, std::min(block, stereo.size() / 2 - at), nullptr));
  EXPECT_TRUE(m.close(nullptr));
  return m.loudness();
}

TEST(LoudnessMeter, ASineReadsAtItsLevel) {
  // 997 Hz on both sides at -20 dBFS: -20 LUFS, its peak -20 dBTP.
  std::vector<int16_t> sine(2 * 10 * kRate);
  const double amplitude = 32767 * std::pow(10.0, -20 / 20.0);
  for (size_t i = 0; i < sine.size() / 2; ++i)
    sine[2 * i] = sine[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 997 * i / kRate)));
  const audio::Loudness l = meter(sine, 4096);
  ASSERT_TRUE(l.measured);
  EXPECT_NEAR(l.integrated_lufs, -20, 0.1);
  EXPECT_NEAR(l.true_peak_dbtp, -20, 0.1);
}

TEST(LoudnessMeter, AnyBlocksReadAsTheLibraryReadsTheWhole) {
  // Two sides of their own: a chirp on the left, a louder beat on the right.
  std::vector<int16_t> music(2 * 7 * kRate + 2 * 12345);
  for (size_t i = 0; i < music.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    music[2 * i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (100 + 400 * t) * t));
    music[2 * i + 1] =
        static_cast<int16_t>((static_cast<int>(t * 4) % 2 ? 12000 : 1500) * std::sin(2 * M_PI * 220 * t));
  }
  ebur128_state* whole = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_short(whole, music.data(), music.size() / 2);
  double lufs = 0, left = 0, right = 0;
  ebur128_loudness_global(whole, &lufs);
  ebur128_true_peak(whole, 0, &left);
  ebur128_true_peak(whole, 1, &right);
  ebur128_destroy(&whole);
  for (size_t block : {1u, 511u, 16384u, 100000u}) {
    SCOPED_TRACE(block);
    const audio::Loudness l = meter(music, block);
    ASSERT_TRUE(l.measured);
    EXPECT_EQ(l.integrated_lufs, lufs);
    EXPECT_EQ(l.true_peak_dbtp, 20 * std::log10(std::max(left, right)));
  }
}

TEST(LoudnessMeter, SilenceReadsAsNothingAndKeepsItsLevel) {
  const std::vector<int16_t> silence(2 * 3 * kRate, -1);  // the chip at rest sits a step below zero
  const audio::Loudness l = meter(silence, 4096);
  EXPECT_FALSE(l.measured);
  EXPECT_EQ(audio::loudness_gain_db(l, -18), 0);
}

TEST(LoudnessGain, TheTargetUnlessTheTruePeakWouldPassTheLimit) {
  const struct {
    double lufs, peak, target, gain;
  } cases[] = {
      {-21, -8.5, -18, 3},   // to the target
      {-12, -2, -18, -6},    // down to it
      {-21, -8.5, -5, 7.5},  // held where the true peak reaches -1 dBTP
      {-90, -80, -5, 60},    // at most 60 dB
      {-10, 3, -60, -50},    // a loud one far down
  };
  for (const auto& c : cases) {
    audio::Loudness l;
    l.played = l.measured = true;
    l.integrated_lufs = c.lufs;
    l.true_peak_dbtp = c.peak;
    EXPECT_DOUBLE_EQ(audio::loudness_gain_db(l, c.target), c.gain) << c.lufs << " " << c.peak << " " << c.target;
  }
}

}  // namespace
