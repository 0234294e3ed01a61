// The terminal as a display (playback/display.h): each frame the view's bars
// and position laid out for the terminal's size (layout.h) and drawn
// (terminal.h), 30 frames a second, the keys read between frames.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "playback/display.h"
#include "tty/terminal.h"

namespace tty {

constexpr int kFramesPerSecond = 30;

// The line printed when the terminal display is chosen by itself (no
// display, standard input and output terminals).
extern const char* const kChosenByItself;

// What picture_of keeps from one frame to the next: the clock's whole
// seconds it shows.
struct PictureTexts {
  long seconds = -1, length = -1;
};

class TerminalDisplay : public playback::Display {
 public:
  TerminalDisplay() = default;
  ~TerminalDisplay() override;

  bool prepare(base::Fault*) override { return true; }
  // Opens the terminal (after the live sound has started, so that a line
  // about the sound device lands on the console above it): else false with
  // the line "vozivezivu: " and why not.
  bool begin(base::Fault* fault) override;
  void show(const playback::View& view) override;
  bool read_keys(const std::function<bool(playback::Action)>& act) override;
  // Ctrl+C as a signal, SIGTERM or SIGHUP.
  bool end_requested() const override;
  bool stop_asked() override;
  void close() override;

 private:
  std::unique_ptr<Terminal> terminal_;
  std::chrono::steady_clock::time_point next_;  // when the next frame is due
  bool paced_ = false;                          // next_ set by a first frame
  std::vector<int> waiting_;                    // keys read by stop_asked, for read_keys
  // Kept from frame to frame, so that a frame allocates nothing.
  Picture picture_;
  PictureTexts kept_;
  TextGrid grid_{0, 0};
  LayoutTexts texts_;
};

// The picture of one frame of `view` (what the layout lays out), which
// must outlive it (the pattern page is the view's own).
Picture picture_of(const playback::View& view);
// The same into the picture of the frame before (its memory kept).
void picture_of(const playback::View& view, Picture& picture, PictureTexts& kept);

}  // namespace tty
