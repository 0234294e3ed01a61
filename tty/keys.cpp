// ncurses key codes to the program's actions; see keys.h.
#include "tty/keys.h"

#include <curses.h>

namespace tty {

namespace {
constexpr int kCtrlC = 3;
constexpr int kEscape = 27;
}  // namespace

app::Action action_for_terminal_key(int code) {
  switch (code) {
    case ' ':
      return app::action_for_key(app::Key::space);
    case KEY_LEFT:
      return app::action_for_key(app::Key::left);
    case KEY_RIGHT:
      return app::action_for_key(app::Key::right);
    case KEY_PPAGE:
      return app::action_for_key(app::Key::page_up);
    case KEY_NPAGE:
      return app::action_for_key(app::Key::page_down);
    case kEscape:
      return app::action_for_key(app::Key::escape);
    case KEY_F(1):
      return app::action_for_key(app::Key::f1);
    case kCtrlC:
      return app::Action::quit;
    default:
      return code > 0 && code < 0x80 ? app::action_for_char(code) : app::Action::none;
  }
}

}  // namespace tty
