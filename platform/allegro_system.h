// Starting and stopping the game library (Allegro 4.4) on this machine.
//
// With an X display the library runs its own system driver and keyboard,
// and a timer driver of ours on the machine clock (below), so that it starts
// no timer thread of its own; its rest() waits on the wall clock there. Its
// background thread, which polls every millisecond, waits with a timer slack
// of a few milliseconds, and sleeps while the window's events are handled on
// the frame loop's thread (WindowEventsHere).
//
// Without a display the library's window and keyboard drivers cannot start,
// and its stock "no system" driver has no mutexes, so its timer cannot start
// either. For that case the library is started on the "no system" driver,
// given real mutexes and a timer driver of ours that runs on the machine clock:
// install_int_ex, remove_int and rest then mean what they mean in
// platform::Machine. Memory bitmaps, text, packfiles and the configuration
// work in both cases.
#pragma once

#include <functional>
#include <vector>

namespace platform {

// True when an X display can be opened (DISPLAY set and the server answers).
// The connection that found it stays open until start_library, so that the
// server cannot start afresh between the two (see allegro_system.cpp).
bool display_available();

// Starts the library: with_display -> allegro_init, install_keyboard,
// install_timer; otherwise, and when that start fails, the no-system start
// described above, without a keyboard (library_is_headless() then tells).
// True on success; on failure the library is left shut down and
// allegro_error says why.
bool start_library(bool with_display);

// True when the running library was started without a display.
bool library_is_headless();

// allegro_exit, safe to call more than once.
void stop_library();

// The installed MIDI driver's exit reset (the FM driver's: the chip silent),
// for an end in an emergency (StopSignals' watchdog); nothing without one.
void silence_fm_chip();

// Escape's character, among the keys WindowEventsHere::handle asks about.
inline constexpr int kEscapeCharacter = 27;

// The window's input handled on the frame loop's thread. The library's
// background thread wakes about every millisecond (however long its timer
// slack) and, every 10 ms, sends the window what was drawn and reads its
// events (keys, the mouse, the close button). While a WindowEventsHere
// lives, that thread stands still (it sleeps at its next turn, and wakes no
// more) and handle() does its work instead, once a frame. The destructor
// lets the thread go on; it must go before the library shuts down (whose
// shut-down waits for that thread), and so it does at the latest when the
// process exits. Nothing without a display.
class WindowEventsHere {
 public:
  WindowEventsHere();
  ~WindowEventsHere();
  WindowEventsHere(const WindowEventsHere&) = delete;
  WindowEventsHere& operator=(const WindowEventsHere&) = delete;

  // What was drawn is sent to the display, and the window's events that came
  // meanwhile are handled (the key array, the keyboard buffer, the callbacks
  // of the keys and the close button). A way out among them (the close
  // button, or a key whose character `ends` names) asks the session to stop
  // (ask_to_stop) before they are handled: the handling waits for the
  // display's answer to all that was sent, and a busy display answers when
  // it can, while a burst of notes would play on.
  void handle(const std::function<bool(int character)>& ends);

 private:
  // What the display has sent is read and looked at, taking nothing away:
  // true when a way out waits among it.
  bool way_out_waiting(const std::function<bool(int character)>& ends);

  bool holds_ = false;
  // The close button's message (WM_PROTOCOLS, WM_DELETE_WINDOW), and the
  // keyboard's symbols (per_keycode_ for each key from min_keycode_), taken
  // from the display once, so that looking asks it nothing.
  unsigned long protocols_ = 0, delete_window_ = 0;
  int min_keycode_ = 0, per_keycode_ = 0;
  std::vector<unsigned long> keysyms_;
};

// When the X display goes away under a running window (the server stops, the
// connection drops), Xlib would end the process in the middle of whatever it
// was doing, and the library's shut-down at exit would then crash on the
// dead connection. Instead: one line on stderr, then `hook` runs once, on the
// thread that noticed (to silence the chip and finish what must be
// finished), and the process ends at once with status 1. Null: no hook.
void on_display_lost(void (*hook)());

// When the window is destroyed from outside (a desktop's "kill window", a
// tool), `hook` runs (on the thread that noticed), so that the session can
// end as by the close button; the drawing requests that fail until then are
// let be. Null: Xlib's own handling again.
void on_window_destroyed(void (*hook)());

}  // namespace platform
