// The one sound path; see sound_path.h.
#include "audio/sound_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/sink.h"
#include "platform/platform.h"

namespace audio {

SoundPath::SoundPath(platform::Machine& machine, Sink& sink, const Settings& settings)
    : machine_(machine),
      sink_(sink),
      settings_(settings),
      volume_(settings.normalize ? kDefaultVolumePercent : settings.volume_percent),
      made_(kChunkFrames * 2) {}

SoundPath::~SoundPath() {
  if (held_back_) std::fclose(held_back_);
}

bool SoundPath::open(base::Fault* fault) {
  if (!sink_.open(settings_.rate, fault)) return false;
  rate_ = sink_.rate();
  resampler_ = std::make_unique<Resampler>(kChipRate, rate_);
  if (!resampler_->error().empty()) {
    sink_.discard();
    return base::fail(fault, {resampler_->error()});
  }
  if (settings_.normalize && !(held_back_ = std::tmpfile())) {
    sink_.discard();
    return base::fail(fault, {std::string("cannot make a temporary file for --normalize: ") + std::strerror(errno)});
  }
  return true;
}

size_t SoundPath::take(size_t frames, Until until, const int16_t** raw) {
  frames = std::min(frames, kChunkFrames);
  if (until == Until::next_timer) {
    frames = machine_.run_to_next_timer(made_.data(), frames);
  } else {
    machine_.run(made_.data(), frames);
  }
  if (raw) *raw = made_.data();
  push(made_.data(), frames, raw != nullptr);
  return frames;
}

void SoundPath::pull(size_t frames) {
  // The chip frames that cover what is missing; the resampler's own delay
  // may ask for one more round at the start.
  const size_t chip = static_cast<size_t>((static_cast<uint64_t>(frames) * kChipRate + rate_ - 1) / rate_);
  take(std::clamp<size_t>(chip, 1, kChunkFrames));
}

void SoundPath::push(int16_t* stereo, size_t frames, bool keep) {
  const double volume = volume_.load(std::memory_order_relaxed);
  Clipping clipping;
  if (settings_.delay_frames == 0 && held_frames() == 0 && !keep) {
    // Nothing held back (live sound): the frames go through where they are.
    apply_volume(stereo, frames, volume, &clipping);
    resample(stereo, frames);
  } else {
    const size_t at = held_.size();
    held_.insert(held_.end(), stereo, stereo + frames * 2);
    apply_volume(held_.data() + at, frames, volume, &clipping);
    const size_t held = held_frames();
    if (held > settings_.delay_frames) emit(held - settings_.delay_frames);
  }
  if (clipping.samples > 0) {
    clipped_.fetch_add(clipping.samples, std::memory_order_relaxed);
    if (clipping.peak > clip_peak_.load(std::memory_order_relaxed))
      clip_peak_.store(clipping.peak, std::memory_order_relaxed);
  }
}

void SoundPath::emit(size_t frames) {
  if (frames == 0) return;
  resample(held_.data() + start_, frames);
  start_ += frames * 2;
  // Drop what has gone out once it is the larger part, so that each
  // sample is moved a bounded number of times.
  if (start_ > held_.size() / 2) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

void SoundPath::resample(const int16_t* stereo, size_t frames) {
  out_.clear();
  resampler_->process(stereo, frames, out_);
  write_out();
}

void SoundPath::write_out() {
  size_t frames = out_.size() / 2;
  const uint64_t limit = settings_.limit_frames;
  if (limit > 0) frames = static_cast<size_t>(std::min<uint64_t>(frames, limit - std::min(limit, written_)));
  if (settings_.normalize) {
    for (size_t i = 0; i < frames * 2; ++i) peak_ = std::max(peak_, std::abs(static_cast<int>(out_[i])));
    if (ok_ && std::fwrite(out_.data(), sizeof(int16_t), frames * 2, held_back_) != frames * 2) {
      ok_ = false;
      held_back_error_ = std::strerror(errno);
    }
  } else if (ok_ && !sink_.write(out_.data(), frames, &fault_)) {
    ok_ = false;  // fault_ says why; nothing more is written
  }
  written_ += frames;
}

double SoundPath::delay_frames() const { return resampler_ ? resampler_->delay_frames() : 0.0; }

bool SoundPath::finish(uint64_t ramp, bool pad, base::Fault* fault) {
  const size_t held = held_frames();
  const size_t r = static_cast<size_t>(std::min<uint64_t>(ramp, held));
  int16_t* tail = held_.data() + start_ + (held - r) * 2;
  for (size_t j = 0; j < r; ++j) {
    const double gain = static_cast<double>(r - 1 - j) / static_cast<double>(r);
    tail[2 * j] = static_cast<int16_t>(std::lround(tail[2 * j] * gain));
    tail[2 * j + 1] = static_cast<int16_t>(std::lround(tail[2 * j + 1] * gain));
  }
  emit(held);
  out_.clear();
  resampler_->flush(out_);
  write_out();
  // An exact length the resampler's output fell short of by a frame or
  // two: the rest is silence.
  const uint64_t limit = settings_.limit_frames;
  if (pad && limit > written_) {
    out_.assign(static_cast<size_t>(limit - written_) * 2, 0);
    write_out();
  }
  if (settings_.normalize) write_normalized();
  base::Fault closing;
  const bool closed = sink_.close(&closing);
  if (!held_back_error_.empty()) return base::fail(fault, write_fault(sink_.name(), held_back_error_));
  if (!ok_) return base::fail(fault, fault_);
  if (!closed) return base::fail(fault, closing);
  return true;
}

// The second pass: the whole sound again, from the temporary file, scaled
// so that its peak lands on kNormalizedPeakDbfs.
void SoundPath::write_normalized() {
  // The largest whole sample at or below the target.
  const double target = std::floor(32768.0 * std::pow(10.0, kNormalizedPeakDbfs / 20.0));
  const double percent = peak_ > 0 ? 100.0 * target / peak_ : kDefaultVolumePercent;
  // The held frames must all have reached the temporary file: rewind would
  // flush them but forget a failure.
  if (std::fflush(held_back_) != 0) {
    ok_ = false;
    held_back_error_ = std::strerror(errno);
    return;
  }
  std::rewind(held_back_);
  std::vector<int16_t> block(kChunkFrames * 2);
  while (ok_) {
    const size_t got = std::fread(block.data(), sizeof(int16_t), block.size(), held_back_);
    if (got == 0) break;
    apply_volume(block.data(), got / 2, percent);
    if (!sink_.write(block.data(), got / 2, &fault_)) ok_ = false;
  }
  if (std::ferror(held_back_)) {
    ok_ = false;
    held_back_error_ = std::strerror(errno);
  }
}

}  // namespace audio
