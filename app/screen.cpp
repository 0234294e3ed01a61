// The graphics phase of vozivezivu: window, frame loop and shut-down; see screen.h.
#include "app/screen.h"

#include <allegro.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/visualiser.h"
#include "audio/audio.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace app {

const char* const kClosingNotice = "VOZIVEZIVU - thanks for listening!\n";

namespace {

constexpr int kPictureW = 320;
constexpr int kPictureH = 200;
constexpr int kColourDepth = 8;
constexpr int kStatusFailure = 1;

// The VGA mode's retrace rate: the bars glide and decay one step a frame.
constexpr int kFramesPerSecond = 70;

std::atomic<bool> close_requested{false};
void on_close_button() { close_requested = true; }

// Sets a 320x200 8-bit mode, scale times larger when the windowed mode offers
// that. Returns the scale in use, 0 when no mode could be set.
int set_picture_mode(int scale) {
  set_color_depth(kColourDepth);
  const int drivers[] = {GFX_AUTODETECT_WINDOWED, GFX_AUTODETECT_FULLSCREEN, GFX_AUTODETECT};
  for (int s : {scale, 1}) {
    for (int driver : drivers) {
      if (set_gfx_mode(driver, kPictureW * s, kPictureH * s, 0, 0) == 0) {
        if (bitmap_color_depth(screen) == kColourDepth) return s;
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
      }
    }
    if (s == 1) break;
  }
  return 0;
}

// The wait for the display's vertical retrace. The library's vsync does not
// keep the VGA's 70 Hz in a window (it waits about 28 ms here), so the frame
// loop keeps the rate itself: it sleeps until the next 1/70 s after the last
// frame, and starts afresh after a stall instead of hurrying to catch up.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  FramePacer() : next_(Clock::now()) {}
  void wait() {
    next_ += std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
    const auto now = Clock::now();
    if (next_ < now - kPeriod)
      next_ = now;
    else
      std::this_thread::sleep_until(next_);
  }

 private:
  static constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
  Clock::time_point next_;
};

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "demo.rad" -> "demo.wav"
std::string render_name(const std::string& path) {
  std::string name = base_name(path);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (name.empty()) name = "music";
  return name + ".wav";
}

void print_no_window(const ScreenSettings& settings) {
  std::printf("Sorry, VGA is required!\n");
  const std::string file = settings.filename.empty() ? "FILE" : settings.filename;
  std::printf("No window can be opened here; to hear the module, write it to a file: vozivezivu --render=%s %s\n",
              render_name(file).c_str(), file.c_str());
  std::fflush(stdout);
}

// The library shut down, then the module released: for the failures before
// playback starts.
int fail_before_playback(DORIVU* music) {
  platform::stop_library();
  free_dorivu(music);
  return kStatusFailure;
}

}  // namespace

int run_screen(DORIVU* music, const ScreenSettings& settings) {
  std::fflush(stdout);

  // 9. The graphics mode. Without a display the library runs without a system
  // driver that could show one (setting a mode there would crash), so that
  // counts as a failed mode.
  int scale = 0;
  if (!platform::library_is_headless()) {
    const std::string title = "VOZIVEZIVU - " + base_name(settings.filename);
    set_window_title(title.c_str());
    scale = set_picture_mode(settings.scale < 1 ? 1 : settings.scale);
  }
  if (scale == 0) {
    fail_before_playback(music);
    print_no_window(settings);
    return kStatusFailure;
  }
  if (scale != settings.scale && settings.scale > 1)
    std::fprintf(stderr, "vozivezivu: a window %d times the size cannot be opened; showing it at 320x200\n",
                 settings.scale);
  close_requested = false;
  set_close_button_callback(on_close_button);

  // W and H: the picture's size; the window shows it `scale` times larger.
  const int W = SCREEN_W / scale;
  const int H = SCREEN_H / scale;

  // 10.
  create_palette();

  // 11.
  BITMAP* buffer = create_bitmap(W, H);
  if (!buffer) {
    fail_before_playback(music);
    std::printf("Sorry, there is not enough memory for the screen buffer!\n");
    return kStatusFailure;
  }

  // 12.
  reset_bars();

  // 13. Playback, and the sound device that from now on moves the machine
  // clock (silently in real time when there is no device).
  dorivu_play(music, 1);
  audio::LiveOutput live(platform::machine());
  live.start();

  // 14. Text is drawn opaque on colour 0: the visualiser draws every text
  // with background colour 0, which is what text_mode(0) selected.

  // 15. The frame loop.
  FramePacer pacer;
  for (;;) {
    clear_bitmap(buffer);
    draw_frame(buffer, adl_channels, music, W);
    pacer.wait();
    if (scale == 1)
      blit(buffer, screen, 0, 0, 0, 0, W, H);
    else
      stretch_blit(buffer, screen, 0, 0, W, H, 0, 0, W * scale, H * scale);
    if (key[KEY_ESC] || close_requested) break;
  }

  // 16. The player's gate is closed first, so that no tick writes to the chip
  // during or after the FM driver's exit reset. Then the library shuts down:
  // the window goes, the sound system's exit resets the chip (silent), then
  // the timer and the keyboard. The sound device stops after the reset has
  // been heard; the module is released when nothing can read it any more.
  dorivu_stop();
  set_close_button_callback(nullptr);
  destroy_bitmap(buffer);
  platform::stop_library();
  live.stop();
  platform::machine().remove_int(dorivu_music_handler);
  std::fputs(kClosingNotice, stdout);
  std::fflush(stdout);
  free_dorivu(music);
  return 0;
}

}  // namespace app
