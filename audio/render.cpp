// The file render: the machine's frames, as fast as it makes them, through a
// short delay line (where the fade and the final fade-out are applied, since
// the end of the music is known only when it comes), the resampler and the
// file.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/audio.h"
#include "audio/sink.h"
#include "platform/platform.h"

namespace audio {

namespace {

constexpr size_t kChunkFrames = 4096;
constexpr size_t kTailChunkFrames = 512;
constexpr uint64_t kProgressEvery = kChipRate;      // frames between progress reports
constexpr uint64_t kQuietFrames = kChipRate / 10;   // 100 ms below kSilenceDbfs end the release
constexpr uint64_t kCapFadeFrames = kChipRate / 4;  // a release cut at the cap fades out over this

// Chip frames -> volume -> delay line -> resampler -> sink; normalized, the
// resampler's output waits in a temporary file until its peak is known.
class Pipeline {
 public:
  // limit_frames: the file's exact length in output frames (0: as made).
  Pipeline(const RenderRequest& request, Sink& sink, size_t delay_frames, uint64_t limit_frames)
      : resampler_(kChipRate, request.rate),
        file_(sink),
        delay_frames_(delay_frames),
        limit_(limit_frames),
        volume_(request.normalize ? kDefaultVolumePercent : request.volume_percent),
        normalize_(request.normalize),
        name_(sink.name()) {}
  ~Pipeline() {
    if (held_back_) std::fclose(held_back_);
  }

  bool open(const RenderRequest& request, base::Fault* fault) {
    if (!resampler_.error().empty()) {
      return base::fail(fault, {resampler_.error()});
    }
    if (!file_.open(request.rate)) {
      return base::fail(fault, {"cannot write " + name_ + ": " + file_.error()});
    }
    if (normalize_ && !(held_back_ = std::tmpfile())) {
      return base::fail(fault, {std::string("cannot make a temporary file for --normalize: ") + std::strerror(errno)});
    }
    return true;
  }

  void push(const int16_t* stereo, size_t frames) {
    const size_t at = held_.size();
    held_.insert(held_.end(), stereo, stereo + frames * 2);
    apply_volume(held_.data() + at, frames, volume_, &clipping_);
    const size_t held = held_frames();
    if (held > delay_frames_) emit(held - delay_frames_);
  }

  // Fades the last `ramp` frames held to silence, writes everything (and
  // with `pad`, silence up to an exact length), closes.
  bool finish(uint64_t ramp, bool pad, base::Fault* fault) {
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
    resampler_.flush(out_);
    write_out();
    // An exact length the resampler's output fell short of by a frame or
    // two: the rest is silence.
    if (pad && limit_ > written_) {
      out_.assign(static_cast<size_t>(limit_ - written_) * 2, 0);
      write_out();
    }
    if (normalize_) write_normalized();
    const bool closed = file_.close();
    if (!ok_ || !closed) {
      return base::fail(
          fault, {"cannot write " + name_ + ": " + (held_back_error_.empty() ? file_.error() : held_back_error_)});
    }
    return true;
  }

  bool ok() const { return ok_; }
  uint64_t written() const { return written_; }
  const Clipping& clipping() const { return clipping_; }

 private:
  size_t held_frames() const { return (held_.size() - start_) / 2; }

  void emit(size_t frames) {
    if (frames == 0) return;
    out_.clear();
    resampler_.process(held_.data() + start_, frames, out_);
    write_out();
    start_ += frames * 2;
    // Drop what has gone out once it is the larger part, so that each
    // sample is moved a bounded number of times.
    if (start_ > held_.size() / 2) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
  }

  void write_out() {
    size_t frames = out_.size() / 2;
    if (limit_ > 0) frames = static_cast<size_t>(std::min<uint64_t>(frames, limit_ - std::min(limit_, written_)));
    if (normalize_) {
      for (size_t i = 0; i < frames * 2; ++i) peak_ = std::max(peak_, std::abs(static_cast<int>(out_[i])));
      if (ok_ && std::fwrite(out_.data(), sizeof(int16_t), frames * 2, held_back_) != frames * 2) {
        ok_ = false;
        held_back_error_ = std::strerror(errno);
      }
    } else if (ok_ && !file_.write(out_.data(), frames)) {
      ok_ = false;
    }
    written_ += frames;
  }

  // The second pass: the whole render again, from the temporary file, scaled
  // so that its peak lands on kNormalizedPeakDbfs.
  void write_normalized() {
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
      if (!file_.write(block.data(), got / 2)) ok_ = false;
    }
    if (std::ferror(held_back_)) {
      ok_ = false;
      held_back_error_ = std::strerror(errno);
    }
  }

