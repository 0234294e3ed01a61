// The key table: see controls.h.
#include "playback/controls.h"

#include <cctype>

namespace playback {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// Key added without an action.
Action action_for_key(Key key) {
  switch (key) {
    case Key::space:
      return Action::pause;
    case Key::left:
      return Action::seek_back;
    case Key::right:
      return Action::seek_forward;
    case Key::shift_left:
      return Action::skip_back;
    case Key::shift_right:
      return Action::skip_forward;
    case Key::page_up:
      return Action::previous_file;
    case Key::page_down:
      return Action::next_file;
    case Key::escape:
      return Action::quit;
    case Key::f1:
      return Action::help;
  }
  return Action::none;
}

namespace {
// The part keys, in the order of the parts: channels 1-10, Shift with the
// digits (on the usual layout) for 11-18, then the drums.
constexpr char kPartChars[] = "1234567890!@#$%^&*bstci";
// The position in the string is the part number, so the order matters; sizeof counts the closing
// NUL, hence the minus 1 (10 + 8 + 5 = 23).
static_assert(sizeof kPartChars - 1 == kPartKeys);
}  // namespace

Action action_for_char(int ch) {
  // std::tolower is undefined for values outside unsigned char other than EOF, so wider key codes
  // stop here.
  if (ch < 0 || ch > 255) return Action::none;
  const int c = std::tolower(ch);
  // Part keys win over the switch below: 'B' becomes 'b', found at 18, giving Action::part + 18 =
  // 82.
  for (int p = 0; p < kPartKeys; ++p)
    if (c == kPartChars[p]) return part_action(p);
  switch (c) {
    case ' ':
      return Action::pause;
    case 'p':
      return Action::previous_file;
    case 'n':
      return Action::next_file;
    case '+':
    case '=':
      return Action::volume_up;  // plus without Shift on most layouts
    case '-':
    case '_':
      return Action::volume_down;
    case 'q':
      return Action::quit;
    case 'h':
    case '?':
      return Action::help;
    case 'a':
      return Action::all_parts_on;
    case 'o':
      return Action::solo_next;
    case 'v':
      return Action::next_view;
    default:
      return Action::none;
  }
}

// indent must not be negative, as it is converted to size_t.
std::string key_help_text(int indent, int keys_width) {
  std::string text;
  for (const KeyHelp& row : kKeyHelp) {
    std::string line(static_cast<size_t>(indent), ' ');
    line += row.keys;
    // With indent 2 and width 10, "Space" is padded to column 12; "Left Right" already fills its
    // column and gets one separating space.
    if (static_cast<int>(line.size()) < indent + keys_width)
      line.append(static_cast<size_t>(indent + keys_width) - line.size(), ' ');
    else
      line += ' ';
    text += line + row.what + "\n";
  }
  return text;
}

}  // namespace playback
