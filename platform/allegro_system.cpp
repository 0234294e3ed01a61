// Allegro start-up with and without an X display; see allegro_system.h.
#include "platform/allegro_system.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <pthread.h>
#include <xalleg.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"

// The library's X11 call that names the window's class (declared in
// xalleg.h, which brings all of the library's X11 internals along).
extern "C" void xwin_set_window_name(const char* name, const char* group);
#include "platform/settings.h"
#include "platform/stop_signals.h"

namespace platform {
namespace {

bool started = false;
bool headless = false;

// ---- mutexes for the "no system" driver ---------------------------------------------------------
// The library's timer and its sound code create and take mutexes through the
// system driver; the stock "no system" driver leaves these entries empty.

void* none_create_mutex() {
  auto* m = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);  // the library nests its locks
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return m;
}

void none_destroy_mutex(void* handle) {
  auto* m = static_cast<pthread_mutex_t*>(handle);
  if (!m) return;
  pthread_mutex_destroy(m);
  delete m;
}

void none_lock_mutex(void* handle) {
  if (handle) pthread_mutex_lock(static_cast<pthread_mutex_t*>(handle));
}

void none_unlock_mutex(void* handle) {
  if (handle) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(handle));
}

// ---- a timer driver on the machine clock ---------------------------------------------------------

int clock_timer_init() { return 0; }
void clock_timer_exit() {}

int clock_install_int(void (*proc)(), long speed) { return machine().install_int_ex(proc, speed); }
void clock_remove_int(void (*proc)()) { machine().remove_int(proc); }

// Timers with a parameter have no counterpart on the machine clock.
int clock_install_param_int(void (*)(void*), void*, long) { return -1; }
void clock_remove_param_int(void (*)(void*), void*) {}

int clock_can_simulate_retrace() { return 0; }
void clock_simulate_retrace(int) {}

void clock_rest(unsigned int ms, void (*callback)()) {
  machine().rest(ms);
  if (callback) callback();
}

// A timer driver on the machine clock, `rest` its way to wait.
constexpr TIMER_DRIVER machine_clock_timer(int id, const char* name, void (*rest)(unsigned int, void (*)())) {
  return {id,
          empty_string,
          empty_string,
          name,
          clock_timer_init,
          clock_timer_exit,
          clock_install_int,
          clock_remove_int,
          clock_install_param_int,
          clock_remove_param_int,
          clock_can_simulate_retrace,
          clock_simulate_retrace,
          rest};
}

constexpr int kClockTimerId = AL_ID('V', 'O', 'Z', 'C');
constinit TIMER_DRIVER clock_timer = machine_clock_timer(kClockTimerId, "Machine clock", clock_rest);
_DRIVER_INFO clock_timer_list[] = {
    {kClockTimerId, &clock_timer, true},
    {0, nullptr, 0},
};

_DRIVER_INFO* clock_timer_drivers() { return clock_timer_list; }

// With a display the library waits with rest() for its window to show (a
// loop of rest(1)), and its vsync waits for the count of the screen's
// retraces to move: there rest() waits on the wall clock, as the library's
// own timer does, and the count moves 70 times a second.
constexpr int kRetracesPerSecond = 70;
const std::chrono::steady_clock::time_point library_epoch = std::chrono::steady_clock::now();

void window_clock_rest(unsigned int ms, void (*callback)()) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    if (callback)
      callback();
    else
      std::this_thread::sleep_until(until);
  } while (std::chrono::steady_clock::now() < until);
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(until - library_epoch).count();
  retrace_count = static_cast<int>(since * kRetracesPerSecond / 1000);
}

constexpr int kWindowClockTimerId = AL_ID('V', 'O', 'Z', 'W');
constinit TIMER_DRIVER window_clock_timer =
    machine_clock_timer(kWindowClockTimerId, "Machine clock, with a window", window_clock_rest);
_DRIVER_INFO window_clock_timer_list[] = {
    {kWindowClockTimerId, &window_clock_timer, true},
    {0, nullptr, 0},
};

_DRIVER_INFO* window_clock_timer_drivers() { return window_clock_timer_list; }

// ---- the library's own threads ----------------------------------------------------------------

// With a display the library starts a background thread (at allegro_init)
// that wakes every millisecond, whatever the program installs, and handles
// the window's input and its picture every 10 ms (until the frame loop takes
// that over, WindowEventsHere). A thread's timer slack lets the kernel fire
// its timed waits up to that much later, folded into other wake-ups. Threads
// inherit it when they are made, so it is set on this thread while the
// library makes its own, and put back afterwards: the frame pacing and the
// sound keep their precise waits.
class LibraryThreadSlack {
 public:
  LibraryThreadSlack() : before_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    if (before_ > 0) prctl(PR_SET_TIMERSLACK, kLibrarySlackNs, 0, 0, 0);
  }
  ~LibraryThreadSlack() {
    if (before_ > 0) prctl(PR_SET_TIMERSLACK, before_, 0, 0, 0);
  }
  LibraryThreadSlack(const LibraryThreadSlack&) = delete;
  LibraryThreadSlack& operator=(const LibraryThreadSlack&) = delete;

 private:
  static constexpr unsigned long kLibrarySlackNs = 9000000;
  const long before_;
};

