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
    case KEY_SLEFT:
      return playback::action_for_key(playback::Key::shift_left);
    case KEY_SRIGHT:
      return playback::action_for_key(playback::Key::shift_right);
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
      // Only 1 to 127 is looked up as a character: the library's ERR (-1), bytes from 0x80 and
      // function key codes with no case above, which start past 0xFF, give no action.
      return code > 0 && code < 0x80 ? playback::action_for_char(code) : playback::Action::none;
  }
}

std::vector<int> without_escape_sequences(const std::vector<int>& codes) {
  std::vector<int> keys;
  for (size_t i = 0; i < codes.size(); ++i) {
    // The size test comes first, so codes[i + 1] is not read past the end. Of two Escapes the
    // first is kept and the second judged on its own turn: 27 27 'x' gives 27.
    if (codes[i] != kEscape || i + 1 == codes.size() || codes[i + 1] == kEscape) {
      keys.push_back(codes[i]);
      continue;
    }
    const int next = codes[++i];
    if (next != '[' && next != 'O') continue;  // Alt and a key
    // A control sequence: its parameters and intermediates, then its final character.
    while (i + 1 < codes.size() && codes[i + 1] >= 0x20 && codes[i + 1] < 0x40) ++i;
    // 27 '[' '1' ';' '5' 'C' 'q' leaves just 'q'. A code outside the final range, such as KEY_LEFT
    // or an Escape, is not swallowed but handled next turn.
    if (i + 1 < codes.size() && codes[i + 1] >= 0x40 && codes[i + 1] <= 0x7E) ++i;
  }
  return keys;
}

}  // namespace tty
