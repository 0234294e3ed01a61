// The display loop: a list of files played live on a display (the window,
// the terminal: playback/display.h).
//
// The display gets ready (the window opens), the first file starts and the
// live sound with it (which from then on moves the machine clock, silently
// in real time when there is no device), the display begins (the terminal
// takes it); then each frame the session's bars and position are shown, the
// keys (playback/controls.h) act on the list's player, and the list moves
// on when a file has played, until the list has played, the user ends it
// (Escape or q, the window's close button, Ctrl+C, SIGTERM, SIGHUP), or the
// display goes away (the music halted, the chip silenced and the register
// log finished; the platform layer then ends the process with status 1).
// Then the shut-down: the music stops, the display is given back, the
// library shuts down (its sound system's exit resets the chip), what the
// session keeps on the clock goes, the sound device stops once the silent
// chip has been heard, and the closing notice.
#pragma once

#include "app/playlist.h"
#include "playback/display.h"

namespace app {

// The console line printed when the program ends normally.
extern const char* const kClosingNotice;

// Runs the list of `player` (its first file opened: LivePlayer::open) on
// `display`. Always shuts the library down. Returns the exit status: 0 after
// an end by the user or the list; 1 when the display cannot be used (its
// text printed once the library has shut down) or no file can be played.
// `quiet`: no closing notice.
int run_display(LivePlayer& player, playback::Display& display, bool quiet);

}  // namespace app
