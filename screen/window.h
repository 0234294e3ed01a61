// The window of vozivezivu, for every session that shows a picture (a
// module, a MIDI song); the program's display loop runs a session in it
// through window_display.h. What the window does:
//
//   the 320x200 window in 256 colours (the library's windowed mode, enlarged
//   --scale times; else any 8-bit 320x200 mode it offers); the frame's pace
//   (70 frames a second) and its copy to the window; the end of the session
//   by Escape, the window's close button, or Ctrl+C
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "screen/picture_copy.h"

struct BITMAP;  // the game library's bitmap

namespace platform {
class StopSignals;
class WindowEventsHere;
}  // namespace platform

namespace window {

// The program's installed name.
inline constexpr const char* kProgramName = "vozivezivu";

struct ScreenSettings {
  // Window size: scale times 320x200; 0: the size that suits the screen
  // (default_scale).
  int scale = 0;
  std::string filename;                // the file's path: the window title and the hint to --render
  std::string program = kProgramName;  // the command the hint to --render runs (command_name)
  bool terminal_cannot_draw = false;   // in a terminal the terminal display cannot use (the hint says so)
};

// The window's scale when none is asked for: the largest whole scale of
// 320x200 that fits in half the screen's width and height, at least 2 (and
// no larger than the whole screen, nor than 8); 2 when the screen's size is
// not known.
int default_scale(int screen_w, int screen_h);

// The window a session draws into: a 320x200 picture in 256 colours, shown
// `scale` times larger, 70 frames a second. While it is open it also
// listens for the ways a user ends the session: Escape (however short the
// press), the window's close button, and Ctrl+C, a hang-up or a kill in the
// terminal (the library's own handlers for those would shut it down under
// the running frame loop).
class ScreenWindow {
 public:
  // Sets the graphics mode, titled "VOZIVEZIVU - " and the file's name.
  // Null when no window can be opened (no display, or no 8-bit mode): the
  // caller shuts the library down and then prints no_window_text.
  static std::unique_ptr<ScreenWindow> open(const ScreenSettings& settings);
  ~ScreenWindow();
  ScreenWindow(const ScreenWindow&) = delete;
  ScreenWindow& operator=(const ScreenWindow&) = delete;

  // The picture's size, 320x200 (W and H).
  int width() const { return w_; }
  int height() const { return h_; }
  int scale() const { return scale_; }

  // The off-screen buffer of the picture's size (and, for an enlarged
  // window, one of the window's size). False when there is no memory.
  bool create_buffer();
  BITMAP* buffer() const { return buffer_; }
  // Where the frame in the buffer drew: the drawing marks it, since
  // clear_buffer (only what it marks is cleared for the next frame, and
  // compared with the frame shown).
  Ink& ink() { return ink_; }
  // The buffer cleared to colour 0 for the next frame (the columns the last
  // frame marked), its ink none.
  void clear_buffer();

  // Waits for the next 1/70 s after the last frame (the library's vsync does
  // not wait for one in a window), then copies the buffer to the window as
  // one unit, so the window never shows a half-drawn frame. Only the rows
  // that differ from the frame shown before are copied. Then the window's
  // events are handled (keys, the close button): from the first frame on
  // that is done here, once a frame, and not on the library's background
  // thread, which then sleeps until close().
  void show();
  // Escape, the close button or a stop signal since the window opened.
  bool end_requested() const;
  // While nothing is drawn (the music replayed at full speed, the next file
  // loading), at most 20 times a second: the window's top row is sent to the
  // display again, so that a window destroyed from outside is noticed (a
  // request about it fails) as it is while the picture stands still, and
  // the window's events are handled as show() handles them (the keys, the
  // close button).
  void look_alive();
  // The keys that end the session, by their character (Escape's is
  // platform::kEscapeCharacter): one among the window's events asks the
  // session to stop before they are handled, as the close button does (see
  // platform::WindowEventsHere::handle).
  void set_ending_keys(std::function<bool(int character)> ends) { ends_ = std::move(ends); }

  // Before the library shuts down: the callbacks and the stop signals'
  // handlers are given back and the buffers released. The window itself goes
  // with the library. Called by the destructor if not before.
  void close();

 private:
  ScreenWindow() = default;
  class Pacer;
  int w_ = 0, h_ = 0, scale_ = 1;
  BITMAP* buffer_ = nullptr;
  BITMAP* enlarged_ = nullptr;
  std::vector<unsigned char> shown_;  // the picture last copied to the window, row after row; empty: none yet
  std::vector<Rect> rects_;           // this frame's changed rectangles (their room kept)
  Ink ink_;                           // where the buffer's frame drew
  std::vector<int> shown_ink_;        // where the frame shown drew (shown_ holds colour 0 past it)
  std::vector<int> reach_;            // the columns of each row compared: the wider of the two
  int still_frames_ = 0;              // frames shown since a row was last copied
  std::chrono::steady_clock::time_point next_look_{};  // look_alive's next request
  std::function<bool(int character)> ends_ = [](int) { return false; };
  std::unique_ptr<Pacer> pacer_;
  std::unique_ptr<platform::StopSignals> signals_;  // ours while the window is open, the library's given back on close
  std::unique_ptr<platform::WindowEventsHere> events_;  // from the first frame to close()
  bool open_ = false;
};

// The two lines for a session that cannot open its window: "Sorry, VGA is
// required!" and how to hear `filename` anyway, with --render, as a command
// that runs `program` (see command_name).
// With terminal_cannot_draw (a terminal whose type the terminal display
// cannot use, TERM=dumb) the line says so too, naming --tty.
std::string no_window_text(const std::string& filename, const std::string& program = kProgramName,
                           bool terminal_cannot_draw = false);

// The command that runs this program again, for the hints it prints: the
// name it was run by (argv[0]), or just "vozivezivu" when that name finds
// this very binary on the PATH.
std::string command_name(const char* argv0);

}  // namespace window
