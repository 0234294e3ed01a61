// The FM chip's facts, in one place: the register map of the OPL2 (YM3812)
// and the OPL3 (YMF262), the names of its registers and bits, the channel and
// operator tables, the F-numbers of the notes, and the clocks the program
// keeps time by. The chip itself, the driver, the player, the displays and
// the tests all take these from here.
//
// Ports. The card answers at a base port (0x388 on an AdLib): base+0 takes a
// register number and reads back the status, base+1 takes the value. An
// OPL3's second register bank is reached at base+2 (number) and base+3
// (value). Register numbers here are 0x000-0x1FF; bit 8 selects the bank.
//
// Register map ("op": an operator offset, below; "ch": a channel 0-8 of the bank)
//
//   reg      bits
//   0x01     5     waveform select enable (OPL2: the 0xE0 registers work only with it)
//   0x02     0-7   timer 1 preset: counts up in 80 us steps, overflows after 255
//   0x03     0-7   timer 2 preset: the same in 320 us steps
//   0x04     7     reset the timer flags (the other bits of such a write are ignored)
//            6,5   mask timer 1, mask timer 2 (an overflow sets no flag)
//            1,0   start timer 2, start timer 1
//   0x104    0-5   OPL3: four-operator pairs (channels 0+3, 1+4, 2+5 of each bank)
//   0x105    0     OPL3: OPL3 mode ("new"); off, the chip behaves as an OPL2
//   0x08     6     note select: which F-number bit splits the keyboard for key scaling
//   0x20+op  7     tremolo            6  vibrato           5  sustain (hold at the sustain level)
//            4     key-scale rate     0-3 frequency multiplier
//   0x40+op  6-7   key-scale level    0-5 total level (attenuation, 0 loudest, 63 silent)
//   0x60+op  4-7   attack rate        0-3 decay rate
//   0x80+op  4-7   sustain level      0-3 release rate
//   0xA0+ch  0-7   F-number bits 0-7
//   0xB0+ch  5     key on             2-4 block (octave)   0-1 F-number bits 8-9
//   0xBD     7     deep tremolo       6  deep vibrato      5  rhythm mode
//            4-0   drum keys: bass drum, snare, tom-tom, top cymbal, hi-hat
//   0xC0+ch  4,5   OPL3: outputs left (A), right (B)
//            1-3   feedback of the first operator       0  connection (1: both operators sound)
//   0xE0+op  0-1   waveform (0-2 in OPL3 mode)
//
//   status   7     IRQ (a timer flag is set)   6 timer 1 flag   5 timer 2 flag
//            2,1   read as set on the YM3812, clear on the YMF262
//
// Channels and operators. Each bank has 18 operators and 9 two-operator
// channels. Channel ch's first operator (the modulator) has the offset
// kChannelOperator[ch], its second (the carrier) that offset + kCarrier. In
// rhythm mode channels 6-8 play the five drums: the bass drum on both
// operators of channel 6; the hi-hat on the first and the snare on the second
// operator of channel 7; the tom-tom on the first and the top cymbal on the
// second operator of channel 8.
//
// Pitch. A note sounds at F-number * 49716 / 2^(20 - block) Hz; the twelve
// semitones of an octave take the F-numbers of kNoteFnum, in one block.
#pragma once

#include <cstdint>
#include <string_view>

