// The render: the sound path (sound_path.h) run to the end of the music, as
// fast as the machine makes its frames, and on through the notes' release.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/audio.h"
#include "audio/sink.h"
#include "audio/sound_path.h"
#include "platform/platform.h"

namespace audio {

namespace {

constexpr size_t kChunkFrames = SoundPath::kChunkFrames;
constexpr size_t kTailChunkFrames = 512;
constexpr uint64_t kProgressEvery = kChipRate;      // frames between progress reports
constexpr uint64_t kQuietFrames = kChipRate / 10;   // 100 ms below kSilenceDbfs end the release
constexpr uint64_t kCapFadeFrames = kChipRate / 4;  // a release cut at the cap fades out over this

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
  SoundPath::Settings settings;
  settings.rate = request.rate;
  settings.volume_percent = request.volume_percent;
  settings.delay_frames = static_cast<size_t>(std::max(request.fade_frames, kCapFadeFrames));
  settings.limit_frames =
      request.exact_length ? static_cast<uint64_t>(
                                 std::llround(static_cast<double>(request.max_music_frames) * request.rate / kChipRate))
                           : 0;
  settings.normalize = request.normalize;
  SoundPath path(machine, sink, settings);
  if (!path.open(&result.fault)) return result;

  uint64_t next_progress = kProgressEvery;
  machine.discard_pending_frames();  // the start-up's port time is not music

  QuietMeter all;  // every frame the render makes: was anything heard?
  const int16_t* made = nullptr;
  // The music, cut between two ticks so that the last line plays out whole.
  bool ended = false;        // by the music's own end
  bool interrupted = false;  // by the user
  while (result.music_frames < request.max_music_frames && path.ok()) {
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
    const size_t n = path.take(want, SoundPath::Until::next_timer, &made);
    all.measure(made, n);
    result.music_frames += n;
    if (hooks.progress && result.music_frames >= next_progress) {
      hooks.progress(result.music_frames);
      next_progress += kProgressEvery;
    }
  }
  result.limit_reached = !ended && !interrupted && !request.exact_length && path.ok();

  {
    std::lock_guard<platform::MachineMutex> lock(machine.mutex());
    if (hooks.release) hooks.release();
  }

  uint64_t ramp = request.fade_frames;
  if (request.exact_length && !interrupted) {
    // Music that ended before the length: its release, then silence.
    while (result.music_frames + result.tail_frames < request.max_music_frames && path.ok()) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(kChunkFrames, request.max_music_frames - result.music_frames - result.tail_frames));
      result.tail_frames += path.take(want);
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
    while ((exact_release || !silent) && result.tail_frames < tail_limit && path.ok()) {
      if (hooks.cut_short && hooks.cut_short()) break;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kTailChunkFrames, tail_limit - result.tail_frames));
      const size_t n = path.take(want, SoundPath::Until::count, &made);
      all.measure(made, n);
      silent = quiet.feed(made, n);
      result.tail_frames += n;
    }
    ramp = silent || exact_release ? 0 : kCapFadeFrames;
  }
  if (hooks.progress) hooks.progress(result.music_frames);
  result.heard = all.heard();

  if (!path.finish(ramp, !interrupted, &result.fault)) {
    sink.discard();  // the partial file goes; a device or a pipe written to stays
    return result;
  }
  result.output_frames = path.written();
  result.clipping = path.clipping();
  result.ok = true;
  return result;
}

}  // namespace audio
