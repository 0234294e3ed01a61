// The graphics phase of vozivezivu: from the window to the closing notice.
//
//   9   the 320x200 window in 256 colours (the library's windowed mode,
//       enlarged --scale times; else any 8-bit 320x200 mode it offers)
//   10  the visualiser's palette
//   11  the off-screen buffer, always 320x200
//   12  the bars
//   13  playback, looping, and the live sound
//   14  text drawn opaque on colour 0
//   15  the frame loop at 70 frames a second until Escape or the window's
//       close button: clear, draw, wait for the frame, copy to the window
//   16  shut-down: the player's gate closed, the library shut down (window
//       gone, the FM driver's exit reset, timer, keyboard), the sound device
//       closed, the closing notice, the module released
#pragma once

#include <string>

#include "module/dorivu.h"

namespace app {

struct ScreenSettings {
  int scale = 1;         // window size: scale times 320x200
  std::string filename;  // the module's path: the window title and the hint to --render
};

// The console line printed when the program ends normally.
extern const char* const kClosingNotice;

// Runs steps 9 to 16 with a loaded module, the sound system installed and
// dorivu_init done. Always shuts the library down and releases `music`.
// Returns the exit status: 0 after Escape or the close button; 1 when no
// window can be opened ("Sorry, VGA is required!" and a hint to --render) or
// the buffer cannot be made.
int run_screen(DORIVU* music, const ScreenSettings& settings);

}  // namespace app
