// The FM sound generator of the YM3812 (OPL2) and YMF262 (OPL3).
//
// Register map. Bank 0 is reached at 0x000-0x0FF, the OPL3's second bank at
// 0x100-0x1FF (channels 9-17, operators 18-35).
//
//   01        bit 5   WSE   waveform select enable (YM3812 only; clear: every operator is a sine)
//   02, 03, 04        timers and interrupt control (timers.h)
//   08        bit 6   NTS   note select: which F-number bit joins the block in the key-scale value
//                           (latched at each A0/B0 write of a channel)
//   104       bits 0-5      four-operator voices: channel pairs 0+3, 1+4, 2+5, 9+12, 10+13, 11+14 (OPL3)
//   105       bit 0   NEW   OPL3 mode: eight waveforms, output routing, four-operator voices
//   20-35     operator: bit 7 AM tremolo, 6 VIB vibrato, 5 EGT sustained envelope, 4 KSR, 3-0 MULT
//   40-55     operator: bits 7-6 KSL key-scale level, 5-0 TL total level (0.75 dB steps)
//   60-75     operator: bits 7-4 AR attack rate, 3-0 DR decay rate
//   80-95     operator: bits 7-4 SL sustain level (3 dB steps, 15 = 93 dB), 3-0 RR release rate
//   A0-A8     channel: F-number bits 7-0
//   B0-B8     channel: bit 5 KEY-ON, 4-2 BLOCK, 1-0 F-number bits 9-8
//   BD        bit 7 DAM tremolo depth, 6 DVB vibrato depth, 5 RHY rhythm mode,
//             4 BD, 3 SD, 2 TOM, 1 TC (cymbal), 0 HH key-on of the drums
//   C0-C8     channel: bits 7-6 outputs C/D (not on our two), 5 output B (right), 4 output A (left)
//             (OPL3 mode; in OPL2 mode every channel goes to both), 3-1 FB feedback, 0 CNT connection
//   E0-F5     operator: bits 2-0 waveform (1-0 in OPL2 mode)
//
// Operator registers address operators by offset 00-05, 08-0D, 10-15 (operators
// 0-17). Channel c has operators kChannelOp[c] and kChannelOp[c] + 3.
//
// The signal path of one operator, once per frame (49716 Hz):
//   phase generator:    a 19-bit accumulator advanced by ((F-number << block) >> 1) * MULT;
//                       vibrato nudges the F-number by up to 7/8 of its top three bits
//   envelope generator: a 9-bit attenuation stepped by a rate from AR/DR/RR, the key-scale
//                       rate and a global 36-bit counter; plus TL, KSL and tremolo
//   waveform:           the 10-bit phase (plus the modulation input) selects a log-sine
//                       attenuation; adding the envelope and passing it through the
//                       exponent table gives a 13-bit signed output
// Operators run in order 0-35. Output A is mixed after operator 14 has run and
// output B after operator 32, and B reaches the pins a frame later, so some
// channels reach each output a frame apart; the mixing reproduces this.
#include "chip/core.h"

#include <cmath>