// The window's class hint (WM_CLASS): instance and class names.
constexpr const char* kWindowName = "vozivezivu";
constexpr const char* kWindowClass = "Vozivezivu";

// ---- a lost display ---------------------------------------------------------------------------

std::atomic<void (*)()> display_lost_hook{nullptr};
std::atomic<bool> display_lost{false};
constexpr int kDisplayLostStatus = 1;

// Xlib's fatal-error handler: it must not return (Xlib would exit the
// process). The first thread to get here ends the process; any other one
// waits for that.
int on_io_error(Display*) {
  if (display_lost.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::fflush(stdout);
  std::fputs("vozivezivu: the display has gone away; stopping\n", stderr);
  if (void (*hook)() = display_lost_hook.load()) hook();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(kDisplayLostStatus);
}

}  // namespace

void on_display_lost(void (*hook)()) {
  display_lost_hook = hook;
  XSetIOErrorHandler(on_io_error);
}

namespace {

std::atomic<void (*)()> window_gone_hook{nullptr};
std::atomic<bool> window_gone{false};

// Xlib's handler of protocol errors (its own prints them and ends the
// process). A window destroyed from outside (a desktop's "kill window", a
// tool) makes every later drawing request fail with BadWindow or
// BadDrawable: that is the window being closed, so the hook runs, and from
// then on the errors of requests about the dead window (its drawing, its
// graphics contexts freed at the library's shut-down) are let be. Any other
// error is told in one line and played on through.
int on_x_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) {
    window_gone = true;
    if (void (*hook)() = window_gone_hook.load()) hook();
    return 0;
  }
  if (window_gone) return 0;
  std::fprintf(stderr, "vozivezivu: the display refused a request (X error %d, request %d)\n", e->error_code,
               e->request_code);
  return 0;
}

}  // namespace

void on_window_destroyed(void (*hook)()) {
  window_gone_hook = hook;
  window_gone = false;
  XSetErrorHandler(hook ? on_x_error : nullptr);
}

namespace {

// The connection that found the display, kept open until the library has
// made its own. An X server whose last client leaves starts afresh (a bare
// Xvfb, xvfb-run, a kiosk's server), and drops a connection that comes in
// the meantime: closed at once, the probe's would be that last client, and
// the library's connection the one dropped (the program would then say
// that no window can be opened, on a loaded machine most times).
Display* probe = nullptr;

void close_probe() {
  if (!probe) return;
  XCloseDisplay(probe);
  probe = nullptr;
}

}  // namespace

bool display_available() {
  if (probe) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  // A stop signal waits: one that came in the middle of the connection would
  // make it fail (a connect() is not restarted), and the session would then
  // think there is no display.
  StopSignalsHeld held;
  probe = XOpenDisplay(name);
  return probe != nullptr;
}

bool start_library(bool with_display) {
  if (started) return true;
  // The machine must outlive the library: the library's own shut-down at
  // process exit resets the chip through it, so it is made before the library
  // registers that shut-down.
  platform::machine();
  // The stop signals wait while the library starts (its own handlers would
  // end the process with abort() inside allegro_init or install_keyboard),
  // and are counted from when it is up: a Ctrl+C during the start-up ends
  // the session as soon as it begins.
  StopSignalsHeld held;
  if (with_display) {
    const bool ok = [] {
      LibraryThreadSlack slack;
      // The window's class names the program (the library names it after
      // itself otherwise); it is given when the library makes the window.
      xwin_set_window_name(kWindowName, kWindowClass);
      if (allegro_init() != 0 || install_keyboard() != 0) return false;
      // The timer on the machine clock, as without a display: the library's
      // own timer thread would run nothing of the program's (the players'
      // timers are the machine's) and wake 36 times a second for that, and
      // its shut-down waits for its next wake.
      system_driver->timer_drivers = window_clock_timer_drivers;
      return install_timer() == 0;
    }();
    close_probe();
    if (ok) {
      headless = false;
      started = true;
      load_settings();
      count_stop_signals();
      return true;
    }
    // The display is there but the library cannot use it: carry on without
    // one, so that the program can still say that no window can be opened.
    allegro_exit();
  }
  close_probe();
  system_none.create_mutex = none_create_mutex;
  system_none.destroy_mutex = none_destroy_mutex;
  system_none.lock_mutex = none_lock_mutex;
  system_none.unlock_mutex = none_unlock_mutex;
  system_none.timer_drivers = clock_timer_drivers;
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
  if (install_timer() != 0) {
    allegro_exit();
    return false;
  }
  headless = true;
  started = true;
  load_settings();
  count_stop_signals();
  return true;
}

bool library_is_headless() { return started && headless; }

// ---- the window's events on the frame loop's thread --------------------------------------------

