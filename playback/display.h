// A display: what shows the music while it plays live and takes the
// listener's keys (the window, the terminal). The program's display loop
// runs any session on any display through this: it makes the frame's view
// from the session and the list, the display shows it and hands back the
// keys pressed, and says when the user asked to end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/fault.h"
#include "chip/synth.h"
#include "playback/bar_frame.h"
#include "playback/controls.h"
#include "playback/scope.h"
#include "playback/session.h"

namespace playback {

// The views a display shows, cycled by a key (Action::next_view), the first
// the default: the bars and position, a scope per part, the pattern.
enum class ViewKind { bars, scope, pattern };
struct ViewInfo {
  ViewKind kind;
  const char* name;  // as the screen names it
};
inline constexpr ViewInfo kViews[] = {
    {ViewKind::bars, "bars"}, {ViewKind::scope, "scope"}, {ViewKind::pattern, "pattern"}};
inline constexpr int kViewCount = static_cast<int>(sizeof kViews / sizeof kViews[0]);

// What one display frame shows.
struct View {
  ViewKind kind = ViewKind::bars;
  std::vector<ScopeTrace> scopes;  // the scope view's traces (scope.h)
  PatternPage page;                // the pattern view's page (pattern.h), cells in the long form
  BarFrame frame;                  // the bars (standing still while paused)
  PlaybackPosition position;       // where the music is
  std::string file;                // the file's path
  std::string description;         // the music's title (a module's description), or empty
  std::string title;               // the window's title: "VOZIVEZIVU - demo.rad (2/3) 0:12"
  size_t place = 0;                // the file's place in the list, 0 to count-1
  size_t count = 1;                // the files in the list
  double seconds = 0;              // of the file played so far (pauses not counted)
  bool paused = false;
  bool help = false;  // the key help is shown
  // The parts muted at this moment (chip parts: a bar row N is part N), and
  // what the last volume, mute or solo key did, for a second ("" after).
  chip::PartMask muted = 0;
  std::string muted_text;  // "Muted: 2 5 bd", "Muted: m10"; "" when every part plays
  std::string notice;
};

class Display {
 public:
  virtual ~Display() = default;
  // Before playback starts (the window opens here). False when the display
  // cannot be used, with *fault's `what` the text to print, as it stands
  // (line breaks included), once the library has shut down.
  virtual bool prepare(base::Fault* fault) = 0;
  // Once playback and the live sound run, so that a line about the sound
  // device lands on the console first (the terminal takes it here). False
  // when the display cannot be used, with *fault's `what` the text to print,
  // as it stands, once everything has shut down.
  virtual bool begin(base::Fault* fault) = 0;
  // Draws the frame and shows it at the display's pace.
  virtual void show(const View& view) = 0;
  // Reads the keys pressed until the next frame is due, handing each one's
  // action to `act` as it comes; false as soon as `act` returns false (the
  // program ends), else true.
  virtual bool read_keys(const std::function<bool(Action)>& act) = 0;
  // The user asked to end in a way of the display's own (the window's close
  // button, Escape however short, a stop signal). A display that goes away
  // under the music ends the program from the platform layer (see
  // platform::on_display_lost), after the session's halt().
  virtual bool end_requested() const = 0;
  // The same, looked at while the program is busy elsewhere (a replay at
  // full speed, the next file loading): end_requested(), or a key that ends
  // the program among those waiting to be read (they are kept, in order,
  // for read_keys).
  virtual bool stop_asked() { return end_requested(); }
  // Before the library shuts down: the display is given back. Safe to call
  // more than once.
  virtual void close() = 0;
};

}  // namespace playback