namespace chip {

namespace {

// Operator offset within a register group (low 5 bits) -> operator 0-17, or -1.
constexpr int8_t kOperatorAt[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
                                    12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr uint8_t kChannelOp[9] = {0, 1, 2, 6, 7, 8, 12, 13, 14};

// Frequency multipliers, doubled (MULT 0 is one half).
constexpr uint8_t kMultiplier[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Key-scale level by the top four F-number bits, in 0.75 dB units at block 7.
constexpr uint8_t kKeyScaleLevel[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL 0 (none), 1 (1.5 dB/oct), 2 (3 dB/oct... as shifts of the full 6 dB/oct value), 3.
constexpr uint8_t kKeyScaleShift[4] = {8, 1, 2, 0};
// Extra envelope steps of the fast rates by the low rate bits and the frame counter.
constexpr uint8_t kRateStep[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

// Effective envelope rates: (rate >> 2) << 2 | (rate & 3), with the rate
// (4 * register rate + key-scale offset) capped at 15 in its top part; a
// register rate of 0 is kRateNone, which never steps.
constexpr int kRateNone = 64;
constexpr int kRateInstant = 15;  // top part of the rates whose attack is immediate

inline uint8_t rate_index(unsigned reg_rate, unsigned ks) {
  if (reg_rate == 0) return kRateNone;
  const unsigned rate = ks + (reg_rate << 2);
  unsigned hi = rate >> 2;
  if (hi & 0x10) hi = 0x0F;
  return static_cast<uint8_t>((hi << 2) | (rate & 3));
}

// Register numbers (within a bank) and bits of the register map above.
enum Register : uint8_t {
  kTestReg = 0x01,      // bank 0
  kFourOpReg = 0x04,    // bank 1
  kModeReg = 0x05,      // bank 1
  kNoteSelectReg = 0x08,
  kRhythmReg = 0xBD,
};
constexpr uint8_t kWaveSelectEnable = 0x20;  // 01
constexpr uint8_t kNewBit = 0x01;            // 105
constexpr uint8_t kNoteSelectBit = 0x40;     // 08
constexpr uint8_t kTremoloBit = 0x80, kVibratoBit = 0x40, kSustainBit = 0x20, kKeyScaleRateBit = 0x10;  // 20-35
constexpr uint8_t kKeyOn = 0x20;             // B0-B8
constexpr uint8_t kDeepTremolo = 0x80, kDeepVibrato = 0x40, kRhythmOn = 0x20;  // BD
constexpr uint8_t kBassDrumKey = 0x10, kSnareKey = 0x08, kTomTomKey = 0x04, kCymbalKey = 0x02, kHiHatKey = 0x01;
constexpr uint8_t kOutputA = 0x10, kOutputB = 0x20, kConnection = 0x01;  // C0-C8
// Rhythm operators, bank 0.
constexpr int kHiHat = 13, kSnare = 16, kTomTom = 14, kCymbal = 17;

constexpr uint16_t kNegative = 0x8000;  // waveform entry: output is inverted
constexpr uint16_t kSilentLog = 0x1000; // waveform entry: no output in this part of the cycle

}  // namespace

struct CoreTables {
  // Waveform entries: log attenuation (4.8 fixed point, -log2) | kNegative.
  uint16_t wave[8][1024];
  // 2^(-x/256) for the fraction x, doubled: the exponent table of the output stage.
  int16_t exp[256];
  // Envelope step size (0: no step, else the attenuation moves by 2^(shift-1),
  // or by a 2^-(4-shift) fraction in the attack) for each effective rate
  // (rate_index()), by the counter state of the frame: half-rate phase, rate
  // boost and the counter's two low bits.
  uint8_t shift[2][14][4][kRateNone + 1];

  CoreTables() {
    for (int odd = 0; odd < 2; ++odd) {
      for (int add = 0; add < 14; ++add) {
        for (int low = 0; low < 4; ++low) {
          uint8_t* row = shift[odd][add][low];
          for (int index = 0; index < kRateNone; ++index) {
            const int hi = index >> 2, lo = index & 3;
            int sh = 0;
            if (hi < 12) {
              if (odd) {
                switch (hi + add) {
                  case 12: sh = 1; break;
                  case 13: sh = (lo >> 1) & 1; break;
                  case 14: sh = lo & 1; break;
                  default: break;
                }
              }
            } else {
              sh = (hi & 3) + kRateStep[lo][low];
              if (sh & 4) sh = 3;
              if (!sh) sh = odd;
            }
            row[index] = static_cast<uint8_t>(sh);
          }
          row[kRateNone] = 0;  // a register rate of 0 never steps
        }
      }
    }
    uint16_t logsin[256];
    for (int i = 0; i < 256; ++i) {
      logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(std::sin((i + 0.5) * M_PI / 512.0)) * 256.0));
      exp[i] = static_cast<int16_t>(std::lround(std::exp2((255 - i) / 256.0) * 1024.0) << 1);
    }
    auto quarter = [&](int p) { return (p & 0x100) ? logsin[(p & 0xFF) ^ 0xFF] : logsin[p & 0xFF]; };
    auto doubled = [&](int p) { return (p & 0x80) ? logsin[((p ^ 0xFF) << 1) & 0xFF] : logsin[(p << 1) & 0xFF]; };
    for (int p = 0; p < 1024; ++p) {
      const bool upper = p & 0x200;
      wave[0][p] = quarter(p) | (upper ? kNegative : 0);                        // sine
      wave[1][p] = upper ? kSilentLog : quarter(p);                              // half sine
      wave[2][p] = quarter(p);                                                   // absolute sine
      wave[3][p] = (p & 0x100) ? kSilentLog : logsin[p & 0xFF];                  // quarter sine pulses
      wave[4][p] = upper ? kSilentLog : doubled(p) | ((p & 0x300) == 0x100 ? kNegative : 0);  // alternating
      wave[5][p] = upper ? kSilentLog : doubled(p);                              // camel
      wave[6][p] = upper ? kNegative : 0;                                        // square
      const int saw = upper ? ((p & 0x1FF) ^ 0x1FF) : p;
      wave[7][p] = static_cast<uint16_t>(saw << 3) | (upper ? kNegative : 0);    // derived square (log saw)
    }
  }
};

namespace {

const CoreTables& tables() {
  static const CoreTables t;
  return t;
}

inline int16_t operator_output(const CoreTables& t, int wave, unsigned phase, unsigned atten) {
  const uint16_t entry = t.wave[wave][phase & 0x3FF];
  const unsigned level = (entry & 0x7FFF) + (atten << 3);
  const int16_t magnitude = static_cast<int16_t>(t.exp[level & 0xFF] >> (level >> 8));
  return static_cast<int16_t>(magnitude ^ -static_cast<int16_t>(entry >> 15));
}

inline int16_t clip(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// The noise register after `steps` (at most 9) clocks: a 23-bit LFSR with taps 0 and 14.
inline uint32_t noise_after(uint32_t n, int steps) {
  const uint32_t feedback = (n ^ (n >> 14)) & ((1u << steps) - 1);
  return (n >> steps) | (feedback << (23 - steps));
}

}  // namespace

Core::Core(Model model) : model_(model) {
  tables();
  reset();
}

void Core::reset() {
  for (int i = 0; i < kOperators; ++i) {
    ops_[i] = Operator{};
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    Channel& c = chans_[ch];
    c = Channel{};
    const int bank = ch / 9, local = ch % 9;
    c.ops[0] = static_cast<uint8_t>(bank * 18 + kChannelOp[local]);
    c.ops[1] = static_cast<uint8_t>(c.ops[0] + 3);
    ops_[c.ops[0]].channel = ops_[c.ops[1]].channel = static_cast<uint8_t>(ch);
    if (local < 3) c.pair = static_cast<uint8_t>(ch + 3);
    else if (local < 6) c.pair = static_cast<uint8_t>(ch - 3);
    else c.pair = static_cast<uint8_t>(ch);
  }
  for (int ch = 0; ch < kChannels; ++ch) route(ch);
  for (int i = 0; i < kSignals; ++i) out_[i] = 0;
  update_mix_weights();
  opl3_mode_ = false;
  wave_select_ = false;
  note_select_ = 0;
  rhythm_ = 0;
  tremolo_shift_ = 4;
  vibrato_shift_ = 1;
  bank1_quiet_ = true;
  lfo_clock_ = 0;
  tremolo_pos_ = tremolo_ = vibrato_pos_ = 0;
  env_clock_ = 0;
  env_carry_ = false;
  env_odd_ = env_add_ = env_low_ = 0;
  noise_ = 1;
  mix_b_ = 0;
  shift_row_ = tables().shift[0][0][0];
  hh_bit2_ = hh_bit3_ = hh_bit7_ = hh_bit8_ = tc_bit3_ = tc_bit5_ = 0;
}

// ---------------------------------------------------------------------------
// Register decode

void Core::write(uint16_t reg, uint8_t v) {
  const int bank = (reg >> 8) & 1;
  const uint8_t r = reg & 0xFF;
  if (bank && model_ == Model::ym3812) return;
  if (bank && r != kModeReg) bank1_quiet_ = false;

  switch (r & 0xF0) {
    case 0x00:
      if (bank) {
        if (r == kFourOpReg) write_four_op(v);
        else if (r == kModeReg) opl3_mode_ = v & kNewBit;
      } else if (r == kTestReg) {
        if (model_ == Model::ym3812) {
          wave_select_ = v & kWaveSelectEnable;
          for (auto& op : ops_) set_wave(op);
        }
      } else if (r == kNoteSelectReg) {
        // Taken into a channel's key-scale value at its next pitch write;
        // notes already sounding keep theirs.
        note_select_ = (v & kNoteSelectBit) ? 1 : 0;
      }
      break;
    case 0x20: case 0x30:
      if (kOperatorAt[r & 0x1F] >= 0) write_op20(ops_[bank * 18 + kOperatorAt[r & 0x1F]], v);
      break;
    case 0x40: case 0x50:
      if (kOperatorAt[r & 0x1F] >= 0) write_op40(ops_[bank * 18 + kOperatorAt[r & 0x1F]], v);
      break;
    case 0x60: case 0x70:
      if (kOperatorAt[r & 0x1F] >= 0) write_op60(ops_[bank * 18 + kOperatorAt[r & 0x1F]], v);
      break;
    case 0x80: case 0x90:
      if (kOperatorAt[r & 0x1F] >= 0) write_op80(ops_[bank * 18 + kOperatorAt[r & 0x1F]], v);
      break;
    case 0xE0: case 0xF0:
      if (kOperatorAt[r & 0x1F] >= 0) write_opE0(ops_[bank * 18 + kOperatorAt[r & 0x1F]], v);
      break;
    case 0xA0:
      if ((r & 0x0F) < 9) write_fnum_low(bank * 9 + (r & 0x0F), v);
      break;
    case 0xB0:
      if (r == kRhythmReg) {
        if (!bank) write_rhythm(v);
      } else if ((r & 0x0F) < 9) {
        const int ch = bank * 9 + (r & 0x0F);
        write_block(ch, v);
        if (v & kKeyOn) key_on(ch);
        else key_off(ch);
      }
      break;
    case 0xC0:
      if ((r & 0x0F) < 9) write_connection(bank * 9 + (r & 0x0F), v);
      break;
    default:
      break;
  }
}

void Core::write_op20(Operator& op, uint8_t v) {
  op.am = (v & kTremoloBit) ? 0xFF : 0;
  op.vib = (v & kVibratoBit) ? 1 : 0;
  op.egt = (v & kSustainBit) ? 1 : 0;
  op.ksr = (v & kKeyScaleRateBit) ? 1 : 0;
  op.mult = v & 0x0F;
  update_operator(op);
}

void Core::write_op40(Operator& op, uint8_t v) {
  op.ksl = v >> 6;
  op.tl = v & 0x3F;
  update_operator(op);
}

void Core::write_op60(Operator& op, uint8_t v) {
  op.ar = v >> 4;
  op.dr = v & 0x0F;
  update_operator(op);
}

void Core::write_op80(Operator& op, uint8_t v) {
  op.sl = v >> 4;
  if (op.sl == 0x0F) op.sl = 0x1F;  // 93 dB: the whole range
  op.rr = v & 0x0F;
  update_operator(op);
}

void Core::write_opE0(Operator& op, uint8_t v) {
  op.wave_reg = v & 0x07;
  // The OPL3 decides at the write whether all eight waveforms are open.
  op.wave = (model_ == Model::ymf262 && opl3_mode_) ? (v & 0x07) : (v & 0x03);
  if (model_ == Model::ym3812) set_wave(op);
}

void Core::set_wave(Operator& op) {
  if (model_ == Model::ym3812) op.wave = wave_select_ ? (op.wave_reg & 0x03) : 0;
}

void Core::write_fnum_low(int ch, uint8_t v) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;  // the first channel sets the pitch
  c.fnum = static_cast<uint16_t>((c.fnum & 0x300) | v);
  update_pitch(c, false);
}

void Core::write_block(int ch, uint8_t v) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;
  c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | ((v & 0x03) << 8));
  c.block = (v >> 2) & 0x07;
  update_pitch(c, true);
}

// A pitch write: the key-scale value is latched from the channel's block and
// F-number (and the note-select bit) now, and the pitch goes to its operators.
// For a four-operator voice the second channel takes the whole F-number on
// either write, but the block only on a B0 write: an A0 write leaves it the
// block it had, which it may still hold from before it joined the voice.
void Core::update_pitch(Channel& c, bool with_block) {
  auto latch = [this](Channel& x) {
    x.ksv = static_cast<uint8_t>((x.block << 1) | ((x.fnum >> (9 - note_select_)) & 1));
    update_operator(ops_[x.ops[0]]);
    update_operator(ops_[x.ops[1]]);
  };
  latch(c);
  if (opl3_mode_ && c.type == four_op_first) {
    Channel& p = chans_[c.pair];
    p.fnum = c.fnum;
    if (with_block) p.block = c.block;
    latch(p);
  }
}

void Core::update_operator(Operator& op) {
  const Channel& c = chans_[op.channel];
  int ksl = (kKeyScaleLevel[c.fnum >> 6] << 2) - ((8 - c.block) << 5);
  if (ksl < 0) ksl = 0;
  op.ksl_atten = static_cast<uint8_t>(ksl >> kKeyScaleShift[op.ksl]);
  op.base_atten = static_cast<uint16_t>((op.tl << 2) + op.ksl_atten);
  op.step = ((static_cast<uint32_t>(c.fnum << c.block) >> 1) * kMultiplier[op.mult]) >> 1;
  const unsigned ks = c.ksv >> ((op.ksr ^ 1) << 1);
  op.rate[attack] = rate_index(op.ar, ks);
  op.rate[decay] = rate_index(op.dr, ks);
  op.rate[sustain] = rate_index(op.egt ? 0 : op.rr, ks);
  op.rate[release] = rate_index(op.rr, ks);
}

void Core::write_connection(int ch, uint8_t v) {
  Channel& c = chans_[ch];
  c.fb = (v >> 1) & 0x07;
  c.cnt = v & kConnection;
  update_connection(ch);
  if (opl3_mode_) {
    c.out_a = v & kOutputA;
    c.out_b = v & kOutputB;
  } else {
    c.out_a = c.out_b = true;
  }
  update_mix_weights();
}

void Core::write_four_op(uint8_t v) {
  for (int bit = 0; bit < 6; ++bit) {
    const int ch = bit < 3 ? bit : bit + 6;
    if ((v >> bit) & 1) {
      chans_[ch].type = four_op_first;
      chans_[ch + 3].type = four_op_second;
      update_connection(ch);
    } else {
      chans_[ch].type = two_op;
      chans_[ch + 3].type = two_op;
      update_connection(ch);
      update_connection(ch + 3);
    }
  }
  update_mix_weights();
}

// Works out the connection of a channel from its CNT bit and, for a
// four-operator voice in OPL3 mode, its partner's: alg bit 2 marks the voice's
// second channel, which carries the four-operator output (bits 1-0 are the
// CNT bits of the first and second channel); alg 8 marks the silent first one.
void Core::update_connection(int ch) {
  Channel& c = chans_[ch];
  Channel& p = chans_[c.pair];
  c.alg = c.cnt;
  if (opl3_mode_ && c.type == four_op_first) {
    p.alg = static_cast<uint8_t>(0x04 | (c.cnt << 1) | p.cnt);
    c.alg = 0x08;
    route(c.pair);
  } else if (opl3_mode_ && c.type == four_op_second) {
    c.alg = static_cast<uint8_t>(0x04 | (p.cnt << 1) | c.cnt);
    p.alg = 0x08;
    route(ch);
  } else {
    route(ch);
  }
}

// Sets the modulation inputs of the channel's operators and the signals summed
// into its output.
void Core::route(int ch) {
  Channel& c = chans_[ch];
  Operator& m = ops_[c.ops[0]];
  Operator& k = ops_[c.ops[1]];
  if (c.type == drum) {
    // Hi-hat/snare and tom-tom/cymbal are single operators; the bass drum is a voice.
    if (ch == 7 || ch == 8) {
      m.mod_src = k.mod_src = kZero;
    } else {
      m.mod_src = kOwnFeedback;
      k.mod_src = (c.alg & 1) ? kZero : c.ops[0];
    }
    return;
  }
  if (c.alg & 0x08) return;
  auto set_terms = [](Channel& x, uint8_t t0, uint8_t t1, uint8_t t2) {
    x.terms[0] = t0;
    x.terms[1] = t1;
    x.terms[2] = t2;
    x.terms[3] = kZero;
  };
  if (c.alg & 0x04) {
    Channel& first = chans_[c.pair];
    const uint8_t o1 = first.ops[0], o2 = first.ops[1], o3 = c.ops[0], o4 = c.ops[1];
    set_terms(first, kZero, kZero, kZero);
    ops_[o1].mod_src = kOwnFeedback;
    switch (c.alg & 0x03) {
      case 0:  // 1 -> 2 -> 3 -> 4
        ops_[o2].mod_src = o1;
        ops_[o3].mod_src = o2;
        ops_[o4].mod_src = o3;
        set_terms(c, o4, kZero, kZero);
        break;
      case 1:  // (1 -> 2) + (3 -> 4)
        ops_[o2].mod_src = o1;
        ops_[o3].mod_src = kZero;
        ops_[o4].mod_src = o3;
        set_terms(c, o2, o4, kZero);
        break;
      case 2:  // 1 + (2 -> 3 -> 4)
        ops_[o2].mod_src = kZero;
        ops_[o3].mod_src = o2;
        ops_[o4].mod_src = o3;
        set_terms(c, o1, o4, kZero);
        break;
      case 3:  // 1 + (2 -> 3) + 4
        ops_[o2].mod_src = kZero;
        ops_[o3].mod_src = o2;
        ops_[o4].mod_src = kZero;
        set_terms(c, o1, o3, o4);
        break;
    }
    return;
  }
  m.mod_src = kOwnFeedback;
  if (c.alg & 1) {  // additive: both operators sound
    k.mod_src = kZero;
    set_terms(c, c.ops[0], c.ops[1], kZero);
  } else {  // frequency modulation: the first modulates the second
    k.mod_src = c.ops[0];
    set_terms(c, c.ops[1], kZero, kZero);
  }
}

void Core::write_rhythm(uint8_t v) {
  tremolo_shift_ = (v & kDeepTremolo) ? 2 : 4;
  vibrato_shift_ = (v & kDeepVibrato) ? 0 : 1;
  rhythm_ = v & 0x3F;
  if (rhythm_ & kRhythmOn) {
    Channel &bd = chans_[6], &hs = chans_[7], &tc = chans_[8];
    // Each drum is heard twice as loud as a melodic operator.
    const uint8_t b = bd.ops[1], h = hs.ops[0], s = hs.ops[1], t = tc.ops[0], y = tc.ops[1];
    bd.terms[0] = bd.terms[1] = b;
    bd.terms[2] = bd.terms[3] = kZero;
    hs.terms[0] = hs.terms[1] = h;
    hs.terms[2] = hs.terms[3] = s;
    tc.terms[0] = tc.terms[1] = t;
    tc.terms[2] = tc.terms[3] = y;
    for (int ch = 6; ch < 9; ++ch) {
      chans_[ch].type = drum;
      route(ch);
    }
    auto drum_key = [&](Operator& op, bool on) {
      op.key = on ? (op.key | key_rhythm) : (op.key & ~key_rhythm);
    };
    drum_key(ops_[h], rhythm_ & kHiHatKey);
    drum_key(ops_[y], rhythm_ & kCymbalKey);
    drum_key(ops_[t], rhythm_ & kTomTomKey);
    drum_key(ops_[s], rhythm_ & kSnareKey);
    drum_key(ops_[bd.ops[0]], rhythm_ & kBassDrumKey);
    drum_key(ops_[b], rhythm_ & kBassDrumKey);
  } else {
    for (int ch = 6; ch < 9; ++ch) {
      Channel& c = chans_[ch];
      c.type = two_op;
      route(ch);
      ops_[c.ops[0]].key &= ~key_rhythm;
      ops_[c.ops[1]].key &= ~key_rhythm;
    }
  }
  update_mix_weights();
}

void Core::key_on(int ch) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;
  ops_[c.ops[0]].key |= key_channel;
  ops_[c.ops[1]].key |= key_channel;
  if (opl3_mode_ && c.type == four_op_first) {
    ops_[chans_[c.pair].ops[0]].key |= key_channel;
    ops_[chans_[c.pair].ops[1]].key |= key_channel;
  }
}

