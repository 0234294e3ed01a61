// The terminal's keys: ncurses key codes looked up in the program's key table
// (playback/controls.h), so that a key does in the terminal what it does in the
// window. Ctrl+C, which raw mode delivers as a character, ends the program
// as Escape and q do.
#pragma once

#include "playback/controls.h"

namespace tty {

playback::Action action_for_terminal_key(int code);

}  // namespace tty