namespace chip {

// ---- the chips a card carries --------------------------------------------------------------------

// One OPL2, two OPL2s (the second at the second bank's ports), one OPL3, or
// no FM chip at all. The names are those of the settings, the command line
// and the register log.
enum class ChipKind { none, opl2, dual, opl3 };

constexpr const char* chip_kind_name(ChipKind kind) {
  switch (kind) {
    case ChipKind::opl2:
      return "opl2";
    case ChipKind::dual:
      return "dual";
    case ChipKind::opl3:
      return "opl3";
    case ChipKind::none:
      break;
  }
  return "none";
}

// "opl2", "dual", "opl3", "none" -> the kind; false for anything else.
constexpr bool parse_chip_kind(std::string_view name, ChipKind* out) {
  for (ChipKind kind : {ChipKind::none, ChipKind::opl2, ChipKind::dual, ChipKind::opl3}) {
    if (name == chip_kind_name(kind)) {
      *out = kind;
      return true;
    }
  }
  return false;
}

// ---- registers -----------------------------------------------------------------------------------

constexpr int kTest = 0x01;
constexpr int kTimer1 = 0x02;
constexpr int kTimer2 = 0x03;
constexpr int kTimerControl = 0x04;
constexpr int kNoteSelect = 0x08;
constexpr int kFourOp = 0x104;
constexpr int kOpl3Mode = 0x105;
constexpr int kOpCharacter = 0x20;       // + op
constexpr int kOpLevel = 0x40;           // + op
constexpr int kOpAttackDecay = 0x60;     // + op
constexpr int kOpSustainRelease = 0x80;  // + op
constexpr int kOpWave = 0xE0;            // + op
constexpr int kFnumLow = 0xA0;           // + ch
constexpr int kKeyBlock = 0xB0;          // + ch
constexpr int kRhythm = 0xBD;
constexpr int kFeedback = 0xC0;      // + ch: feedback, connection, OPL3 outputs
constexpr int kLastRegister = 0xF5;  // the highest register of a bank
constexpr int kSecondBank = 0x100;   // added to a register number: the OPL3's second bank

// Ports, from the card's base port.
constexpr int kPortNumber = 0;  // register number; reads the status
constexpr int kPortValue = 1;
constexpr int kPortSecondBank = 2;       // the second bank's number port (its value port is one above)
constexpr int kDefaultBasePort = 0x388;  // the AdLib's

// ---- bits ----------------------------------------------------------------------------------------

constexpr uint8_t kWaveSelectEnable = 0x20;  // 0x01
constexpr uint8_t kNoteSelectBit = 0x40;     // 0x08
constexpr uint8_t kOpl3ModeOn = 0x01;        // 0x105

// 0x04
constexpr uint8_t kTimerReset = 0x80;
constexpr uint8_t kTimerMask1 = 0x40;
constexpr uint8_t kTimerMask2 = 0x20;
constexpr uint8_t kTimerStart2 = 0x02;
constexpr uint8_t kTimerStart1 = 0x01;

// Status
constexpr uint8_t kStatusIrq = 0x80;
constexpr uint8_t kStatusTimer1 = 0x40;
constexpr uint8_t kStatusTimer2 = 0x20;
constexpr uint8_t kStatusOpl2Family = 0x06;  // set on the YM3812, clear on the YMF262

// 0x20+op
constexpr uint8_t kTremolo = 0x80;
constexpr uint8_t kVibrato = 0x40;
constexpr uint8_t kSustain = 0x20;
constexpr uint8_t kKeyScaleRate = 0x10;
constexpr uint8_t kMultiplierMask = 0x0F;

// 0x40+op
constexpr uint8_t kKeyScaleMask = 0xC0;
constexpr uint8_t kLevelMask = 0x3F;
constexpr uint8_t kLevelSilent = 63;

// 0xB0+ch
constexpr uint8_t kKeyOn = 0x20;
constexpr int kBlockShift = 2;
constexpr uint8_t kBlockMask = 0x07;  // after the shift
constexpr uint8_t kFnumHighMask = 0x03;
constexpr uint8_t kBlockFnumMask = 0x1F;  // block and F-number bits 8-9

// 0xBD
constexpr uint8_t kDeepTremolo = 0x80;
constexpr uint8_t kDeepVibrato = 0x40;
constexpr uint8_t kRhythmOn = 0x20;
constexpr uint8_t kBassDrum = 0x10;
constexpr uint8_t kSnare = 0x08;
constexpr uint8_t kTomTom = 0x04;
constexpr uint8_t kCymbal = 0x02;
constexpr uint8_t kHiHat = 0x01;
constexpr uint8_t kDrumKeys = 0x1F;

// 0xC0+ch
constexpr uint8_t kOutputLeft = 0x10;
constexpr uint8_t kOutputRight = 0x20;
constexpr uint8_t kOutputBoth = kOutputLeft | kOutputRight;
constexpr int kFeedbackShift = 1;
constexpr uint8_t kFeedbackMask = 0x07;  // after the shift
constexpr uint8_t kConnection = 0x01;

// ---- channels and operators ----------------------------------------------------------------------

constexpr int kChannels = 9;       // per bank
constexpr int kOperators = 18;     // per bank
constexpr int kCarrier = 3;        // a channel's second operator: its first's offset + 3
constexpr int kRhythmChannel = 6;  // channels 6-8 carry the drums in rhythm mode

// The first operator's offset of each channel of a bank.
constexpr int kChannelOperator[kChannels] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// The operator register offset (0x00-0x15) of operator slot 0-17 of a bank:
// the slots count the offsets in order, leaving out the gaps 0x06, 0x07,
// 0x0E and 0x0F.
constexpr int operator_offset(int slot) { return slot / 6 * 8 + slot % 6; }
// The operator slot (0-17) of an operator register offset 0x00-0x1F, -1 for the gaps.
constexpr int operator_slot(int offset) {
  return offset < 0 || offset > 0x15 || offset % 8 > 5 ? -1 : offset / 8 * 6 + offset % 8;
}

// Registers of channel 0-17 (9-17: the second bank) and of its operators.
constexpr int channel_register(int base, int channel) {
  return channel < kChannels ? base + channel : kSecondBank + base + (channel - kChannels);
}
constexpr int operator_register(int base, int channel, bool carrier) {
  const int bank = channel < kChannels ? 0 : kSecondBank;
  return bank + base + kChannelOperator[channel % kChannels] + (carrier ? kCarrier : 0);
}

// ---- bitfields -----------------------------------------------------------------------------------

constexpr bool key_on(uint8_t key_block) { return key_block & kKeyOn; }
constexpr int block(uint8_t key_block) { return (key_block >> kBlockShift) & kBlockMask; }
constexpr int fnum(uint8_t fnum_low, uint8_t key_block) { return ((key_block & kFnumHighMask) << 8) | fnum_low; }
constexpr uint8_t fnum_low(int fnum) { return static_cast<uint8_t>(fnum & 0xFF); }
// The 0xB0 value for a note: key on or off, block, F-number bits 8-9.
constexpr uint8_t key_block(bool on, int block, int fnum) {
  return static_cast<uint8_t>((on ? kKeyOn : 0) | ((block & kBlockMask) << kBlockShift) |
                              ((fnum >> 8) & kFnumHighMask));
}
constexpr int total_level(uint8_t level_reg) { return level_reg & kLevelMask; }
constexpr int feedback(uint8_t feedback_reg) { return (feedback_reg >> kFeedbackShift) & kFeedbackMask; }

// ---- pitch ---------------------------------------------------------------------------------------

// F-numbers of the semitones of one block, from C to the C above (which is
// the next block's C at twice the F-number): C, C#, D, ... B, C.
constexpr int kNoteFnum[13] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};
// MIDI key 24 is the C of block 1.
constexpr int kKeyOfBlock1 = 24;

// ---- clocks --------------------------------------------------------------------------------------

// The chip's sample clock: its 14.31818 MHz crystal divided by 288. The
// program's time is counted in these frames.
constexpr int kFrameRate = 49716;
// The PC's programmable interval timer, in whose ticks timer periods are given.
constexpr long kPcTimerClock = 1193181;
// The module player's tick periods, in PC timer ticks: about 50 Hz, and
// about 19 Hz for modules that ask for the slow rate.
constexpr long kPlayerPeriodNormal = 23863;
constexpr long kPlayerPeriodSlow = 62799;

}  // namespace chip
