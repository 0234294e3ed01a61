// Loudness: the EBU R128 meter (libebur128) and the gain --loudness finds; see audio.h and sink.h.
#include <ebur128.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "audio/block_thread.h"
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

namespace {

// One of the library's meters on a thread of its own: the integrated
// loudness of both sides, or the true peak of one (the oversampling it takes
// costs three times what the loudness does), so that the meters measure
// beside the pass and the pass goes at about the chip's own pace. The frames
// come in blocks; a few may wait, then the pass waits for the thread.
class MeterThread {
 public:
  MeterThread(unsigned channels, unsigned long rate, int mode)
      : channels_(channels), meter_(ebur128_init(channels, rate, mode)), blocks_(kBlocks, [this](const auto& block) {
          return ebur128_add_frames_short(meter_, block.data(), block.size() / channels_) == EBUR128_SUCCESS;
        }) {
    if (meter_) blocks_.start();
  }
  ~MeterThread() {
    blocks_.finish();
    if (meter_) ebur128_destroy(&meter_);
  }
  MeterThread(const MeterThread&) = delete;
  MeterThread& operator=(const MeterThread&) = delete;

  bool ready() const { return meter_ != nullptr; }
  // Hands `block` (interleaved samples of the meter's channels) to the
  // thread; false once a block could not be measured.
  bool add(std::vector<int16_t>* block) { return blocks_.hand(block); }
  // Waits for the thread to measure every block; false when one could not
  // be measured.
  bool finish() { return blocks_.finish() && meter_; }
  // After finish(): the integrated loudness (-HUGE_VAL below the gate), and
  // the true peak of the meter's one side (1.0 is full scale); false when
  // the meter does not measure it.
  bool integrated(double* lufs) { return ebur128_loudness_global(meter_, lufs) == EBUR128_SUCCESS; }
  bool true_peak(double* peak) { return ebur128_true_peak(meter_, 0, peak) == EBUR128_SUCCESS; }

 private:
  static constexpr size_t kBlocks = 4;

  unsigned channels_;
  ebur128_state* meter_;
  BlockThread blocks_;
};

}  // namespace

namespace {
constexpr const char* kOutOfMemory = "the loudness meter ran out of memory";
}  // namespace

struct LoudnessMeter::State {
  // Frames handed to the meters' threads at once (a third of a second at the
  // chip's rate): few wake-ups, little music held.
  static constexpr size_t kBlockFrames = 16384;

  std::unique_ptr<MeterThread> loudness;  // both sides' integrated loudness
  std::unique_ptr<MeterThread> peak[2];   // each side's true peak
  std::vector<int16_t> stereo;            // the frames not yet handed over
  std::vector<int16_t> side[2];           // and each side's samples of them
  bool failed = false;

  bool ready() const { return loudness && loudness->ready() && peak[0]->ready() && peak[1]->ready(); }
  bool hand_over() {
    if (!loudness->add(&stereo)) failed = true;
    for (int c = 0; c < 2; ++c)
      if (!peak[c]->add(&side[c])) failed = true;
    return !failed;
  }
};

LoudnessMeter::LoudnessMeter() : state_(std::make_unique<State>()) {}
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::open(int rate, base::Fault* fault) {
  loudness_ = Loudness{};
  rate_ = rate;
  state_ = std::make_unique<State>();
  const unsigned long r = static_cast<unsigned long>(rate);
  state_->loudness = std::make_unique<MeterThread>(2, r, EBUR128_MODE_I);
  for (auto& p : state_->peak) p = std::make_unique<MeterThread>(1, r, EBUR128_MODE_TRUE_PEAK);
  if (!state_->ready()) {
    state_ = std::make_unique<State>();
    return base::fail(fault,
                      write_fault(name_, "the loudness meter cannot measure at " + std::to_string(rate) + " Hz"));
  }
  return true;
}

bool LoudnessMeter::write(const int16_t* stereo, size_t frames, base::Fault* fault) {
  State& s = *state_;
  if (!s.loudness || s.failed) return base::fail(fault, write_fault(name_, kOutOfMemory));
  s.stereo.insert(s.stereo.end(), stereo, stereo + 2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    s.side[0].push_back(stereo[2 * i]);
    s.side[1].push_back(stereo[2 * i + 1]);
  }
  if (s.side[0].size() >= State::kBlockFrames && !s.hand_over())
    return base::fail(fault, write_fault(name_, kOutOfMemory));
  return true;
}

bool LoudnessMeter::close(base::Fault* fault) {
  State& s = *state_;
  if (!s.loudness) return base::fail(fault, write_fault(name_, kOutOfMemory));
  if (!s.side[0].empty()) s.hand_over();
  bool ok = !s.failed;
  for (MeterThread* m : {s.loudness.get(), s.peak[0].get(), s.peak[1].get()}) ok = m->finish() && ok;
  double integrated = 0, left = 0, right = 0;
  ok = ok && s.loudness->integrated(&integrated) && s.peak[0]->true_peak(&left) && s.peak[1]->true_peak(&right);
  const double peak = std::max(left, right);
  // Music that never rose above the meter's absolute gate (-70 LUFS) has no
  // integrated loudness: it is silence as far as listening goes.
  if (ok && std::isfinite(integrated) && peak > 0) {
    loudness_.measured = true;
    loudness_.integrated_lufs = integrated;
    loudness_.true_peak_dbtp = 20.0 * std::log10(peak);
  }
  state_ = std::make_unique<State>();
  return ok || base::fail(fault, write_fault(name_, kOutOfMemory));
}

}  // namespace audio
