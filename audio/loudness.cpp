// Loudness: the EBU R128 meter (libebur128) and the gain --loudness finds; see audio.h and sink.h.
#include <ebur128.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "audio/audio.h"
#include "audio/sink.h"

namespace audio {

namespace {

bool parse_decimal(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_loudness(const std::string& text, std::optional<double>* target) {
  if (text == "off") {
    target->reset();
    return true;
  }
  double v = 0;
  if (!parse_decimal(text, &v) || v < kMinLoudnessLufs || v > kMaxLoudnessLufs) return false;
  *target = v;
  return true;
}

bool parse_gain_db(const std::string& text, double* db) {
  double v = 0;
  if (!parse_decimal(text, &v) || v < -kMaxGainDb || v > kMaxGainDb) return false;
  *db = v;
  return true;
}

double gain_percent(double db) { return 100.0 * std::pow(10.0, db / 20.0); }

double loudness_gain_db(const Loudness& loudness, double target_lufs) {
  if (!loudness.measured) return 0;
  const double gain = std::min(target_lufs - loudness.integrated_lufs, kTruePeakLimitDbtp - loudness.true_peak_dbtp);
  return std::clamp(gain, -kMaxGainDb, kMaxGainDb);
}

// ---- the meter ----------------------------------------------------------------------------------

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
  ~State() {
    if (meter) ebur128_destroy(&meter);
  }
};

LoudnessMeter::LoudnessMeter() : state_(std::make_unique<State>()) {}
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::open(int rate) {
  loudness_ = Loudness{};
  state_ = std::make_unique<State>();
  state_->meter = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (!state_->meter) {
    error_ = "the loudness meter cannot measure at " + std::to_string(rate) + " Hz";
    return false;
  }
  return true;
}

bool LoudnessMeter::write(const int16_t* stereo, size_t frames) {
  if (!state_->meter) return false;
  if (frames == 0) return true;
  if (ebur128_add_frames_short(state_->meter, stereo, frames) != EBUR128_SUCCESS) {
    error_ = "the loudness meter ran out of memory";
    return false;
  }
  return true;
}

bool LoudnessMeter::close() {
  if (!state_->meter) return false;
  double integrated = 0;
  double peak = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double side = 0;
    if (ebur128_true_peak(state_->meter, c, &side) == EBUR128_SUCCESS) peak = std::max(peak, side);
  }
  // Music that never rose above the meter's absolute gate (-70 LUFS) has no
  // integrated loudness: it is silence as far as listening goes.
  if (ebur128_loudness_global(state_->meter, &integrated) == EBUR128_SUCCESS && std::isfinite(integrated) &&
      peak > 0) {
    loudness_.measured = true;
    loudness_.integrated_lufs = integrated;
    loudness_.true_peak_dbtp = 20.0 * std::log10(peak);
  }
  state_ = std::make_unique<State>();
  return true;
}

}  // namespace audio