void Core::key_off(int ch) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;
  ops_[c.ops[0]].key &= ~key_channel;
  ops_[c.ops[1]].key &= ~key_channel;
  if (opl3_mode_ && c.type == four_op_first) {
    ops_[chans_[c.pair].ops[0]].key &= ~key_channel;
    ops_[chans_[c.pair].ops[1]].key &= ~key_channel;
  }
}

// How many times each operator is heard on each output.
void Core::update_mix_weights() {
  for (int i = 0; i < kSignals; ++i) weight_a_[i] = weight_b_[i] = 0;
  for (const Channel& c : chans_) {
    for (uint8_t t : c.terms) {
      if (t == kZero) continue;
      if (c.out_a) ++weight_a_[t];
      if (c.out_b) ++weight_b_[t];
    }
  }
}

// ---------------------------------------------------------------------------
// Per frame

// One envelope step. The attenuation heard this frame is the one before the
// step. A key-on seen in the release stage restarts the envelope (and the
// phase) in the attack stage; the fastest attack rates jump straight to full
// level.
[[gnu::always_inline]] inline void Core::envelope(Operator& op, const uint8_t* shift_row) {
  const unsigned old = op.level;
  const unsigned atten = old + op.base_atten + (tremolo_ & op.am);
  op.atten = static_cast<uint16_t>(atten > 0x1FF ? 0x1FF : atten);

  const bool reset = op.key && op.stage == release;
  op.phase_reset = reset;
  const unsigned index = op.rate[reset ? attack : op.stage];
  const unsigned shift = shift_row[index];
  int level = static_cast<int>(old);
  if (op.stage == attack) {
    if (old == 0) {
      op.stage = decay;
    } else if (op.key && shift > 0 && (index >> 2) != kRateInstant) {
      level += ~static_cast<int>(old) >> (4 - shift);
    }
  } else if (reset) {
    if ((index >> 2) == kRateInstant) level = 0;
    op.stage = attack;
  } else {
    const bool off = (old & 0x1F8) == 0x1F8;  // below hearing: the level drops to silence
    if (off) level = 0x1FF;
    if (op.stage == decay && (old >> 4) == op.sl) {
      op.stage = sustain;
    } else if (!off && shift > 0) {
      level += 1 << (shift - 1);
    }
  }
  op.level = static_cast<uint16_t>(level & 0x1FF);
  if (!op.key) op.stage = release;
}

