// The window loop that runs any playback session; see session.h.
#include <allegro.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/render.h"
#include "app/session.h"
#include "audio/audio.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "screen/visualiser.h"
#include "screen/window.h"

namespace app {

namespace {

constexpr int kStatusFailure = 1;

// The session the display-lost hook stops (the hook is a plain function).
PlaybackSession* g_running = nullptr;

// The display went away in the middle of the session: the music is halted
// and the chip silenced, as at a normal end, and the register log is
// finished; the process then ends with status 1.
void display_lost() {
  if (g_running) g_running->halt();
  finish_opl_log();
}

// For the failures before playback starts: the library shut down (the text
// display back), then the message. The caller releases the music last.
int fail_before_playback(const std::string& message) {
  platform::stop_library();
  platform::on_display_lost(nullptr);
  g_running = nullptr;
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  return kStatusFailure;
}

}  // namespace

int run_window(PlaybackSession& session, const ScreenSettings& settings) {
  std::fflush(stdout);

  // 9. The graphics mode; without it the library is shut down first, so that
  // the message lands on the text console.
  std::unique_ptr<ScreenWindow> window = ScreenWindow::open(settings);
  if (!window) return fail_before_playback(no_window_text(settings.filename, settings.program));
  g_running = &session;
  platform::on_display_lost(display_lost);
  const int W = window->width();

  // 10.
  create_palette();

  // 11.
  if (!window->create_buffer()) {
    window->close();
    return fail_before_playback("Sorry, there is not enough memory for the screen buffer!\n");
  }
  BITMAP* buffer = window->buffer();

  // 12 and 13. The bars, playback, and the sound device that from now on
  // moves the machine clock (silently in real time when there is no device).
  if (!session.start()) {
    session.end();
    window->close();
    return fail_before_playback(session.failure_text());
  }
  audio::LiveOutput live(platform::machine());
  live.set_volume(settings.volume_percent);
  live.start();

  // 14. Text is drawn opaque on colour 0: the visualisers draw every text
  // with background colour 0, which is what text_mode(0) selected.

  // 15. The frame loop: clear, draw, wait for the frame and copy, test.
  for (;;) {
    clear_bitmap(buffer);
    const BarFrame& frame = session.next_frame();
    session.draw(buffer, frame, W);
    window->show();
    if (window->end_requested()) break;
  }

  // 16. The music stops first (its notes released), so that the player writes
  // nothing during or after the FM driver's exit reset. Then the library
  // shuts down: the window goes, the sound system's exit resets the chip
  // (silent). What the session keeps on the clock goes next, and the sound
  // device stops once the silent chip has been heard. Only then the closing
  // notice, on the console; the caller releases the music last, when nothing
  // can read it any more.
  session.end();
  window->close();
  platform::stop_library();
  platform::on_display_lost(nullptr);
  g_running = nullptr;
  session.after_library();
  live.stop();
  std::fputs(kClosingNotice, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace app
