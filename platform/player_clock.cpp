// The game library's timer bridge; see player_clock.h.
#include "platform/player_clock.h"

#include <algorithm>
#include <mutex>

namespace platform {

PlayerClock::PlayerClock() {
  driver_ = timer_driver;
  if (!driver_) return;
  own_install_ = driver_->install_int;
  own_remove_ = driver_->remove_int;
  player_ = nullptr;
  learning_ = true;
  driver_->install_int = route_install;
  driver_->remove_int = route_remove;
}

void PlayerClock::started() {
  learning_ = false;
  if (!player_) restore();
}

void PlayerClock::restore() {
  if (!driver_) return;
  std::lock_guard<MachineMutex> lock(machine().mutex());
  machine().remove_int(ended);
  if (player_) machine().remove_int(tick);
  driver_->install_int = own_install_;
  driver_->remove_int = own_remove_;
  driver_ = nullptr;
  player_ = nullptr;
  learning_ = false;
}

void PlayerClock::halt() { machine().remove_int(tick); }

uint64_t PlayerClock::now() { return machine().frames() * kFrame; }

// The player's interrupt, as the machine runs it (with the machine lock held).
void PlayerClock::tick() {
  due_ = next_;
  in_player_ = true;
  player_();
  in_player_ = false;
  // A song that has just ended by itself took its interrupt away. A render
  // looks at the song only between two timer callbacks: this one-shot,
  // due at once, makes the next frame such a moment, so that the render
  // sees the end of the pass there and not a block of frames later.
  if (!machine().has_timer(tick)) machine().install_int_ex(ended, 1);
}

void PlayerClock::ended() { machine().remove_int(ended); }

int PlayerClock::route_install(Proc proc, long speed) {
  if (learning_ && !player_) player_ = proc;
  if (proc && proc == player_ && speed > 0) {
    std::lock_guard<MachineMutex> lock(machine().mutex());
    // From the interrupt's own due time when it re-arms itself, else from now.
    const uint64_t from = in_player_ ? due_ : now();
    next_ = from + static_cast<uint64_t>(speed) * kTick;
    const uint64_t at = now();
    const uint64_t left = next_ > at ? (next_ - at + kTick - 1) / kTick : 1;
    // Installed afresh, so that the machine counts `left` from now.
    machine().remove_int(tick);
    return machine().install_int_ex(tick, static_cast<long>(std::max<uint64_t>(1, left)));
  }
  if (own_install_) return own_install_(proc, speed);
  // The machine lock keeps the player's interrupt, which re-arms itself
  // through install_int, from running while the driver shows none.
  std::lock_guard<MachineMutex> lock(machine().mutex());
  driver_->install_int = nullptr;
  const int result = install_int_ex(proc, speed);
  driver_->install_int = route_install;
  return result;
}

void PlayerClock::route_remove(Proc proc) {
  if (proc && proc == player_) {
    machine().remove_int(tick);
    return;
  }
  if (own_remove_) {
    own_remove_(proc);
    return;
  }
  std::lock_guard<MachineMutex> lock(machine().mutex());
  driver_->remove_int = nullptr;
  remove_int(proc);
  driver_->remove_int = route_remove;
}

}  // namespace platform