// One operator's frame: modulation input, envelope, phase and output. With
// `kDrum` the rhythm substitutions of the hi-hat, snare and cymbal phases apply
// (operators 13-17 in rhythm mode); `noise` is the noise bit this operator sees.
template <bool kDrum>
[[gnu::always_inline]] inline void Core::clock_operator(const CoreTables& t, int i, uint32_t noise) {
  Operator& op = ops_[i];
  const Channel& c = chans_[op.channel];

  // Feedback: the average of the operator's last two outputs, scaled by FB.
  const int16_t last = out_[i];
  int mod;
  if (op.mod_src == kOwnFeedback) {
    mod = c.fb ? (op.prev_out + last) >> (9 - c.fb) : 0;
  } else {
    mod = out_[op.mod_src];
  }
  op.prev_out = last;

  if (op.stage == release && !op.key && op.level == 0x1FF) {
    op.atten = 0x1FF;  // idle: nothing changes until a key-on
    op.phase_reset = false;
  } else {
    envelope(op, shift_row_);
  }

  uint32_t step = op.step;
  if (op.vib) {
    unsigned fnum = c.fnum;
    int range = (fnum >> 7) & 7;
    if (!(vibrato_pos_ & 3)) range = 0;
    else if (vibrato_pos_ & 1) range >>= 1;
    range >>= vibrato_shift_;
    if (vibrato_pos_ & 4) range = -range;
    fnum = static_cast<uint16_t>(fnum + range);
    step = ((static_cast<uint32_t>(fnum << c.block) >> 1) * kMultiplier[op.mult]) >> 1;
  }
  const unsigned phase = (op.phase >> 9) & 0x3FF;
  if (op.phase_reset) op.phase = 0;
  op.phase += step;
  unsigned phase_out = phase;

  if constexpr (kDrum) {
    if (i == kHiHat) {
      hh_bit2_ = (phase >> 2) & 1;
      hh_bit3_ = (phase >> 3) & 1;
      hh_bit7_ = (phase >> 7) & 1;
      hh_bit8_ = (phase >> 8) & 1;
    } else if (i == kCymbal) {
      tc_bit3_ = (phase >> 3) & 1;
      tc_bit5_ = (phase >> 5) & 1;
    }
    const unsigned x = (hh_bit2_ ^ hh_bit7_) | (hh_bit3_ ^ tc_bit5_) | (tc_bit3_ ^ tc_bit5_);
    switch (i) {
      case kHiHat:
        phase_out = (x << 9) | (((x ^ (noise & 1)) != 0) ? 0xD0 : 0x34);
        break;
      case kSnare:
        phase_out = (hh_bit8_ << 9) | ((hh_bit8_ ^ (noise & 1)) << 8);
        break;
      case kCymbal:
        phase_out = (x << 9) | 0x80;
        break;
      default:
        break;
    }
  }
  out_[i] = operator_output(t, op.wave, phase_out + static_cast<unsigned>(mod), op.atten);
}

