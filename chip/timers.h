// The chip's two interval timers and its status register.
//
//   02   timer 1 preset: counts up from it in 80 us steps (4 frames), overflows after 256
//   03   timer 2 preset: the same in 320 us steps (16 frames)
//   04   bit 7 RST   clears both timer flags (the other bits of such a write are ignored)
//        bit 6 MASK1 timer 1 overflows do not set its flag
//        bit 5 MASK2 the same for timer 2
//        bit 1 ST2   timer 2 runs (reloaded from its preset when started)
//        bit 0 ST1   timer 1 runs
//
//   status: bit 7 IRQ (a flag is set), bit 6 timer 1 flag, bit 5 timer 2 flag;
//           the YM3812 also reads bits 2 and 1 as set, the YMF262 as clear.
//
// Time is counted in frames of the chip's sample clock only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chip {

class Timers {
 public:
  enum Register : uint8_t { kTimer1 = 0x02, kTimer2 = 0x03, kControl = 0x04 };
  enum StatusBit : uint8_t { kIrq = 0x80, kFlag1 = 0x40, kFlag2 = 0x20, kOpl2Family = 0x06 };
  enum ControlBit : uint8_t { kReset = 0x80, kMask1 = 0x40, kMask2 = 0x20, kStart2 = 0x02, kStart1 = 0x01 };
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
      case kTimer1: t1_.preset = value; break;
      case kTimer2: t2_.preset = value; break;
      case kControl:
        if (value & kReset) {
          t1_.flag = t2_.flag = false;
          break;
        }
        t1_.control(value & kStart1, value & kMask1);
        t2_.control(value & kStart2, value & kMask2);
        break;
      default: break;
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