namespace {

// The library's background thread runs its work only while its
// "interrupts" are enabled; with them disabled it waits, asleep, at its next
// turn. Held by at most one WindowEventsHere at a time.
std::atomic<bool> events_held{false};

void let_background_thread_go() {
  if (events_held.exchange(false)) _unix_bg_man->enable_interrupts();
}

}  // namespace

WindowEventsHere::WindowEventsHere() {
  if (!started || headless || !_unix_bg_man || !_unix_bg_man->multi_threaded || events_held.exchange(true)) return;
  // The library's exit at process exit waits for the background thread:
  // let it go first (exit handlers run in the reverse order of theirs, and
  // the library's was registered when it started).
  static const bool at_exit = std::atexit(let_background_thread_go) == 0;
  (void)at_exit;
  // Waits for the thread's turn, when it is in one.
  _unix_bg_man->disable_interrupts();
  holds_ = true;
  if (!_xwin.display) return;
  Display* display = _xwin.display;
  XLOCK();
  protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
  delete_window_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode_, &max_keycode);
  if (KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode_), max_keycode - min_keycode_ + 1,
                                        &per_keycode_)) {
    keysyms_.assign(map, map + static_cast<size_t>(max_keycode - min_keycode_ + 1) * per_keycode_);
    XFree(map);
  }
  XUNLOCK();
}

WindowEventsHere::~WindowEventsHere() {
  if (holds_) let_background_thread_go();
}

// What was drawn is sent on; the library's handling (which waits for the
// display's answer to everything sent, and reads what came meanwhile) only
// when the display has sent something: a key, the close button, an error
// of a request about a window destroyed from outside. Xlib's flush reads
// what the display has sent, whether or not there was anything to send, so
// its queue then tells. A display that has gone shows as a failed send,
// which ends the session as a lost display.
void WindowEventsHere::handle(const std::function<bool(int character)>& ends) {
  if (!holds_ || !events_held || !_xwin.display) return;
  Display* display = _xwin.display;
  XLOCK();
  XFlush(display);
  const bool came = XEventsQueued(display, QueuedAlready) > 0;
  XUNLOCK();
  if (!came) return;
  if (way_out_waiting(ends)) ask_to_stop();
  _xwin_handle_input();
}

namespace {

// What a look at the queue found: the close button's message, and the keys
// pressed (the first few are enough).
struct WaitingEvents {
  unsigned long protocols = 0, delete_window = 0;
  bool close = false;
  static constexpr int kMaxKeys = 16;
  int keys = 0;
  XKeyEvent key[kMaxKeys];
};

// Xlib's predicate, called on each event of the queue with the display
// locked (it may call nothing of Xlib's): notes what it sees and takes
// nothing, so that the events stay in the queue in their order.
Bool note_waiting(Display*, XEvent* e, XPointer arg) {
  auto* w = reinterpret_cast<WaitingEvents*>(arg);
  if (e->type == ClientMessage && e->xclient.format == 32 && e->xclient.message_type == w->protocols &&
      static_cast<unsigned long>(e->xclient.data.l[0]) == w->delete_window)
    w->close = true;
  if (e->type == KeyPress && w->keys < WaitingEvents::kMaxKeys) w->key[w->keys++] = e->xkey;
  return False;
}

}  // namespace

bool WindowEventsHere::way_out_waiting(const std::function<bool(int character)>& ends) {
  if (!holds_ || !events_held || !_xwin.display) return false;
  Display* display = _xwin.display;
  WaitingEvents w;
  w.protocols = protocols_;
  w.delete_window = delete_window_;
  XEvent ignored;
  XLOCK();
  // Reads what has come without waiting, and looks at the whole queue.
  XCheckIfEvent(display, &ignored, note_waiting, reinterpret_cast<XPointer>(&w));
  XUNLOCK();
  if (w.close) return true;
  for (int i = 0; i < w.keys; ++i) {
    const XKeyEvent& k = w.key[i];
    const int row = static_cast<int>(k.keycode) - min_keycode_;
    if (row < 0 || per_keycode_ < 1 || static_cast<size_t>(row + 1) * per_keycode_ > keysyms_.size()) continue;
    const unsigned long* syms = &keysyms_[static_cast<size_t>(row) * per_keycode_];
    const unsigned long sym = (k.state & ShiftMask) && per_keycode_ > 1 && syms[1] != NoSymbol ? syms[1] : syms[0];
    // Escape, and the keys of printable Latin-1 characters, whose symbols are their codes.
    const int character = sym == XK_Escape                          ? kEscapeCharacter
                          : sym >= XK_space && sym <= XK_ydiaeresis ? static_cast<int>(sym)
                                                                    : 0;
    if (character && ends(character)) return true;
  }
  return false;
}

void silence_fm_chip() {
  if (midi_driver && midi_driver->exit) midi_driver->exit(FALSE);
}

void stop_library() {
  if (!started) return;
  allegro_exit();
  started = false;
  headless = false;
}

}  // namespace platform