  Resampler resampler_;
  Sink& file_;
  size_t delay_frames_;
  std::vector<int16_t> held_;  // frames in the delay line, from start_ on
  size_t start_ = 0;
  std::vector<int16_t> out_;
  uint64_t limit_;
  uint64_t written_ = 0;
  bool ok_ = true;
  double volume_;
  bool normalize_;
  std::FILE* held_back_ = nullptr;  // normalized: the resampled render, waiting for its peak
  int peak_ = 0;
  std::string held_back_error_;
  std::string name_;  // the file as the messages name it
  Clipping clipping_;
};

// The release's level, measured in whole blocks of kQuietFrames: a block is
// quiet when the RMS of each side about that side's mean stays at or below
// kSilenceDbfs. The mean is left out because the chip at rest is a flat line a
// few steps below zero (an operator at full attenuation still gives -1 on its
// negative half-waves), which is no sound.
class QuietMeter {
 public:
  // True once a block within these frames has been quiet.
  bool feed(const int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i)
      if (add(stereo + 2 * i)) return true;
    return false;
  }
  // The same for every frame, whatever the blocks were.
  void measure(const int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i) add(stereo + 2 * i);
  }
  // True when some block measured so far (the one begun counted too) was
  // louder than silence.
  bool heard() {
    if (count_ > 0) end_block();
    return heard_;
  }

 private:
  // One frame; true when it ends a quiet block.
  bool add(const int16_t* frame) {
    for (int c = 0; c < 2; ++c) {
      const double v = frame[c];
      sum_[c] += v;
      squares_[c] += v * v;
    }
    return ++count_ == kQuietFrames && end_block();
  }

  bool end_block() {
    static const double limit = 32768.0 * std::pow(10.0, kSilenceDbfs / 20.0);
    bool quiet = true;
    for (int c = 0; c < 2; ++c) {
      const double n = static_cast<double>(count_);
      const double mean = sum_[c] / n;
      const double variance = std::max(0.0, squares_[c] / n - mean * mean);
      if (std::sqrt(variance) > limit) quiet = false;
      sum_[c] = squares_[c] = 0;
    }
    count_ = 0;
    heard_ |= !quiet;
    return quiet;
  }

  uint64_t count_ = 0;
  bool heard_ = false;
  double sum_[2] = {0, 0};
  double squares_[2] = {0, 0};
};

}  // namespace

RenderResult render(platform::Machine& machine, const RenderRequest& request, const RenderHooks& hooks, Sink& sink) {
  RenderResult result;
  const uint64_t exact_frames =
      request.exact_length ? static_cast<uint64_t>(
                                 std::llround(static_cast<double>(request.max_music_frames) * request.rate / kChipRate))
                           : 0;
  Pipeline pipe(request, sink, static_cast<size_t>(std::max(request.fade_frames, kCapFadeFrames)), exact_frames);
  if (!pipe.open(request, &result.fault)) return result;

  std::vector<int16_t> buf(kChunkFrames * 2);
  uint64_t next_progress = kProgressEvery;
  machine.discard_pending_frames();  // the start-up's port time is not music

  QuietMeter all;  // every frame the render makes: was anything heard?
  // The music, cut between two ticks so that the last line plays out whole.
  bool ended = false;        // by the music's own end
  bool interrupted = false;  // by the user
  while (result.music_frames < request.max_music_frames && pipe.ok()) {
    if (hooks.interrupted && hooks.interrupted()) {
      interrupted = true;
      break;
    }
    if (hooks.finished && hooks.finished()) {
      ended = true;
      break;
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kChunkFrames, request.max_music_frames - result.music_frames));
    const size_t made = machine.run_to_next_timer(buf.data(), want);
    all.measure(buf.data(), made);
    pipe.push(buf.data(), made);
    result.music_frames += made;
    if (hooks.progress && result.music_frames >= next_progress) {
      hooks.progress(result.music_frames);
      next_progress += kProgressEvery;
    }
  }
  result.limit_reached = !ended && !interrupted && !request.exact_length && pipe.ok();

  {
    std::lock_guard<std::recursive_mutex> lock(machine.mutex());
    if (hooks.release) hooks.release();
  }

  uint64_t ramp = request.fade_frames;
  if (request.exact_length && !interrupted) {
    // Music that ended before the length: its release, then silence.
    while (result.music_frames + result.tail_frames < request.max_music_frames && pipe.ok()) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(kChunkFrames, request.max_music_frames - result.music_frames - result.tail_frames));
      machine.run(buf.data(), want);
      pipe.push(buf.data(), want);
      result.tail_frames += want;
    }
    if (ramp == 0) ramp = kCapFadeFrames;
  } else if (request.fade_frames == 0 && request.release_tail) {
    // The notes' own release, until it has died away. Every frame the
    // machine makes goes to the file, so that the file and a register log of
    // the session end on the same frame; short chunks keep the file's end
    // within a chunk of the first quiet block.
    QuietMeter quiet;
    bool silent = false;
    const bool exact_release = request.release_frames > 0;
    const uint64_t tail_limit = exact_release ? request.release_frames : request.max_tail_frames;
    while ((exact_release || !silent) && result.tail_frames < tail_limit && pipe.ok()) {
      if (hooks.cut_short && hooks.cut_short()) break;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kTailChunkFrames, tail_limit - result.tail_frames));
      machine.run(buf.data(), want);
      all.measure(buf.data(), want);
      silent = quiet.feed(buf.data(), want);
      pipe.push(buf.data(), want);
      result.tail_frames += want;
    }
    ramp = silent || exact_release ? 0 : kCapFadeFrames;
  }
  if (hooks.progress) hooks.progress(result.music_frames);
  result.heard = all.heard();

  if (!pipe.finish(ramp, !interrupted, &result.fault)) {
    sink.discard();  // the partial file goes; a device or a pipe written to stays
    return result;
  }
  result.output_frames = pipe.written();
  result.clipping = pipe.clipping();
  result.ok = true;
  return result;
}

}  // namespace audio
