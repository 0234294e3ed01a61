// ncurses key codes to the program's actions; see keys.h.
#include "tty/keys.h"

#include <curses.h>

namespace tty {

namespace {
constexpr int kCtrlC = 3;
constexpr int kEscape = 27;
}  // namespace

playback::Action action_for_terminal_key(int code) {
  switch (code) {
    case ' ':
      return playback::action_for_key(playback::Key::space);
    case KEY_LEFT:
      return playback::action_for_key(playback::Key::left);
    case KEY_RIGHT:
      return playback::action_for_key(playback::Key::right);
    case KEY_PPAGE:
      return playback::action_for_key(playback::Key::page_up);
    case KEY_NPAGE:
      return playback::action_for_key(playback::Key::page_down);
    case kEscape:
      return playback::action_for_key(playback::Key::escape);
    case KEY_F(1):
      return playback::action_for_key(playback::Key::f1);
    case kCtrlC:
      return playback::Action::quit;
    default:
      return code > 0 && code < 0x80 ? playback::action_for_char(code) : playback::Action::none;
  }
}

}  // namespace tty
