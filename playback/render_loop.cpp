// The render loop; see render_loop.h.
#include "playback/render_loop.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"

namespace playback {

uint64_t play_unheard(uint64_t frames, const std::function<bool()>& finished) {
  platform::Machine& machine = platform::machine();
  std::lock_guard<platform::MachineMutex> lock(machine.mutex());
  std::vector<int16_t> scratch(4096 * 2);
  uint64_t done = 0;
  while (done < frames) {
    if (finished && finished()) break;
    done += machine.run_to_next_timer(scratch.data(), static_cast<size_t>(std::min<uint64_t>(4096, frames - done)));
  }
  return done;
}

RenderOutcome render(RenderSource& source, const audio::RenderRequest& request, audio::Sink& sink,
                     const std::function<void(uint64_t music_frames)>& progress, uint64_t start_frames,
                     const StopAsked& stop) {
  RenderOutcome outcome;
  // Ctrl+C, a hang-up or a kill during a render ends the music where it is:
  // the notes are released and the file is completed, so what was rendered
  // is kept. A second signal ends the render at once, the file completed
  // without the release.
  platform::StopSignals signals(platform::silence_fm_chip);
  audio::RenderHooks hooks;
  hooks.finished = [&source] { return source.finished(); };
  hooks.interrupted = [&signals, &stop] { return signals.stopped() || (stop && stop()); };
  hooks.cut_short = [&signals] { return signals.hurry(); };
  hooks.release = [&source] { source.release(); };
  hooks.progress = progress;

  if (!source.start()) {
    source.stop();
    return outcome;
  }
  outcome.started = true;
  if (start_frames > 0) {
    platform::machine().discard_pending_frames();  // the start-up's port time is not music
    outcome.skipped = play_unheard(start_frames, [&hooks] { return hooks.finished() || hooks.interrupted(); });
  }
  outcome.result = audio::render(platform::machine(), request, hooks, sink);
  // What the chip makes from here on (the stop, the exit reset) is not in the file.
  platform::machine().mark_register_log_music_end(outcome.result.music_frames);
  platform::machine().mark_register_log_sound_end(outcome.result.music_frames + outcome.result.tail_frames);
  source.stop();
  outcome.stopped = signals.stopped();
  return outcome;
}

}  // namespace playback
