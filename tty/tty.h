// The terminal display: the music's bars and position drawn in a terminal
// with ncurses, for machines without a window (a Linux console, an SSH
// session), with the window's keys.
//
//   picture.h   what a frame shows, as plain values (the bars in the window
//               picture's columns, the texts)
//   layout.h    a picture laid out in character cells for the terminal's size
//   terminal.h  the ncurses terminal: raw mode, colours, keys, a new size, and
//               the terminal given back on every way out
//   tty.h       (this) the terminal session: a playback session run with the
//               terminal display, as run_window runs it in the window
//
// A frame: once every 1/30 s the loop takes the session's bars
// (next_frame(): the bars' glide and decay, the same as the window's, one
// step a frame) and position, lays them out and draws them; ncurses sends
// only what changed. Nothing is read from the timer callback.
#pragma once

#include <string>

#include "app/playlist.h"
#include "app/session.h"

namespace tty {

constexpr int kFramesPerSecond = 30;

struct TerminalSettings {
  std::string filename;  // the file's path (its name is shown)
  std::string list;      // the file's place in the list, "2/5"; empty for one file
  bool quiet = false;    // --quiet: no closing notice
};

// Runs `session` with the terminal display: playback and the live sound,
// then the terminal (so that a line about the sound device lands on the
// console above it), the frame loop until q, Escape, Ctrl+C, SIGINT,
// SIGTERM or SIGHUP, then the shut-down in the window's order (the music
// ended, the terminal given back, the library shut down, the sound device
// stopped) and the closing notice. Always shuts the library down. Returns
// the exit status: 0 after an end by the user or a stop signal; 1 when the
// music cannot be played or the terminal cannot be used (one line each).
// The caller releases the session afterwards.
int run_terminal(app::LivePlayer& player, const TerminalSettings& settings);

// The line printed when the terminal display is chosen by itself (no
// display, standard input and output terminals).
extern const char* const kChosenByItself;

}  // namespace tty
