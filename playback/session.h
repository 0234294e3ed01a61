// A playback session: one piece of music (a module, a MIDI song or a
// register stream) loaded, with what it plays on ready, as the displays and
// the render see it. The module session, the MIDI song's session and the
// stream session implement it; the display loop plays any of them live (on
// the window or the terminal), and the render loop plays any into a file
// through its render source.
//
// A display's life with a session: start() once; then once a frame
// next_frame() and position(), pause(), resume() and seek() as the user
// asks; end() before the library shuts down, after_library() after it; the
// destructor releases the music. halt() is the emergency stop when the
// display goes away under the session. The displays draw from the frame and
// the position alone: a session knows nothing of how it is shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/fault.h"
#include "playback/bar_frame.h"
#include "playback/pattern.h"
#include "playback/render_loop.h"

struct DORIVU;  // a loaded module
struct MIDI;    // the game library's MIDI song

namespace playback {

// Where the music is, as a display shows it.
struct PlaybackPosition {
  bool midi = false;
  // A module: the playing order, pattern, line and speed, and the tick rate
  // ("18.5Hz" when slow_timer, else "50Hz").
  int order = 0, pattern = 0, line = 0, speed = 0;
  bool slow_timer = false;
  // A module: the length of one pass in seconds (as length below).
  // A MIDI song: time played and its length in seconds, the library's beat
  // (midi_pos, negative when stopped), the FM voices in use and the card.
  long seconds = 0, length = 0;
  long beat = 0;
  int voices = 0;
  const char* card = "";
  // A register stream is shown as a song is (by the chip's voices, in
  // seconds, `midi` set too), with its format ("VGM 1.51") and the tag's
  // track and game in place of the beat ("" where the tag has none).
  bool stream = false;
  const char* format = "";
  const char* track = "";
  const char* game = "";
  bool paused = false;
};

class PlaybackSession {
 public:
  virtual ~PlaybackSession() = default;

  // Plays the music live, looping, on the machine clock (from its first
  // order, or from the song's start) with fresh bars. Called again once
  // the machine is back in the state the file started from, it plays the
  // music again from its start exactly as the first time (a seek back).
  // False when it cannot be played, with *fault (when not null) saying why.
  virtual bool start(base::Fault* fault) = 0;
  // How much live play plays, set before start(): 0 loops the music until
  // the user ends it; N plays N passes (a module's order list looping or
  // ending, a song's tracks ending), after which the music stops by itself.
  virtual void set_passes(unsigned passes) = 0;
  // Asked once a display frame: true once the passes asked for have been
  // played (never while paused, never when looping). A song that has more
  // passes to play starts its next one here.
  virtual bool finished() = 0;

  // Holds the music where it is: the whole machine stands still (the sound
  // fades out within a few milliseconds, the chip and the player's timer
  // wait, the position and time stand still), and goes on from exactly
  // there.
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool paused() const = 0;
  // Moves the music: a module to the order `target`, a MIDI song or a
  // register stream to `target` seconds from its start (a stream's: within
  // the pass it plays). False when there is no such place. A seek that
  // replays the music at full speed to get there asks `stop` (may be empty)
  // now and then, and ends where it is when it says the program is ending.
  virtual bool seek(int target, const StopAsked& stop) = 0;

  virtual PlaybackPosition position() const = 0;
  // Once a display frame, on the display's thread: the bars of this frame,
  // after which they move one step (glide and decay).
  virtual const BarFrame& next_frame() = 0;
  // The pattern view's page now (pattern.h): cells in the compact form or
  // the long one.
  virtual PatternPage pattern_page(bool compact) const = 0;

  // Ends playback for good before the library shuts down: the player stops
  // (its notes released) and writes no more. Safe to call twice.
  virtual void end() = 0;
  // After the library has shut down (the chip reset by the driver's exit).
  virtual void after_library() = 0;
  // The display went away (called on the library's thread): the player off
  // the machine clock and the FM driver's exit reset, so the chip is silent.
  virtual void halt() = 0;

  // The music as a render plays it (render_loop.h), instead of live:
  // `passes` passes (a pass ends where the order list loops or ends, or the
  // song's tracks end), or 0 for no limit by passes.
  virtual std::unique_ptr<RenderSource> render_source(unsigned passes) = 0;

  // The music's own title (a module's description, a song's track name, a
  // stream's tag) and copyright notice, in UTF-8, or empty: as the format's
  // opener found them in the one reading of the file it loaded.
  struct Tags {
    std::string title, copyright;
  };
  const Tags& tags() const { return tags_; }
  void set_tags(Tags tags) { tags_ = std::move(tags); }

 private:
  Tags tags_;
};

// The module session: owns `music` (released with the session). The sound
// system must be installed (start_module_sound) and dorivu_init done.
std::unique_ptr<PlaybackSession> module_session(DORIVU* music);
// The module as a render source: dorivu_play(music, 1), passes counted by the
// player's pass counter, the loop marked in a VGM register log. `music`
// stays the caller's.
std::unique_ptr<RenderSource> module_render_source(DORIVU* music, unsigned passes);

}  // namespace playback
