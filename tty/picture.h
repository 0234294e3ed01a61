// What the terminal display shows, as one frame's plain values: the bar rows
// as the window's picture has them this frame, and the texts below them.
//
// The bars are given in the window picture's own columns, so the terminal
// shows the same frame the window would, only coarser:
//   level    the volume bar covers columns 0..level (0..64), column x in grey x
//   marker   the frequency marker's left column (0..kPictureColumns-1)
//   freq     the decaying frequency bar covers columns 0..freq-1, in the red ramp
#pragma once

#include <string>
#include <vector>

#include "playback/bar_frame.h"
#include "playback/pattern.h"
#include "playback/scope.h"

namespace tty {

// The window picture's width, over which markers and frequency bars run,
// and the volume bar's full level.
constexpr int kPictureColumns = 320;
constexpr int kFullVolume = 64;

// One bar row: the frame's bar as the window has it (marker, freq, level).
using Bar = playback::BarFrame::Bar;

// One status value, with the short label used where the line is narrow:
// {"Line", "L", "12"} is "Line: 12" or "L12".
struct Field {
  std::string label;
  std::string short_label;
  std::string value;
};

struct Picture {
  std::vector<Bar> bars;        // 9 channels, or a MIDI song's 9 or 18 voices
  std::string title;            // the file's name
  std::string description;      // the module's description or the song's summary; may be empty
  std::string corner;           // top right: the tick rate ("50Hz", "18.5Hz") or the card ("OPL3")
  std::vector<Field> position;  // Line, Pattern, Order, Speed; or Voices, Beat
  std::string time;             // "1:23", or "1:23 / 3:45" for a song of known length
  std::string list;             // the file's place in the list, "2/5"; empty for one file
  bool paused = false;
  bool help = false;                    // the key help is shown over the bars
  std::vector<std::string> help_lines;  // "Space  pause / resume", ...
  std::vector<bool> muted;              // by bar row: the row's part is muted (an M after its number)
  std::string notice;                   // what a volume, mute or solo key did, on the time line
  std::string message;  // a line the program wrote meanwhile (a later file's refusal), on a row of its own
  // The scope view instead of the bars: one trace per part (playback/scope.h).
  bool scope = false;
  std::vector<playback::ScopeTrace> scopes;
  // The pattern view instead of the bars (playback/pattern.h): the view's
  // own page, not a copy (null: none).
  bool pattern = false;
  const playback::PatternPage* page = nullptr;
};

}  // namespace tty
