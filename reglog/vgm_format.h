// The VGM file's layout, as the register log's VGM writer (vgm_log.cpp) and
// the stream reader of VGM and VGZ files both use it: the header's fields,
// the commands of the OPL family and the waits, and the chips' clocks.
// Multi-byte numbers are little-endian; a "rel" offset counts from its own
// field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reglog {

constexpr char kVgmMagic[4] = {'V', 'g', 'm', ' '};
// The waits count samples at this rate.
constexpr uint32_t kVgmSampleRate = 44100;
// Bit 30 of a chip's clock: two of that chip.
constexpr uint32_t kVgmDualChip = 1u << 30;
// The chips' standard clocks: a YM3812's 3.58 MHz, a YMF262's 14.32 MHz.
constexpr uint32_t kYm3812Clock = 3579545;
constexpr uint32_t kYmf262Clock = 14318180;

enum VgmField : size_t {
  kVgmEofField = 0x04,      // end of file (rel)
  kVgmVersionField = 0x08,  // BCD: 0x151 is 1.51
  kVgmGd3Field = 0x14,      // the GD3 tag (rel)
  kVgmTotalSamplesField = 0x18,
  kVgmLoopField = 0x1C,  // the loop's start (rel; 0: none)
  kVgmLoopSamplesField = 0x20,
  kVgmDataField = 0x34,  // the data (rel; from 1.50 on)
  // The chips' clocks, from 1.51 on.
  kVgmYm3812ClockField = 0x50,
  kVgmYm3526ClockField = 0x54,
  kVgmY8950ClockField = 0x58,
  kVgmYmf262ClockField = 0x5C,
};

enum VgmCommand : uint8_t {
  kVgmYm3812 = 0x5A,  // rr dd: a register write
  kVgmYm3526 = 0x5B,
  kVgmY8950 = 0x5C,
  kVgmYmf262Port0 = 0x5E,
  kVgmYmf262Port1 = 0x5F,
  kVgmSecondYm3812 = 0xAA,  // the same on the second chip of a pair
  kVgmSecondYm3526 = 0xAB,
  kVgmSecondY8950 = 0xAC,
  kVgmSecondYmf262Port0 = 0xAE,
  kVgmSecondYmf262Port1 = 0xAF,
  kVgmWait = 0x61,  // nn nn: wait n samples
  kVgmWait735 = 0x62,
  kVgmWait882 = 0x63,
  kVgmSetWait = 0x64,  // cc nn nn: the wait of 0x62 or 0x63 (cc) is n from here on
  kVgmEnd = 0x66,
  kVgmDataBlock = 0x67,
  kVgmWaitShort = 0x70,   // 0x70-0x7F: wait 1-16
  kVgmSampleWait = 0x80,  // 0x80-0x8F: a YM2612 sample, then wait 0-15
};

}  // namespace reglog
