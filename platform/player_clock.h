// The game library's timer bridge: a player that schedules itself through
// the library's timers (its MIDI player), run on the machine clock instead.
//
// The library's MIDI player re-arms its interrupt from inside it, for the
// time to the song's next event, counted as the library counts it on the PC:
// from the moment the interrupt came, however long the interrupt then took.
// The machine counts a re-armed timer from the frame at which it is re-armed,
// which is later by the time the interrupt spent (its register writes, the
// fraction of a frame it came late), so a song would drift behind its tempo.
// PlayerClock therefore keeps the player's own due times, exactly, in the
// machine's units, and hands the machine the ticks that are left to each.
//
// It also moves the player to the machine clock where the library would run
// it on its own timer thread: with a display the library keeps that thread
// (its window driver depends on it), and the player's notes would reach the
// chip wherever the sound device's clock happens to be, some milliseconds off.
//
// For the length of a song the library's timer driver is given install_int
// and remove_int operations of ours. The first timer installed while the song
// starts is the player's interrupt; it, and only it, goes to the machine
// clock through a trampoline that knows when it is due. Every other timer
// goes where it went before: to the driver's own operations, or, for the
// library's own timer thread (whose driver has none), to the library's queue,
// the library being shown for that call a driver without the two operations.
#pragma once

#include <allegro.h>

#include <atomic>
#include <cstdint>

#include "platform/machine.h"

namespace platform {

// One PlayerClock at a time (it takes over the library's one timer driver).
class PlayerClock {
 public:
  // From now on the first timer the library installs is the player's.
  PlayerClock();
  // Call once the song has started: the player's interrupt is known then.
  void started();
  // Call after stop_midi: the library's timer driver as it was.
  void restore();
  ~PlayerClock() { restore(); }
  PlayerClock(const PlayerClock&) = delete;
  PlayerClock& operator=(const PlayerClock&) = delete;

  // The player's interrupt off the machine clock at once, whatever the
  // library thinks (for an end without the library's shut-down).
  static void halt();

 private:
  using Proc = void (*)();
  static constexpr uint64_t kTick = Machine::kFrameRate;    // one timer tick, in machine units
  static constexpr uint64_t kFrame = Machine::kTimerClock;  // one frame, in machine units

  static uint64_t now();
  static void tick();
  static void ended();
  static int route_install(Proc proc, long speed);
  static void route_remove(Proc proc);

  static inline TIMER_DRIVER* driver_ = nullptr;
  static inline int (*own_install_)(Proc, long) = nullptr;
  static inline void (*own_remove_)(Proc) = nullptr;
  static inline Proc player_ = nullptr;
  static inline std::atomic<bool> learning_{false};
  static inline bool in_player_ = false;       // (both only with the machine lock held)
  static inline uint64_t due_ = 0, next_ = 0;  // the player's due times, in machine units
};

}  // namespace platform
