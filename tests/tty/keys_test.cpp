// The terminal's key codes reach the program's key table as the window's keys do.
#include <curses.h>
#include <gtest/gtest.h>

#include <vector>

#include "tty/keys.h"

namespace {

using playback::Action;

TEST(TerminalKeys, EachKeyHasTheTablesAction) {
  struct Case {
    int code;
    Action action;
  } cases[] = {
      {' ', Action::pause},
      {KEY_LEFT, Action::seek_back},
      {KEY_RIGHT, Action::seek_forward},
      {KEY_PPAGE, Action::previous_file},
      {'p', Action::previous_file},
      {KEY_NPAGE, Action::next_file},
      {'N', Action::next_file},
      {'+', Action::volume_up},
      {'-', Action::volume_down},
      {27, Action::quit},
      {'q', Action::quit},
      {3, Action::quit},  // Ctrl+C in raw mode
      {'h', Action::help},
      {KEY_F(1), Action::help},
      {'x', Action::none},
      {KEY_UP, Action::none},
      {0x1FF, Action::none},
      // The part keys: channels 1-10, Shift and a digit for 11-18, the drums.
      {'1', playback::part_action(0)},
      {'9', playback::part_action(8)},
      {'0', playback::part_action(9)},
      {'!', playback::part_action(10)},
      {'*', playback::part_action(17)},
      {'b', playback::part_action(18)},
      {'S', playback::part_action(19)},
      {'t', playback::part_action(20)},
      {'c', playback::part_action(21)},
      {'i', playback::part_action(22)},
      {'o', Action::solo_next},
      {'a', Action::all_parts_on},
  };
  for (const Case& c : cases) EXPECT_EQ(tty::action_for_terminal_key(c.code), c.action) << "key code " << c.code;
  EXPECT_EQ(playback::part_of(playback::part_action(22)), 22);
  EXPECT_EQ(playback::part_of(Action::help), -1);
}

// An Escape with more input right behind it is Alt and a key, or a key's
// sequence ncurses does not know: dropped whole, not taken for the Escape key.
TEST(TerminalKeys, OnlyAnEscapeAloneIsTheEscapeKey) {
  struct Case {
    const char* what;
    std::vector<int> read, keys;
  } cases[] = {
      {"Escape", {27}, {27}},
      {"Escape twice", {27, 27}, {27, 27}},
      {"Alt+x, then q", {27, 'x', 'q'}, {'q'}},
      {"Alt+Right", {27, KEY_RIGHT}, {}},
      {"Escape, then Alt+n", {27, 27, 'n'}, {27}},
      {"unknown CSI, then Space", {27, '[', '1', ';', '9', 'Z', ' '}, {' '}},
      {"bracketed paste's start", {27, '[', '2', '0', '0', '~', 'h'}, {'h'}},
      {"unknown SS3", {27, 'O', 'x'}, {}},
      {"an arrow ncurses knows", {KEY_LEFT, 'q'}, {KEY_LEFT, 'q'}},
      {"Escape after keys", {'n', 27}, {'n', 27}},
  };
  for (const Case& c : cases) EXPECT_EQ(tty::without_escape_sequences(c.read), c.keys) << c.what;
}

}  // namespace
