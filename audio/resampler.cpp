// Sample-rate conversion with libsoxr, 16-bit stereo in and out.
#include <soxr.h>

#include "audio/audio.h"

namespace audio {

namespace {
constexpr unsigned kChannels = 2;
}

Resampler::Resampler(int in_rate, int out_rate) : in_rate_(in_rate), out_rate_(out_rate) {
  if (in_rate <= 0 || out_rate <= 0) {
    error_ = "sample rates must be positive";
    return;
  }
  // Equal rates leave soxr_ null with error_ empty, which process() takes as a plain copy and
  // flush() as nothing to drain.
  if (in_rate == out_rate) return;
  // Integer in and out; no dither, so the same input always gives the same output.
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, 0);
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_ = soxr_create(in_rate, out_rate, kChannels, &err, &io, &q, &rt);
  if (err || !soxr_) {
    error_ = std::string("cannot resample: ") + soxr_strerror(err);
    if (soxr_) soxr_delete(soxr_);
    soxr_ = nullptr;
  }
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(soxr_);
}

// Appends to out and keeps what it already holds; after a failed construction it adds nothing.
void Resampler::process(const int16_t* stereo, size_t frames, std::vector<int16_t>& out) {
  if (!error_.empty()) return;
  if (!soxr_) {
    out.insert(out.end(), stereo, stereo + frames * kChannels);
    return;
  }
  // Room for everything this input can give, plus what the filter held back.
  const size_t room = static_cast<size_t>(static_cast<double>(frames) * out_rate_ / in_rate_) + 64;
  size_t used = 0;
  // Each pass grows out by the full room, then trims it to the frames really made. For 1000 frames
  // from 44100 to 48000 Hz, room is 1088 + 64 = 1152 frames, or 2304 samples.
  while (used < frames) {
    const size_t at = out.size();
    out.resize(at + room * kChannels);
    size_t idone = 0, odone = 0;
    soxr_process(soxr_, stereo + used * kChannels, frames - used, &idone, out.data() + at, room, &odone);
    out.resize(at + odone * kChannels);
    used += idone;
    // Without this, a call that neither takes nor gives frames would repeat forever.
    if (idone == 0 && odone == 0) break;
  }
}

// Null input tells soxr that the music has ended, so this belongs after the last process(); the
// filter's tail then comes out in pieces until a call gives none.
void Resampler::flush(std::vector<int16_t>& out) {
  if (!soxr_ || !error_.empty()) return;
  constexpr size_t kRoom = 4096;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + kRoom * kChannels);
    size_t odone = 0;
    soxr_process(soxr_, nullptr, 0, nullptr, out.data() + at, kRoom, &odone);
    out.resize(at + odone * kChannels);
    if (odone == 0) break;
  }
}

// Counted in frames at the output rate.
double Resampler::delay_frames() const { return soxr_ ? soxr_delay(soxr_) : 0.0; }

}  // namespace audio
