// The render loop: music played into a sound file (or standard output) as
// fast as the machine allows, on the machine clock.
//
// A render goes through the same start-up as live play (library, card,
// detection, driver, the music loaded), then, instead of a display and the
// sound card, its source plays into the file: the machine's frames, the
// notes' release after the end, and Ctrl+C, a hang-up or a kill ending the
// music where it is with the file completed.
#pragma once

#include <cstdint>
#include <functional>

#include "audio/audio.h"
#include "audio/sink.h"

namespace playback {

// Whether the program is to end (a display's way out, a stop signal): asked
// during work that takes long, which then ends where it is.
using StopAsked = std::function<bool()>;

// What a render plays: the module player, the MIDI player or a register stream, seen the same way.
class RenderSource {
 public:
  virtual ~RenderSource() = default;
  // Starts playback; false when the music cannot be played.
  virtual bool start() = 0;
  // Asked between two of the player's ticks: true once the music asked for
  // has been played.
  virtual bool finished() = 0;
  // Ends the music, so that the notes' release follows.
  virtual void release() = 0;
  // After the render: playback stopped for good.
  virtual void stop() = 0;
  // Passes asked for (0: no limit by passes) and passes played so far.
  virtual unsigned passes() const = 0;
  virtual unsigned passes_done() const = 0;
  // How long one pass plays, in seconds, where the music tells it before
  // it is played (a module's sequencer, a MIDI song's tempo map); 0 when
  // unknown. It bounds the size of a render's file.
  virtual double pass_seconds() const { return 0; }
  // Whether the notes' release follows the music's end (a player's), or the
  // music ends on its last frame (a register stream's, whose writes are all
  // there is).
  virtual bool has_release() const { return true; }
};

struct RenderOutcome {
  bool started = false;        // false: the music could not be played (nothing rendered)
  bool stopped = false;        // ended by Ctrl+C, a hang-up or a kill
  audio::RenderResult result;  // what was written
  uint64_t skipped = 0;        // frames played unheard before it (--start; fewer when the music ended first)
};

// The program's one render path: renders `source` into `sink` (a file,
// standard output: audio/sink.h) as `request` asks (audio::render): starts
// it, plays it into the sink until it has finished (or a stop signal ends it:
// a second one skips the release), stops it, and marks the end of the sound
// in the register log. `progress` (may be empty) is called now and then with
// the music frames made so far.
// `start_frames` of the music are played first at full speed, the chip
// running and their sound dropped (--start), so that the file begins where
// playing up to there would be.
// `stop` (may be empty) ends the render as a stop signal does, when it says
// the program is to end (a live display's way out, during a pass of the
// music that nobody hears).
RenderOutcome render(RenderSource& source, const audio::RenderRequest& request, audio::Sink& sink,
                     const std::function<void(uint64_t music_frames)>& progress, uint64_t start_frames = 0,
                     const StopAsked& stop = {});

// Plays `frames` frames of the machine's music at full speed, with the chip
// running exactly as it plays and the sound thrown away, holding the
// machine's lock (a live sound device waits meanwhile). Asks `finished`
// (may be empty) between two of the player's ticks and stops when it says
// the music has ended. Returns the frames played.
uint64_t play_unheard(uint64_t frames, const std::function<bool()>& finished);

}  // namespace playback
