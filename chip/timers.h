// The chip's two interval timers and its status register (registers 0x02,
// 0x03, 0x04 and the status bits: chip/opl.h). Timer 1 counts up from its
// preset in 80 us steps (4 frames), timer 2 in 320 us steps (16 frames); on
// passing 255 each sets its flag (unless masked) and starts again from its
// preset. Starting a stopped timer loads its preset.
//
// Time is counted in frames of the chip's sample clock only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/opl.h"

namespace chip {

class Timers {
 public:
  enum Register : uint8_t { kTimer1 = chip::kTimer1, kTimer2 = chip::kTimer2, kControl = chip::kTimerControl };
  enum StatusBit : uint8_t {
    kIrq = chip::kStatusIrq,
    kFlag1 = chip::kStatusTimer1,
    kFlag2 = chip::kStatusTimer2,
    kOpl2Family = chip::kStatusOpl2Family,
  };
  enum ControlBit : uint8_t {
    kReset = chip::kTimerReset,
    kMask1 = chip::kTimerMask1,
    kMask2 = chip::kTimerMask2,
    kStart2 = chip::kTimerStart2,
    kStart1 = chip::kTimerStart1,
  };
  static constexpr unsigned kTimer1Frames = 4;
  static constexpr unsigned kTimer2Frames = 16;

  explicit Timers(bool opl2_family) : opl2_family_(opl2_family) {}

  void reset() {
    t1_ = Counter{};
    t2_ = Counter{};
  }

  // A write to register 02, 03 or 04 of the timer bank.
  void write(uint8_t reg, uint8_t value) {
    switch (reg) {
      case kTimer1:
        t1_.preset = value;
        break;
      case kTimer2:
        t2_.preset = value;
        break;
      case kControl:
        if (value & kReset) {
          t1_.flag = t2_.flag = false;
          break;
        }
        t1_.control(value & kStart1, value & kMask1);
        t2_.control(value & kStart2, value & kMask2);
        break;
      default:
        break;
    }
  }

  uint8_t status() const {
    uint8_t s = opl2_family_ ? kOpl2Family : 0;
    if (t1_.flag) s |= kFlag1;
    if (t2_.flag) s |= kFlag2;
    if (t1_.flag || t2_.flag) s |= kIrq;
    return s;
  }

  void advance(size_t frames) {
    const uint64_t end = clock_ + frames;
    t1_.tick(end / kTimer1Frames - clock_ / kTimer1Frames);
    t2_.tick(end / kTimer2Frames - clock_ / kTimer2Frames);
    clock_ = end;
  }

 private:
  struct Counter {
    uint8_t preset = 0;
    unsigned count = 0;  // 0-255
    bool running = false;
    bool masked = false;
    bool flag = false;

    void control(bool start, bool mask) {
      if (start && !running) count = preset;
      running = start;
      masked = mask;
    }
    void tick(uint64_t steps) {
      if (!running || steps == 0) return;
      const uint64_t to_overflow = 256 - count;
      if (steps < to_overflow) {
        count += static_cast<unsigned>(steps);
        return;
      }
      const uint64_t period = 256 - preset;
      count = preset + static_cast<unsigned>((steps - to_overflow) % period);
      if (!masked) flag = true;
    }
  };

  bool opl2_family_;
  uint64_t clock_ = 0;  // frames since power-on
  Counter t1_, t2_;
};

}  // namespace chip
