// A playback session: one piece of music (a module or a MIDI song) loaded,
// with the sound system and its player ready, as the displays and the render
// see it. ModuleSession (app/module_session.h) and the MIDI song's session
// (midi/midi_song.h) implement it; run_window runs either in the window, and
// render writes either into a file.
//
// A display's life with a session: start() once; then once a frame
// next_frame() and position() (and draw() for the window), pause(),
// resume() and seek() as the user asks; end() before the library shuts
// down, after_library() after it; the destructor releases the music. halt()
// is the emergency stop when the display goes away under the session.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "screen/bar_frame.h"
#include "screen/window.h"

struct BITMAP;   // the game library's bitmap
struct DORIVU;   // a loaded module

namespace app {

// Where the music is, as a display shows it.
struct PlaybackPosition {
  bool midi = false;
  // A module: the playing order, pattern, line and speed, and the tick rate
  // ("18.5Hz" when slow_timer, else "50Hz").
  int order = 0, pattern = 0, line = 0, speed = 0;
  bool slow_timer = false;
  // A MIDI song: time played and its length in seconds, the library's beat
  // (midi_pos, negative when stopped), the FM voices in use and the card.
  long seconds = 0, length = 0;
  long beat = 0;
  int voices = 0;
  const char* card = "";
  bool paused = false;
};

class PlaybackSession {
 public:
  virtual ~PlaybackSession() = default;

  // Plays the music live, looping, on the machine clock (from its first
  // order, or from the song's start) with fresh bars. False when it cannot
  // be played; failure_text() is then the line to print.
  virtual bool start() = 0;
  virtual std::string failure_text() const = 0;
  // How much live play plays, set before start(): 0 loops the music until
  // the user ends it; N plays N passes (a module's order list looping or
  // ending, a song's tracks ending), after which the music stops by itself.
  virtual void set_passes(unsigned passes) = 0;
  // Asked once a display frame: true once the passes asked for have been
  // played (never while paused, never when looping). A song that has more
  // passes to play starts its next one here.
  virtual bool finished() = 0;

  // Holds the music where it is (its notes fall silent, its position and
  // time stand still) and goes on from there.
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool paused() const = 0;
  // Moves the music: a module to the order `target`, a MIDI song to `target`
  // seconds from its start. False when there is no such place.
  virtual bool seek(int target) = 0;

  virtual PlaybackPosition position() const = 0;
  // Once a display frame, on the display's thread: the bars of this frame,
  // after which they move one step (glide and decay).
  virtual const BarFrame& next_frame() = 0;
  // The window's 320x200 picture of `frame` into `buffer` (cleared to 0).
  virtual void draw(BITMAP* buffer, const BarFrame& frame, int width) = 0;

  // Ends playback for good before the library shuts down: the player stops
  // (its notes released) and writes no more. Safe to call twice.
  virtual void end() = 0;
  // After the library has shut down (the chip reset by the driver's exit).
  virtual void after_library() = 0;
  // The display went away (called on the library's thread): the player off
  // the machine clock and the FM driver's exit reset, so the chip is silent.
  virtual void halt() = 0;

  // Writes the music into the file opt.render instead (see render.h).
  // Returns the exit status.
  virtual int render(const Options& opt) = 0;
};

// The module session: owns `music` (released with the session). The sound
// system must be installed and dorivu_init done.
std::unique_ptr<PlaybackSession> module_session(DORIVU* music);

class LivePlayer;  // app/playlist.h

// Steps 9 to 16 with a list of files: the window, the palette, the buffer,
// the bars, playback and the live sound, the frame loop until the list has
// played, Escape or q, the window's close button or Ctrl+C, then the
// shut-down and the closing notice. The keys of app/controls.h act on the
// player; the title shows the file, its place in the list, the time and
// "paused". The first file must have been opened (LivePlayer::open). Always
// shuts the library down. Returns the exit status: 0 after an end by the
// user or the list; 1 when no window can be opened ("Sorry, VGA is
// required!" and a hint to --render), the buffer cannot be made or no file
// can be played.
int run_window(LivePlayer& player, const ScreenSettings& settings);

}  // namespace app
