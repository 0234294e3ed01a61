// The keys while music plays: what a listener can ask for, and which keys ask
// for it. Every display that takes keys (the window, the terminal) maps its
// own key codes to Key or to a character, and looks the action up here, so
// that the same key does the same thing everywhere and --help, the README
// and the on-screen help all show this one table.
//
//   Space            pause / resume
//   Left, Right      back / on: the previous / next order of a module, 10 s in a MIDI song
//   Shift+Left/Right 10 s back / on, in a module too
//   PgUp, PgDn, p, n previous / next file of the list
//   +, -             volume up / down
//   Escape, q        end the program
//   h, F1            show / hide the keys
//   1-9, 0           mute / unmute part 1-10 (a module's channel, a MIDI song's channel)
//   Shift+1-8        the same for parts 11-18 (the characters ! @ # $ % ^ & *)
//   b s t c i        mute / unmute the drums: bass drum, snare, tom-tom, cymbal, hi-hat
//   o                solo: the next part key hears that part alone
//   a                every part on again
//   v                the next view (bars, scope, pattern)
#pragma once

#include <string>

namespace playback {

enum class Action {
  none,
  pause,          // pause, or resume when paused
  seek_back,      // a module's previous order; 10 s back in a MIDI song
  seek_forward,   // a module's next order; 10 s forward in a MIDI song
  skip_back,      // 10 s back (a module replays from its start up to there)
  skip_forward,   // 10 s on
  previous_file,  // the file before this one in the list (or this one again from its start)
  next_file,      // the next file of the list
  volume_up,
  volume_down,
  quit,          // end the program
  help,          // show or hide the key help
  all_parts_on,  // unmute every part
  solo_next,     // the next part key solos its part
  next_view,     // the display's next view
  // A part's key: Action::part + N for part N, 0-17 the numbered parts
  // (channels 1-18, or a MIDI song's channels 1-16), 18-22 the drums bd sd
  // tt cy hh (chip::Part); part_of() tells which.
  part = 64,
};

inline constexpr int kPartKeys = 23;
constexpr Action part_action(int part) { return static_cast<Action>(static_cast<int>(Action::part) + part); }
// The part of a part key's action, or -1 for any other action.
constexpr int part_of(Action a) {
  const int n = static_cast<int>(a) - static_cast<int>(Action::part);
  return n >= 0 && n < kPartKeys ? n : -1;
}

// Keys that are not characters, named independently of any key-code set.
enum class Key { space, left, right, shift_left, shift_right, page_up, page_down, escape, f1 };

// How far Left and Right move in a MIDI song.
inline constexpr int kSeekSeconds = 10;
// One step of plus or minus, in percent of full volume; the volume runs from
// 0 to 100 %.
inline constexpr int kVolumeStepPercent = 10;

// The action of a key (Action::none when it has none).
Action action_for_key(Key key);
// The action of a typed character, case ignored for letters ('p', 'N', '+',
// '=' as the unshifted plus, '-', 'q', 'h', ' ', the part keys); Action::none
// for others.
Action action_for_char(int ch);

// One row of the key table, as --help and the on-screen help show it.
struct KeyHelp {
  const char* keys;  // e.g. "Esc q"
  const char* what;  // e.g. "quit"
};
// Each row fits the 31 columns of text the window has beside its volume
// bars: the keys in a column of kKeyHelpKeysWidth (a space after them
// included; longer keys push what they do on), what they do after them.
inline constexpr int kKeyHelpKeysWidth = 10;
inline constexpr int kKeyHelpWidth = 31;
inline constexpr KeyHelp kKeyHelp[] = {
    {"Space", "pause / resume"},          {"Left Right", "seek: order or 10 s"},
    {"Shift+arrows", "10 s back / on"},   {"PgUp p PgDn n", "prev. / next file"},
    {"+ -", "volume up / down"},          {"Esc q", "quit"},
    {"h F1", "show / hide the keys"},     {"1-9 0 !-*", "mute part 1-10, 11-18"},
    {"b s t c i", "mute bd sd tt cy hh"}, {"o + part", "hear that part alone"},
    {"a / v", "all on / next view"},
};
constexpr bool key_help_fits() {
  for (const KeyHelp& row : kKeyHelp) {
    int keys = 0, what = 0;
    while (row.keys[keys]) ++keys;
    while (row.what[what]) ++what;
    if ((keys + 1 > kKeyHelpKeysWidth ? keys + 1 : kKeyHelpKeysWidth) + what > kKeyHelpWidth) return false;
  }
  return true;
}
static_assert(key_help_fits(), "a row of the key help is wider than the window has room for");

// The table as text lines, each starting with `indent` spaces and ending in
// a line break, the keys in a column `keys_width` wide.
std::string key_help_text(int indent, int keys_width);

}  // namespace playback