int32_t Core::mix(const int16_t* weights) const {
  int32_t sum = 0;
  for (int i = 0; i < kSignals; ++i) sum += out_[i] * weights[i];
  return sum;
}

void Core::end_of_frame() {
  if ((lfo_clock_ & 0x3F) == 0x3F) tremolo_pos_ = static_cast<uint8_t>((tremolo_pos_ + 1) % 210);
  tremolo_ = static_cast<uint8_t>((tremolo_pos_ < 105 ? tremolo_pos_ : 210 - tremolo_pos_) >> tremolo_shift_);
  if ((lfo_clock_ & 0x3FF) == 0x3FF) vibrato_pos_ = (vibrato_pos_ + 1) & 7;
  ++lfo_clock_;

  // On the envelope generator's active frames the rate boost and the low
  // counter bits are latched from the counter, which then advances.
  if (env_odd_) {
    const int low = env_clock_ ? __builtin_ctzll(env_clock_) : 13;
    env_add_ = static_cast<uint8_t>(low > 12 ? 0 : low + 1);
    env_low_ = static_cast<uint8_t>(env_clock_ & 3);
  }
  if (env_carry_ || env_odd_) {
    if (env_clock_ == 0xFFFFFFFFFull) {
      env_clock_ = 0;
      env_carry_ = true;
    } else {
      ++env_clock_;
      env_carry_ = false;
    }
  }
  env_odd_ ^= 1;
  shift_row_ = tables().shift[env_odd_][env_add_][env_low_];
}

