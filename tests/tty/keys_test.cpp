// The terminal's key codes reach the program's key table as the window's keys do.
#include <curses.h>
#include <gtest/gtest.h>

#include "tty/keys.h"

namespace {

using playback::Action;

TEST(TerminalKeys, EachKeyHasTheTablesAction) {
  struct Case {
    int code;
    Action action;
  } cases[] = {
      {' ', Action::pause},          {KEY_LEFT, Action::seek_back}, {KEY_RIGHT, Action::seek_forward},
      {KEY_PPAGE, Action::previous_file}, {'p', Action::previous_file}, {KEY_NPAGE, Action::next_file},
      {'N', Action::next_file},      {'+', Action::volume_up},      {'-', Action::volume_down},
      {27, Action::quit},            {'q', Action::quit},           {3, Action::quit},  // Ctrl+C in raw mode
      {'h', Action::help},           {KEY_F(1), Action::help},      {'x', Action::none},
      {KEY_UP, Action::none},        {0x1FF, Action::none},
  };
  for (const Case& c : cases) EXPECT_EQ(tty::action_for_terminal_key(c.code), c.action) << "key code " << c.code;
}

}  // namespace
