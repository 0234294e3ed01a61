// The terminal's keys: ncurses key codes looked up in the program's key table
// (playback/controls.h), so that a key does in the terminal what it does in the
// window. Ctrl+C, which raw mode delivers as a character, ends the program
// as Escape and q do.
#pragma once

#include <vector>

#include "playback/controls.h"

namespace tty {

playback::Action action_for_terminal_key(int code);

// The keys of one read (ncurses key codes, in order), without the Escapes
// that are not the Escape key: an Escape with more input right behind it is
// Alt and a key, or a key's sequence that ncurses does not know (a control
// sequence, ESC [ ... or ESC O ..., up to its final character); it is
// dropped with what follows it. An Escape alone, last of its read or
// followed by another Escape, is the key.
std::vector<int> without_escape_sequences(const std::vector<int>& codes);

}  // namespace tty
