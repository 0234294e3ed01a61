// The window as a display (playback/display.h): the module's or the song's
// picture, "Paused" and the key help in the picture's empty rows, the title
// of what plays, and the library's keys.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "playback/display.h"
#include "screen/visualiser.h"
#include "screen/window.h"

namespace window {

class WindowDisplay : public playback::Display {
 public:
  explicit WindowDisplay(const ScreenSettings& settings);
  ~WindowDisplay() override;

  // Opens the window, sets the palette and makes the buffer: else false with
  // "Sorry, VGA is required!" and the hint to --render, or the line about
  // memory.
  bool prepare(base::Fault* fault) override;
  bool begin(base::Fault*) override { return true; }
  void show(const playback::View& view) override;
  bool read_keys(const std::function<bool(playback::Action)>& act) override;
  bool end_requested() const override;
  bool stop_asked() override;
  void close() override;

 private:
  ScreenSettings settings_;
  std::unique_ptr<ScreenWindow> window_;
  std::unique_ptr<FramePieces> pieces_;  // the bars' pictures are made of them (null: drawn with the library's calls)
  std::string title_;        // the title the window has
  std::deque<int> waiting_;  // keys taken from the library's buffer by stop_asked, for read_keys
};

}  // namespace window