void Core::frame(int16_t* a, int16_t* b) {
  const CoreTables& t = tables();
  *b = clip(mix_b_);
  // The noise register is clocked once per operator; the hi-hat sees it after
  // 13 clocks, the snare after 16.
  const uint32_t n9 = noise_after(noise_, 9);
  const uint32_t n13 = noise_after(n9, 4);
  const uint32_t n16 = noise_after(n13, 3);
  for (int i = 0; i < kHiHat; ++i) clock_operator<false>(t, i, 0);
  int32_t mix_a;
  if (rhythm_ & kRhythmOn) {
    clock_operator<true>(t, kHiHat, n13);
    clock_operator<true>(t, kTomTom, 0);
    mix_a = mix(weight_a_);
    clock_operator<true>(t, 15, 0);
    clock_operator<true>(t, kSnare, n16);
    clock_operator<true>(t, kCymbal, 0);
  } else {
    clock_operator<false>(t, 13, 0);
    clock_operator<false>(t, 14, 0);
    mix_a = mix(weight_a_);
    for (int i = 15; i < 18; ++i) clock_operator<false>(t, i, 0);
  }
  *a = clip(mix_a);
  if (bank1_quiet_) {
    mix_b_ = mix(weight_b_);
  } else {
    for (int i = 18; i < 33; ++i) clock_operator<false>(t, i, 0);
    mix_b_ = mix(weight_b_);
    for (int i = 33; i < 36; ++i) clock_operator<false>(t, i, 0);
  }
  noise_ = noise_after(noise_after(noise_after(n9, 9), 9), 9);  // 36 clocks
  end_of_frame();
}

void Core::generate(int16_t* stereo, size_t frames) {
  for (size_t f = 0; f < frames; ++f) frame(&stereo[2 * f], &stereo[2 * f + 1]);
}

}  // namespace chip
