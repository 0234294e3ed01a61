// The one sound path: the machine's frames (the chip, the card's mixer and
// output stage, the player's timers run on the machine clock as they fall
// due) -> the listener's volume -> a short delay line (where a render's fades
// are applied, since the end of the music is known only when it comes) -> the
// resampler -> a sink (sink.h). A render (render.cpp) runs it to the end of
// the music as fast as the machine allows; a sink that paces itself, the
// sound device, runs it a block at a time from its own thread (pull()). So a
// file and the live stream carry the same music sample for sample.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/fault.h"

namespace platform {
class Machine;
}

namespace audio {

class Sink;

class SoundPath {
 public:
  struct Settings {
    int rate = 0;  // the output rate; 0: the sink's own (the sound device's)
    double volume_percent = kDefaultVolumePercent;
    size_t delay_frames = 0;    // chip frames held back for a fade
    uint64_t limit_frames = 0;  // the output's exact length in output frames (0: as made)
    // The output is kept in a temporary file until its peak is known, then
    // written to the sink scaled to kNormalizedPeakDbfs (the volume then
    // plays no part).
    bool normalize = false;
  };
  // The most chip frames made at once.
  static constexpr size_t kChunkFrames = 4096;

  SoundPath(platform::Machine& machine, Sink& sink, const Settings& settings);
  ~SoundPath();
  SoundPath(const SoundPath&) = delete;
  SoundPath& operator=(const SoundPath&) = delete;

  // Opens the sink and makes the resampler for its rate. False, with *fault
  // saying why, when either cannot be had (the sink is then discarded).
  bool open(base::Fault* fault);
  int rate() const { return rate_; }

  // How take() makes its frames: `frames` of them, the timers that fall due
  // in between run at their frames; or up to the next timer's frame at most,
  // so that the music can be looked at between two ticks.
  enum class Until { count, next_timer };
  // Makes up to `frames` (at most kChunkFrames) chip frames and sends them
  // down the path; returns the frames made. *raw (when not null) points at
  // them as the card made them, before the volume, until the next call.
  size_t take(size_t frames, Until until = Until::count, const int16_t** raw = nullptr);
  // For a sink that paces itself: the chip frames that cover `frames` more
  // output frames (at most kChunkFrames), sent down the path.
  void pull(size_t frames);

  // The listener's volume (0 to kMaxVolumePercent), from any thread: the
  // next frames taken are made at it.
  void set_volume(double percent) { volume_.store(percent, std::memory_order_relaxed); }
  // What the volume has cut at full scale so far; from any thread.
  Clipping clipping() const {
    return {clipped_.load(std::memory_order_relaxed), clip_peak_.load(std::memory_order_relaxed)};
  }
  // How far the output lags the input now, in output frames (the resampler's
  // delay; the delay line is not counted).
  double delay_frames() const;
  // No write has failed so far.
  bool ok() const { return ok_; }
  // Output frames given to the sink (normalized: to the temporary file).
  uint64_t written() const { return written_; }

  // The end of the sound: fades the last `ramp` frames held to silence,
  // writes everything (and with `pad`, silence up to the exact length),
  // closes the sink. False, with *fault saying why, if anything failed.
  bool finish(uint64_t ramp, bool pad, base::Fault* fault);

 private:
  size_t held_frames() const { return (held_.size() - start_) / 2; }
  void push(int16_t* stereo, size_t frames, bool keep);
  void emit(size_t frames);
  void resample(const int16_t* stereo, size_t frames);
  void write_out();
  void write_normalized();

  platform::Machine& machine_;
  Sink& sink_;
  Settings settings_;
  int rate_ = 0;
  std::unique_ptr<Resampler> resampler_;
  std::atomic<double> volume_;
  std::vector<int16_t> made_;  // the chip's frames, as take() made them
  std::vector<int16_t> held_;  // frames in the delay line, from start_ on
  size_t start_ = 0;
  std::vector<int16_t> out_;  // the resampler's output on its way to the sink
  uint64_t written_ = 0;
  bool ok_ = true;
  base::Fault fault_;               // the sink's failed write (the first: none is written after it)
  std::FILE* held_back_ = nullptr;  // normalized: the resampled sound, waiting for its peak
  int peak_ = 0;
  std::string held_back_error_;
  std::atomic<uint64_t> clipped_{0};
  std::atomic<long> clip_peak_{0};  // one writer: the thread that takes the frames
};

}  // namespace audio
