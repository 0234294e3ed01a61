// The pause every session takes: the whole machine stands still (the sound
// fades out within a few milliseconds, then the chip, the player's timer and
// the port time wait; platform/machine.h) and goes on from exactly there.
#pragma once

#include "platform/platform.h"
#include "playback/session.h"

namespace playback {

class MachinePausedSession : public PlaybackSession {
 public:
  void pause() override {
    platform::machine().pause();
    paused_ = true;
  }
  void resume() override {
    platform::machine().resume();
    paused_ = false;
  }
  bool paused() const override { return paused_; }

 protected:
  bool paused_ = false;
};

}  // namespace playback
