// The window: its mode, the frame's pace and copy, and the ways a user ends a session; see window.h.
#include "screen/window.h"

#include <allegro.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"
#include "screen/picture_copy.h"

namespace window {

namespace {

constexpr int kPictureW = 320;
constexpr int kPictureH = 200;
constexpr int kColourDepth = 8;
constexpr int kMaxScale = 8;  // as --scale

// The VGA mode's retrace rate: the bars glide and decay one step a frame.
constexpr int kFramesPerSecond = 70;

// Set from the library's event thread: the window's close button, and an
// Escape press. The frame loop tests the key array once a frame; a tap
// shorter than a frame (a quick typist, or a key sent by a tool) would slip
// between two tests, so the press itself is remembered too.
std::atomic<bool> close_requested{false};
std::atomic<bool> escape_pressed{false};
void on_close_button() { close_requested = true; }
// A release arrives as the scan code with bit 7 set, so this is the press.
void on_key_event(int scancode) {
  if (scancode == KEY_ESC) escape_pressed = true;
}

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

// "demo.rad" -> "demo.wav"
std::string render_name(const std::string& path) {
  std::string name = base::base_name(path);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (name.empty()) name = "music";
  return name + ".wav";
}

// A word as a shell reads it back: as it is when that is safe, else in
// single quotes.
std::string shell_word(const std::string& s) {
  const bool plain = !s.empty() && s.find_first_not_of(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789-_./+,:@%=") == std::string::npos;
  if (plain) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// ---- the window ----------------------------------------------------------------------------------

// The wait for the display's vertical retrace. The library's vsync does not
// keep the VGA's 70 Hz in a window (it waits about 28 ms here), so the frame
// loop keeps the rate itself: it sleeps until the next 1/70 s after the last
// frame, and starts afresh after a stall instead of hurrying to catch up.
class ScreenWindow::Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  void wait() {
    next_ += kPeriod;
    const auto now = Clock::now();
    if (next_ < now - kPeriod) {
      next_ = now;
      return;
    }
    // Until the due time on the steady clock's own clock (the monotonic
    // one): a single call, which a signal that breaks in only repeats.
    const auto since = next_.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec due{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
  }

 private:
  static constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
  Clock::time_point next_ = Clock::now();
};

int default_scale(int screen_w, int screen_h) {
  if (screen_w <= 0 || screen_h <= 0) return 2;
  const int half = std::min(screen_w / 2 / kPictureW, screen_h / 2 / kPictureH);
  const int whole = std::max(1, std::min(screen_w / kPictureW, screen_h / kPictureH));
  return std::min({std::max(2, half), whole, kMaxScale});
}

std::unique_ptr<ScreenWindow> ScreenWindow::open(const ScreenSettings& settings) {
  // Without a display the library runs without a system driver that could
  // show one (setting a mode there would crash), so that counts as no mode.
  if (platform::library_is_headless()) return nullptr;
  // The stop signals only ask from before the window shows: a Ctrl+C that
  // comes while the window is being opened ends the session like any other,
  // instead of meeting the library's handler, which ends the process with
  // the chip still sounding and the register log unfinished.
  auto signals = std::make_unique<platform::StopSignals>(platform::silence_fm_chip);
  const std::string title = "VOZIVEZIVU - " + base::base_name(settings.filename);
  set_window_title(title.c_str());
  int desktop_w = 0, desktop_h = 0;
  const bool known = get_desktop_resolution(&desktop_w, &desktop_h) == 0 && desktop_w > 0 && desktop_h > 0;
  const bool asked = settings.scale > 0;
  int wanted = asked ? settings.scale : known ? default_scale(desktop_w, desktop_h) : default_scale(0, 0);
  // No larger than the screen: a window that does not fit would be cut.
  if (known && asked) {
    const int fits = std::max(1, std::min(desktop_w / kPictureW, desktop_h / kPictureH));
    if (wanted > fits) {
      std::fprintf(stderr, "vozivezivu: --scale=%d does not fit the screen (%dx%d); the window is %d times the size\n",
                   wanted, desktop_w, desktop_h, fits);
      wanted = fits;
    }
  }
  // The mode is set with the stop signals waiting: one that came in the
  // middle of the library's talk with the X server would make the mode fail.
  // They are taken (and end the session) as soon as the window is there.
  const int scale = [&] {
    platform::StopSignalsHeld held;
    return set_picture_mode(wanted);
  }();
  if (scale == 0) return nullptr;
  if (scale != wanted && asked)
    std::fprintf(stderr, "vozivezivu: a window %d times the size cannot be opened; showing it at 320x200\n", wanted);

  std::unique_ptr<ScreenWindow> w(new ScreenWindow);
  w->scale_ = scale;
  // W and H: the picture's size; the window shows it `scale` times larger.
  w->w_ = SCREEN_W / scale;
  w->h_ = SCREEN_H / scale;
  w->pacer_ = std::make_unique<Pacer>();
  w->signals_ = std::move(signals);
  close_requested = false;
  escape_pressed = false;
  set_close_button_callback(on_close_button);
  platform::on_window_destroyed(on_close_button);
  keyboard_lowlevel_callback = on_key_event;
  w->open_ = true;
  return w;
}

ScreenWindow::~ScreenWindow() { close(); }

bool ScreenWindow::create_buffer() {
  // An enlarged window gets a second buffer of its size: the picture is
  // enlarged into it and reaches the window in one copy, as at scale 1.
  buffer_ = create_bitmap(w_, h_);
  if (buffer_ && scale_ > 1) enlarged_ = create_bitmap(w_ * scale_, h_ * scale_);
  for (BITMAP* b : {buffer_, enlarged_})
    if (b) clear_bitmap(b);
  ink_ = Ink(w_, h_);
  shown_ink_.assign(static_cast<size_t>(h_), w_);
  reach_.assign(static_cast<size_t>(h_), w_);
  return buffer_ && (scale_ == 1 || enlarged_);
}

void ScreenWindow::clear_buffer() {
  clear_inked(buffer_, ink_);
  ink_.clear();
}

// Converting the 256-colour picture to the window's colours is most of what
// showing a frame costs, and a frame of moving bars changes a few pixels of
// each bar, so only the rectangles that changed are enlarged and copied. The
// screen is held meanwhile, so that the rectangles reach the display
// together. The enlarged picture's other pixels still hold what they showed.
void ScreenWindow::show() {
  // Taken before the screen is held: the library's background thread may be
  // in its turn, which holds the screen's lock too.
  if (!events_) events_ = std::make_unique<platform::WindowEventsHere>();
  pacer_->wait();
  const bool first = shown_.empty();
  if (first) shown_.resize(static_cast<size_t>(w_) * h_);
  // Past the ink of both frames both pictures hold colour 0.
  for (int y = 0; y < h_; ++y) reach_[static_cast<size_t>(y)] = std::max(ink_[y], shown_ink_[static_cast<size_t>(y)]);
  changed_rects(buffer_->line, first ? nullptr : shown_.data(), w_, h_, &rects_, reach_.data());
  const std::vector<Rect>& rects = rects_;
  BITMAP* picture = enlarged_ ? enlarged_ : buffer_;
  acquire_screen();
  for (const Rect& r : rects) {
    if (enlarged_) enlarge(buffer_, enlarged_, scale_, r);
    blit(picture, screen, r.x * scale_, r.y * scale_, r.x * scale_, r.y * scale_, r.w * scale_, r.h * scale_);
    for (int y = r.y; y < r.y + r.h; ++y)
      std::memcpy(&shown_[static_cast<size_t>(y) * w_ + r.x], buffer_->line[y] + r.x, static_cast<size_t>(r.w));
  }
  std::copy(ink_.rows(), ink_.rows() + h_, shown_ink_.begin());
  // A picture that stands still (paused) sends the display nothing, and a
  // window destroyed from outside shows only as a request about it that
  // fails: so the top row is sent again now and then.
  still_frames_ = rects.empty() ? still_frames_ + 1 : 0;
  if (still_frames_ >= kFramesPerSecond / 2) {
    blit(picture, screen, 0, 0, 0, 0, w_ * scale_, scale_);
    still_frames_ = 0;
  }
  release_screen();
  events_->handle(ends_);
}

void ScreenWindow::look_alive() {
  const auto now = std::chrono::steady_clock::now();
  if (!open_ || now < next_look_) return;
  next_look_ = now + std::chrono::milliseconds(50);
  // The picture shown (black before the first frame): the window shows no change.
  if (BITMAP* picture = enlarged_ ? enlarged_ : buffer_) {
    acquire_screen();
    blit(picture, screen, 0, 0, 0, 0, w_ * scale_, scale_);
    release_screen();
  }
  if (events_) events_->handle(ends_);
}

bool ScreenWindow::end_requested() const {
  return key[KEY_ESC] || escape_pressed || close_requested || (signals_ && signals_->stopped());
}

void ScreenWindow::close() {
  if (!open_) return;
  events_.reset();
  set_close_button_callback(nullptr);
  keyboard_lowlevel_callback = nullptr;
  signals_.reset();
  if (enlarged_) destroy_bitmap(enlarged_);
  if (buffer_) destroy_bitmap(buffer_);
  enlarged_ = buffer_ = nullptr;
  open_ = false;
}

std::string no_window_text(const std::string& filename, const std::string& program, bool terminal_cannot_draw) {
  const std::string file = filename.empty() ? "FILE" : filename;
  const char* type = std::getenv("TERM");
  const std::string no_tty =
      terminal_cannot_draw ? std::string(
                                 ", and the terminal display (--tty) needs a terminal type that can move the "
                                 "cursor (") +
                                 (type && *type ? "TERM=" + std::string(type) : std::string("TERM is not set")) + ")"
                           : "";
  return "Sorry, VGA is required!\n"
         "No window can be opened here" +
         no_tty + "; write the music to a file instead: " + shell_word(program) +
         " --render=" + shell_word(render_name(file)) + (file[0] == '-' ? " -- " : " ") + shell_word(file) + "\n";
}

std::string command_name(const char* argv0) {
  const std::string invoked = argv0 && *argv0 ? argv0 : kProgramName;
  if (invoked.find('/') == std::string::npos) return invoked;  // found on the PATH already
  // Run by a path: the short name still runs this very program when the
  // PATH finds this binary under it.
  struct stat self {};
  if (stat("/proc/self/exe", &self) != 0) return invoked;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry depends on where one stands
    struct stat found {};
    const std::string candidate = dir + "/" + kProgramName;
    if (stat(candidate.c_str(), &found) != 0 || access(candidate.c_str(), X_OK) != 0) continue;
    // The first match is the one a shell runs.
    return found.st_dev == self.st_dev && found.st_ino == self.st_ino ? kProgramName : invoked;
  }
  return invoked;
}

}  // namespace window
