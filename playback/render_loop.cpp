// The render loop; see render_loop.h.
#include "playback/render_loop.h"

#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"

namespace playback {

RenderOutcome render(RenderSource& source, const audio::RenderRequest& request, audio::Sink& sink,
                     const std::function<void(uint64_t music_frames)>& progress) {
  RenderOutcome outcome;
  // Ctrl+C, a hang-up or a kill during a render ends the music where it is:
  // the notes are released and the file is completed, so what was rendered
  // is kept. A second signal ends the render at once, the file completed
  // without the release.
  platform::StopSignals signals(platform::silence_fm_chip);
  audio::RenderHooks hooks;
  hooks.finished = [&source] { return source.finished(); };
  hooks.interrupted = [&signals] { return signals.stopped(); };
  hooks.cut_short = [&signals] { return signals.hurry(); };
  hooks.release = [&source] { source.release(); };
  hooks.progress = progress;

  if (!source.start()) {
    source.stop();
    return outcome;
  }
  outcome.started = true;
  outcome.result = audio::render(platform::machine(), request, hooks, sink);
  // What the chip makes from here on (the stop, the exit reset) is not in the file.
  platform::machine().mark_register_log_sound_end(outcome.result.music_frames + outcome.result.tail_frames);
  source.stop();
  outcome.stopped = signals.stopped();
  return outcome;
}

}  // namespace playback
