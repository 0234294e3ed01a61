// The FM sound generator of the YM3812 (OPL2) and YMF262 (OPL3).
//
// The register map, the operator offsets and the channel table are in
// chip/opl.h. Bank 0 is 0x000-0x0FF, the OPL3's second bank 0x100-0x1FF
// (channels 9-17, operators 18-35); operators are numbered by slot (opl.h), so
// channel c has operators chip::kChannelOperator[c] and that + 3 as slots.
// What the core does beyond the map:
//   0x01 bit 5   the YM3812 plays every operator as a sine while it is clear;
//                the waveform registers keep their values
//   0x08 bit 6   note select is latched into a channel's key-scale value at
//                its next A0 or B0 write; sounding notes keep theirs
//   0x104        four-operator voices: the first channel's pitch writes reach
//                the second (the whole F-number, the block only with B0)
//   0x105 bit 0  OPL3 mode: eight waveforms (decided at the E0 write), the
//                output bits of C0, four-operator voices
//   0x02-0x04    timers and status: timers.h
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
//
// How the frames are made. Register writes update the register-side state
// (Operator, Channel) and the per-frame lanes (Lanes): one entry per running
// operator, in groups by modulation depth and placed by modulation chain
// (relayout), so that each group is the same arithmetic on independent
// operators (sixteen at a time on AVX-512, eight on AVX2, one at a time on
// the scalar path, which is the reference) and a carrier finds its modulator's output at its own
// place one group earlier. Operators too quiet to give more than a sign skip
// the output stage. Each output is weighted twice,
// as this frame's and as the last frame's, which is how the mixing points
// above are kept whatever the order. The scalar path makes frames in blocks,
// up to the next frame where an envelope or the LFO may move, lane after lane
// (the operators with feedback side by side, frame by frame); its lanes are
// mixed by lateness, into this frame's outputs or carried to the next.
// Envelopes almost never move: an operator
// is looked at only on a frame where its rate steps or while it is between
// stages (unsteady_); everything else is cached in its lane. Mode bits decide
// the kind of run once per generate(); the noise register is caught up exactly
// when rhythm mode is on again.
#include "chip/core.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The vector paths are AVX2 and AVX-512 code, built on x86 processors only
// and taken where the processor has them; everywhere else the scalar path
// serves.
#if defined(__x86_64__) || defined(__i386__)
#define VOZ_CHIP_AVX2 1
#include <immintrin.h>
#else
#define VOZ_CHIP_AVX2 0
#endif

#include "chip/opl.h"

namespace chip {

namespace {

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

// Registers as the core sees them: the number within a bank (bit 8 is the bank).
constexpr uint8_t kFourOpReg = chip::kFourOp & 0xFF;  // bank 1
constexpr uint8_t kModeReg = chip::kOpl3Mode & 0xFF;  // bank 1
// Rhythm operators, bank 0 (slots: channel 7's and 8's, opl.h).
constexpr int kHiHatOp = 13, kSnareOp = 16, kCymbalOp = 17;

constexpr uint16_t kSilentLog = 0x1000;  // waveform entry: no output in this part of the cycle

// Where each waveform's output is inverted: at the 10-bit phases p with
// (p & kInvertMask[w]) == kInvertMatch[w]. The sine, square and derived
// square in the second half of the cycle, the alternating sine in the second
// quarter; the others never (a match no masked phase gives).
constexpr int32_t kInvertMask[8] = {0x200, 0, 0, 0, 0x300, 0, 0x200, 0x200};
constexpr int32_t kInvertMatch[8] = {0x200, 1, 1, 1, 0x100, 1, 0x200, 0x200};
constexpr bool inverted_phase(int wave, int phase) { return (phase & kInvertMask[wave]) == kInvertMatch[wave]; }

// The waveforms as arithmetic on the phase around the quarter log-sine
// (Lanes::wave_shift and after; CoreTables::wave is made the same way): the
// alternating and camel sines run at twice the phase, mirrored to even
// entries; the half, alternating and camel sines are silent in the second
// half of the cycle, the quarter pulses in every second quarter; the square
// is 0 and the derived square a log saw mirrored in the second half.
constexpr int32_t kWaveShift[8] = {0, 0, 0, 0, 1, 1, 0, 0};
constexpr int32_t kMirrorBit[8] = {0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x200};  // of q
constexpr int32_t kMirrorXor[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFE, 0xFF, 0x1FF};
constexpr int32_t kSilentMask[8] = {0, 0x200, 0, 0x100, 0x200, 0x200, 0, 0};
constexpr int32_t kLinear[8] = {0, 0, 0, 0, 0, 0, -1, -1};
constexpr int32_t kLinearAnd[8] = {0, 0, 0, 0, 0, 0, 0, 0x1FF};

// From this attenuation on (times 8) the output stage shifts every value
// below 1, whatever the waveform entry: a quiet operator's output is 0, or -1
// where its waveform is inverted. About 72 dB down.
constexpr int32_t kQuietAtten8 = 12 << 8;

// Output A is mixed after operator 14 has run, B after operator 32: the
// operators from these on reach them with the last frame's output.
constexpr int kLateOnA = 15, kLateOnB = 33;

}  // namespace

struct CoreTables {
  // Waveform entries: log attenuation (4.8 fixed point, -log2), plus
  // kInverted where the output is inverted.
  static constexpr int kInverted = 0x2000;
  int32_t wave[8][1024];
  // The output stage by waveform entry plus 8 times the envelope's
  // attenuation: 2^(-x/256) for the fraction x, doubled, shifted right by the
  // integer part; inverted (one's complement) from kInverted on.
  int32_t exp[2 * kInverted];
  // The quarter log-sine and the output stage's fractions (doubled) the
  // tables above are made of, 16 bits an entry: the AVX-512 path holds them
  // in registers.
  alignas(64) uint16_t logsin[256];
  alignas(64) uint16_t fraction[256];
  // The same fractions (before doubling) as a product of three factors, by
  // the fraction's bits 0-2, 3-5 and 6-7 (bit 8 taken as 0): in single
  // precision, the product rounded to the nearest integer is the fraction
  // for each of the 256 (the AVX2 path's output stage: three 8-entry
  // register permutes and two products in place of a table lookup).
  alignas(32) float fraction_factor[3][8];
  // For each counter state of the frame, the rates (below kRateNone) whose step is non-zero.
  uint64_t stepping[2][14][4];
  // The noise register's clocks as linear maps: noise_jump[k][b] is what bit b
  // becomes after 36 * 2^k clocks (2^k frames).
  uint32_t noise_jump[40][23];
  // The same map for one frame, by the register's three bytes: the register a
  // frame later is the XOR of the entries of its bytes.
  uint32_t noise_frame[3][256];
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
                  case 12:
                    sh = 1;
                    break;
                  case 13:
                    sh = (lo >> 1) & 1;
                    break;
                  case 14:
                    sh = lo & 1;
                    break;
                  default:
                    break;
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
          uint64_t bits = 0;
          for (int index = 0; index < kRateNone; ++index) {
            if (row[index]) bits |= uint64_t{1} << index;
          }
          stepping[odd][add][low] = bits;
        }
      }
    }
    for (int i = 0; i < 256; ++i) {
      logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(std::sin((i + 0.5) * M_PI / 512.0)) * 256.0));
      fraction[i] = static_cast<uint16_t>(std::lround(std::exp2((255 - i) / 256.0) * 1024.0) << 1);
    }
    for (int k = 0; k < 8; ++k) {
      fraction_factor[0][k] = static_cast<float>(std::exp2(-k / 256.0));
      fraction_factor[1][k] = static_cast<float>(std::exp2(-8 * k / 256.0));
      fraction_factor[2][k] = static_cast<float>(1024.0 * std::exp2((255 - 64 * (k & 3)) / 256.0));
    }
    // The largest level is kSilentLog + (0x1FF << 3), below kInverted.
    for (int level = 0; level < kInverted; ++level) {
      exp[level] = fraction[level & 0xFF] >> (level >> 8);
      exp[kInverted + level] = ~exp[level];
    }
    auto quarter = [&](int p) { return (p & 0x100) ? logsin[(p & 0xFF) ^ 0xFF] : logsin[p & 0xFF]; };
    auto doubled = [&](int p) { return (p & 0x80) ? logsin[((p ^ 0xFF) << 1) & 0xFF] : logsin[(p << 1) & 0xFF]; };
    uint16_t entry[8][1024];  // the log attenuation; the sign is inverted_phase()'s
    for (int p = 0; p < 1024; ++p) {
      const bool upper = p & 0x200;
      entry[0][p] = quarter(p);                                   // sine
      entry[1][p] = upper ? kSilentLog : quarter(p);              // half sine
      entry[2][p] = quarter(p);                                   // absolute sine
      entry[3][p] = (p & 0x100) ? kSilentLog : logsin[p & 0xFF];  // quarter sine pulses
      entry[4][p] = upper ? kSilentLog : doubled(p);              // alternating
      entry[5][p] = upper ? kSilentLog : doubled(p);              // camel
      entry[6][p] = 0;                                            // square
      const int saw = upper ? ((p & 0x1FF) ^ 0x1FF) : p;
      entry[7][p] = static_cast<uint16_t>(saw << 3);  // derived square (log saw)
    }
    for (int w = 0; w < 8; ++w) {
      for (int p = 0; p < 1024; ++p) wave[w][p] = entry[w][p] + (inverted_phase(w, p) ? kInverted : 0);
    }
    for (int b = 0; b < 23; ++b) {
      uint32_t n = 1u << b;
      for (int c = 0; c < 4; ++c) n = noise_clocks(n, 9);
      noise_jump[0][b] = n;
    }
    for (int k = 1; k < 40; ++k) {
      for (int b = 0; b < 23; ++b) noise_jump[k][b] = apply(noise_jump[k - 1], noise_jump[k - 1][b]);
    }
    for (int j = 0; j < 3; ++j) {
      for (uint32_t v = 0; v < 256; ++v) noise_frame[j][v] = apply(noise_jump[0], (v << (8 * j)) & 0x7FFFFF);
    }
  }

  // The noise register after `steps` (at most 9) clocks: a 23-bit LFSR with taps 0 and 14.
  static uint32_t noise_clocks(uint32_t n, int steps) {
    const uint32_t feedback = (n ^ (n >> 14)) & ((1u << steps) - 1);
    return (n >> steps) | (feedback << (23 - steps));
  }
  static uint32_t apply(const uint32_t* map, uint32_t n) {
    uint32_t out = 0;
    for (int b = 0; b < 23; ++b) {
      if ((n >> b) & 1) out ^= map[b];
    }
    return out;
  }
  // The noise register `frames` frames later (36 clocks a frame).
  uint32_t noise_after_frames(uint32_t n, uint64_t frames) const {
    frames %= (1u << 23) - 1;  // the register's period in frames divides 2^23 - 1
    for (int k = 0; frames; ++k, frames >>= 1) {
      if (frames & 1) n = apply(noise_jump[k], n);
    }
    return n;
  }
};

namespace {

const CoreTables& tables() {
  static const CoreTables t;
  return t;
}

// One operator's output: the waveform entry at `phase` (from the waveform's
// first entry `wave`) attenuated by `atten8` (8 times the 9-bit attenuation)
// through the output stage.
inline int32_t operator_output(const CoreTables& t, int32_t wave, int32_t phase, int32_t atten8) {
  return t.exp[(&t.wave[0][0])[wave + (phase & 0x3FF)] + atten8];
}

// The attenuation heard, times 8: envelope, total and key-scale level and
// tremolo, at most 0x1FF.
inline int32_t attenuation8(unsigned level_and_base, unsigned tremolo) {
  const unsigned a = level_and_base + tremolo;
  return static_cast<int32_t>((a > 0x1FF ? 0x1FF : a) << 3);
}

// Two weights as 16-bit halves: on this frame's output (low) and the last frame's (high).
inline int32_t weights(int now, int last) {
  return static_cast<int32_t>((now & 0xFFFF) | (static_cast<uint32_t>(last) << 16));
}
// Two sums in one: A + B * 2^32. Each of A and B fits in 32 bits, so that
// the low half is A and the rest B (see Sums).
inline int64_t both_outputs(int32_t a, int32_t b) { return a + static_cast<int64_t>(b) * (int64_t{1} << 32); }

inline int16_t clip(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

inline uint64_t bit(int i) { return uint64_t{1} << i; }

}  // namespace

namespace {
std::atomic<Core::Path> path_limit{Core::Path::avx512};

// VOZIVEZIVU_CHIP=scalar or =avx2 in the environment keeps the chips made
// while it is set on at most that path, for comparisons and bug reports.
[[maybe_unused]] Core::Path path_of_environment() {
  const char* path = std::getenv("VOZIVEZIVU_CHIP");
  if (path && std::strcmp(path, "scalar") == 0) return Core::Path::scalar;
  if (path && std::strcmp(path, "avx2") == 0) return Core::Path::avx2;
  return Core::Path::avx512;
}
}  // namespace

Core::Core(Model model) : model_(model), path_(new_core_path()) {
  tables();
  reset();
}

Core::Path Core::best_path() {
#if VOZ_CHIP_AVX2
  static const Path machine = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
                                  ? Path::avx512
                              : __builtin_cpu_supports("avx2") ? Path::avx2
                                                               : Path::scalar;
  return std::min(machine, path_of_environment());
#else
  return Path::scalar;
#endif
}

void Core::limit_path(Path path) { path_limit = path; }

Core::Path Core::new_core_path() { return std::min(best_path(), path_limit.load()); }

void Core::reset() {
  for (int i = 0; i < kOperators; ++i) ops_[i] = Operator{};
  for (int ch = 0; ch < kChannels; ++ch) {
    Channel& c = chans_[ch];
    c = Channel{};
    const int bank = ch / 9, local = ch % 9;
    c.ops[0] = static_cast<uint8_t>(bank * chip::kOperators + chip::operator_slot(chip::kChannelOperator[local]));
    c.ops[1] =
        static_cast<uint8_t>(bank * chip::kOperators + chip::operator_slot(chip::kChannelOperator[local] + chip::kCarrier));
    ops_[c.ops[0]].channel = ops_[c.ops[1]].channel = static_cast<uint8_t>(ch);
    if (local < 3)
      c.pair = static_cast<uint8_t>(ch + 3);
    else if (local < 6)
      c.pair = static_cast<uint8_t>(ch - 3);
    else
      c.pair = static_cast<uint8_t>(ch);
  }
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
  env_odd_ = 0;
  noise_ = 1;
  noise_behind_ = 0;
  mix_b_ = 0;
  env_state_ = env_row_ = 0;
  tremolo_dirty_ = false;
  stepping_rates_ = tables().stepping[0][0][0];
  hh_phase_ = tc_phase_ = 0;
  for (auto& b : part_b_) b = 0;
  tap_phase_ = 0;

  lanes_ = Lanes{};
  for (auto& l : lane_of_) l = kNoLane;
  depths_ = 1;
  for (auto& g : groups_) g = Group{};
  drums_ = Group{};
  now_ = 0;
  for (auto& r : at_rate_) r = 0;
  rates_in_use_ = unsteady_ = vibrato_ops_ = tremolo_ops_ = 0;
  for (int ch = 0; ch < kChannels; ++ch) route(ch);
  update_mix_weights();
  relayout();
}

// ---------------------------------------------------------------------------
// Register decode

void Core::write(uint16_t reg, uint8_t v) {
  const int bank = (reg >> 8) & 1;
  const uint8_t r = reg & 0xFF;
  if (bank && model_ == Model::ym3812) return;
  if (bank && r != kModeReg && bank1_quiet_) {
    bank1_quiet_ = false;
    layout_dirty_ = true;
  }
  const int slot = chip::operator_slot(r & 0x1F);
  const int op = slot >= 0 ? bank * chip::kOperators + slot : -1;
  const int ch = (r & 0x0F) < chip::kChannels ? bank * chip::kChannels + (r & 0x0F) : -1;

  switch (r & 0xF0) {
    case 0x00:
      if (bank) {
        if (r == kFourOpReg)
          write_four_op(v);
        else if (r == kModeReg)
          opl3_mode_ = v & chip::kOpl3ModeOn;
      } else if (r == chip::kTest) {
        if (model_ == Model::ym3812) {
          wave_select_ = v & chip::kWaveSelectEnable;
          for (int i = 0; i < kOperators; ++i) {
            set_wave(ops_[i]);
            sync_lane(i);
          }
        }
      } else if (r == chip::kNoteSelect) {
        // Taken into a channel's key-scale value at its next pitch write;
        // notes already sounding keep theirs.
        note_select_ = (v & chip::kNoteSelectBit) ? 1 : 0;
      }
      break;
    case chip::kOpCharacter:
    case chip::kOpCharacter + 0x10:
      if (op >= 0) write_op20(op, v);
      break;
    case chip::kOpLevel:
    case chip::kOpLevel + 0x10:
      if (op >= 0) write_op40(op, v);
      break;
    case chip::kOpAttackDecay:
    case chip::kOpAttackDecay + 0x10:
      if (op >= 0) write_op60(op, v);
      break;
    case chip::kOpSustainRelease:
    case chip::kOpSustainRelease + 0x10:
      if (op >= 0) write_op80(op, v);
      break;
    case chip::kOpWave:
    case chip::kOpWave + 0x10:
      if (op >= 0) write_opE0(op, v);
      break;
    case chip::kFnumLow:
      if (ch >= 0) write_fnum_low(ch, v);
      break;
    case chip::kKeyBlock:
      if (r == chip::kRhythm) {
        if (!bank) write_rhythm(v);
      } else if (ch >= 0) {
        write_block(ch, v);
        if (chip::key_on(v))
          key_on(ch);
        else
          key_off(ch);
      }
      break;
    case chip::kFeedback:
      if (ch >= 0) write_connection(ch, v);
      break;
    default:
      break;
  }
}

void Core::write_op20(int i, uint8_t v) {
  Operator& op = ops_[i];
  op.am = (v & chip::kTremolo) ? 0xFF : 0;
  op.vib = (v & chip::kVibrato) ? 1 : 0;
  op.egt = (v & chip::kSustain) ? 1 : 0;
  op.ksr = (v & chip::kKeyScaleRate) ? 1 : 0;
  op.mult = v & chip::kMultiplierMask;
  if (op.vib)
    vibrato_ops_ |= bit(i);
  else
    vibrato_ops_ &= ~bit(i);
  if (op.am)
    tremolo_ops_ |= bit(i);
  else
    tremolo_ops_ &= ~bit(i);
  update_operator(i);
}

void Core::write_op40(int i, uint8_t v) {
  ops_[i].ksl = v >> 6;
  ops_[i].tl = chip::total_level(v);
  update_operator(i);
}

void Core::write_op60(int i, uint8_t v) {
  ops_[i].ar = v >> 4;
  ops_[i].dr = v & 0x0F;
  update_operator(i);
}

void Core::write_op80(int i, uint8_t v) {
  Operator& op = ops_[i];
  op.sl = v >> 4;
  if (op.sl == 0x0F) op.sl = 0x1F;  // 93 dB: the whole range
  op.rr = v & 0x0F;
  update_operator(i);
}

void Core::write_opE0(int i, uint8_t v) {
  Operator& op = ops_[i];
  op.wave_reg = v & 0x07;
  // The OPL3 decides at the write whether all eight waveforms are open.
  op.wave = (model_ == Model::ymf262 && opl3_mode_) ? (v & 0x07) : (v & 0x03);
  if (model_ == Model::ym3812) set_wave(op);
  sync_lane(i);
}

void Core::set_wave(Operator& op) {
  if (model_ == Model::ym3812) op.wave = wave_select_ ? (op.wave_reg & 0x03) : 0;
}

void Core::write_fnum_low(int ch, uint8_t v) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;  // the first channel sets the pitch
  c.fnum = static_cast<uint16_t>(chip::fnum(v, static_cast<uint8_t>(c.fnum >> 8)));
  update_pitch(c, false);
}

void Core::write_block(int ch, uint8_t v) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;
  c.fnum = static_cast<uint16_t>(chip::fnum(chip::fnum_low(c.fnum), v));
  c.block = static_cast<uint8_t>(chip::block(v));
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
    update_operator(x.ops[0]);
    update_operator(x.ops[1]);
  };
  latch(c);
  if (opl3_mode_ && c.type == four_op_first) {
    Channel& p = chans_[c.pair];
    p.fnum = c.fnum;
    if (with_block) p.block = c.block;
    latch(p);
  }
}

void Core::update_operator(int i) {
  Operator& op = ops_[i];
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
  sync_lane(i);
}

// The phase increment of an operator with vibrato at the current vibrato position.
uint32_t Core::vibrato_step(const Operator& op) const {
  const Channel& c = chans_[op.channel];
  unsigned fnum = c.fnum;
  int range = (fnum >> 7) & 7;
  if (!(vibrato_pos_ & 3))
    range = 0;
  else if (vibrato_pos_ & 1)
    range >>= 1;
  range >>= vibrato_shift_;
  if (vibrato_pos_ & 4) range = -range;
  fnum = static_cast<uint16_t>(fnum + range);
  return ((static_cast<uint32_t>(fnum << c.block) >> 1) * kMultiplier[op.mult]) >> 1;
}

void Core::write_connection(int ch, uint8_t v) {
  Channel& c = chans_[ch];
  c.fb = static_cast<uint8_t>(chip::feedback(v));
  c.cnt = v & chip::kConnection;
  update_connection(ch);
  if (opl3_mode_) {
    c.out_a = v & chip::kOutputLeft;
    c.out_b = v & chip::kOutputRight;
  } else {
    c.out_a = c.out_b = true;
  }
  sync_lane(c.ops[0]);
  sync_lane(c.ops[1]);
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
// into its output. The lanes follow at the next frame.
void Core::route(int ch) {
  layout_dirty_ = true;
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
  tremolo_shift_ = (v & chip::kDeepTremolo) ? 2 : 4;
  tremolo_dirty_ = true;  // the new depth is taken at the end of the frame
  vibrato_shift_ = (v & chip::kDeepVibrato) ? 0 : 1;
  for (uint64_t m = vibrato_ops_; m; m &= m - 1) sync_lane(__builtin_ctzll(m));
  if ((rhythm_ ^ v) & chip::kRhythmOn) layout_dirty_ = true;
  rhythm_ = v & (chip::kRhythmOn | chip::kDrumKeys);
  if (rhythm_ & chip::kRhythmOn) {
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
    auto drum_key = [&](int i, bool on) { set_key(i, on ? (ops_[i].key | key_rhythm) : (ops_[i].key & ~key_rhythm)); };
    drum_key(h, rhythm_ & chip::kHiHat);
    drum_key(y, rhythm_ & chip::kCymbal);
    drum_key(t, rhythm_ & chip::kTomTom);
    drum_key(s, rhythm_ & chip::kSnare);
    drum_key(bd.ops[0], rhythm_ & chip::kBassDrum);
    drum_key(b, rhythm_ & chip::kBassDrum);
  } else {
    for (int ch = 6; ch < 9; ++ch) {
      Channel& c = chans_[ch];
      c.type = two_op;
      route(ch);
      set_key(c.ops[0], ops_[c.ops[0]].key & ~key_rhythm);
      set_key(c.ops[1], ops_[c.ops[1]].key & ~key_rhythm);
    }
  }
  update_mix_weights();
}

void Core::set_key(int i, uint8_t key) {
  if (ops_[i].key == key) return;
  ops_[i].key = key;
  mark_unsteady(i);
}

void Core::key_on(int ch) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;
  set_key(c.ops[0], ops_[c.ops[0]].key | key_channel);
  set_key(c.ops[1], ops_[c.ops[1]].key | key_channel);
  if (opl3_mode_ && c.type == four_op_first) {
    const Channel& p = chans_[c.pair];
    set_key(p.ops[0], ops_[p.ops[0]].key | key_channel);
    set_key(p.ops[1], ops_[p.ops[1]].key | key_channel);
  }
}

void Core::key_off(int ch) {
  Channel& c = chans_[ch];
  if (opl3_mode_ && c.type == four_op_second) return;
  set_key(c.ops[0], ops_[c.ops[0]].key & ~key_channel);
  set_key(c.ops[1], ops_[c.ops[1]].key & ~key_channel);
  if (opl3_mode_ && c.type == four_op_first) {
    const Channel& p = chans_[c.pair];
    set_key(p.ops[0], ops_[p.ops[0]].key & ~key_channel);
    set_key(p.ops[1], ops_[p.ops[1]].key & ~key_channel);
  }
}

// How many times each operator is heard on each output, and in which part;
// a muted part's operators are heard on neither.
void Core::update_mix_weights() {
  for (int i = 0; i < kSignals; ++i) {
    weight_a_[i] = weight_b_[i] = part_weight_a_[i] = part_weight_b_[i] = 0;
    part_of_[i] = -1;
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    const Channel& c = chans_[ch];
    for (uint8_t t : c.terms) {
      if (t == kZero) continue;
      const int part = part_of_term(ch, t);
      part_of_[t] = static_cast<int8_t>(part);
      if (c.out_a) ++part_weight_a_[t];
      if (c.out_b) ++part_weight_b_[t];
      if (muted_ & (1u << part)) continue;
      if (c.out_a) ++weight_a_[t];
      if (c.out_b) ++weight_b_[t];
    }
  }
  apply_weights();
}

// The part an operator summed into channel ch's output belongs to.
int Core::part_of_term(int ch, uint8_t op) const {
  const Channel& c = chans_[ch];
  if (c.type == drum) {
    if (ch == chip::kRhythmChannel) return bass_drum;
    if (ch == chip::kRhythmChannel + 1) return op == c.ops[0] ? hi_hat : snare;
    return op == c.ops[0] ? tom_tom : cymbal;
  }
  return (c.alg & 0x04) ? c.pair : ch;  // a four-operator voice sounds on its second channel
}

void Core::set_muted(uint32_t parts) {
  if (parts == muted_) return;
  muted_ = parts;
  update_mix_weights();
}

// The lanes heard in some part, with their weights on this frame's and the
// last frame's output as apply_weights gives them, before muting.
void Core::update_taps() {
  tap_count_ = 0;
  for (int i = 0; i < kOperators; ++i) {
    const int l = lane_of_[i];
    if (l == kNoLane || part_of_[i] < 0) continue;
    Tap& t = taps_[tap_count_++];
    t.lane = static_cast<uint8_t>(l);
    t.part = static_cast<uint8_t>(part_of_[i]);
    const int16_t a = part_weight_a_[i], b = part_weight_b_[i];
    t.a_now = i < kLateOnA ? a : 0;
    t.a_last = i < kLateOnA ? 0 : a;
    t.b_now = i < kLateOnB ? b : 0;
    t.b_last = i < kLateOnB ? 0 : b;
  }
}

// Each part's sound of the frame just made, summed as the mix is summed.
void Core::tap_frame(int16_t* parts) {
  const int32_t* now = lanes_.out[now_];
  const int32_t* last = lanes_.out[now_ == 0 ? 2 : now_ - 1];
  int32_t a[kParts] = {}, b[kParts] = {};
  for (int k = 0; k < tap_count_; ++k) {
    const Tap& t = taps_[k];
    a[t.part] += now[t.lane] * t.a_now + last[t.lane] * t.a_last;
    b[t.part] += now[t.lane] * t.b_now + last[t.lane] * t.b_last;
  }
  for (int p = 0; p < kParts; ++p) {
    parts[2 * p] = clip(a[p]);
    parts[2 * p + 1] = clip(part_b_[p]);
    part_b_[p] = b[p];
  }
}

// ---------------------------------------------------------------------------
// The per-frame lanes

// The AVX2 path takes a group's whole vectors of operators; up to
// kVectorRest left over are cheaper one at a time than in a vector of their
// own, more take one more vector (its padding lanes are quiet and unheard).
// The drums are always one at a time: their phases are made lane by lane,
// and a vector would load what was just stored in pieces, which waits.
namespace {
constexpr int kVectorRest = 4;
}
int Core::vector_split(const Group& g) {
  const int whole = g.begin + (g.live - g.begin) / kVector * kVector;
  return g.live - whole > kVectorRest ? whole + kVector : whole;
}

// Puts the running operators into lane groups by modulation depth, so that
// each group is the same arithmetic on independent operators. The operators
// are taken as modulation chains (a carrier after its modulator; route()
// gives an operator at most one operator it modulates), longest first, and
// chain k holds place k of every group it reaches: a modulated lane's input
// is the lane one group earlier at the same place, an aligned load. In rhythm
// mode the hi-hat, snare and cymbal (whose phases are made from other
// operators' phase bits) go last, in a group of their own. Phases and the
// outputs of the last frames move with their operators.
void Core::relayout() {
  layout_dirty_ = false;
  uint32_t phase[kOperators];
  int32_t out[3][kOperators];
  for (int i = 0; i < kOperators; ++i) {
    const int l = lane_of_[i];
    phase[i] = l == kNoLane ? 0 : lanes_.phase[l];
    for (int k = 0; k < 3; ++k) out[k][i] = l == kNoLane ? 0 : lanes_.out[k][l];
  }
  lanes_ = Lanes{};
  for (int i = 0; i < kLanes; ++i) {
    lanes_.atten8[i] = 0x1FF << 3;
    lanes_.invert_match[i] = 1;  // padding: never inverted
  }
  for (auto& l : lane_of_) l = kNoLane;

  const int running = bank1_quiet_ ? 18 : kOperators;
  const bool rhythm = rhythm_ & chip::kRhythmOn;
  auto is_drum_phase = [&](int i) { return rhythm && (i == kHiHatOp || i == kSnareOp || i == kCymbalOp); };
  // The chains: their first operators, and each operator's carrier.
  int modulates[kOperators];
  int length[kOperators];
  int chains[kOperators];
  int count = 0;
  for (int i = 0; i < running; ++i) modulates[i] = -1;
  for (int i = 0; i < running; ++i) {
    const uint8_t s = ops_[i].mod_src;
    if (s == kOwnFeedback || s == kZero) {
      if (!is_drum_phase(i)) chains[count++] = i;
    } else {
      modulates[s] = i;  // a modulator comes before its carrier
    }
  }
  // Of a chain, the last operator is the one heard (a modulator never is):
  // how late it reaches the outputs.
  auto lateness = [](int i) { return i < kLateOnA ? 0 : i < kLateOnB ? 1 : 2; };
  int late[kOperators];
  for (int c = 0; c < count; ++c) {
    length[c] = 0;
    for (int i = chains[c]; i >= 0; i = modulates[i]) {
      ++length[c];
      late[c] = lateness(i);
    }
  }
  // Longest first; among equals, the heard on time before the late; then in
  // operator order. So each group's heard operators come in runs by lateness.
  int order[kOperators];
  for (int c = 0; c < count; ++c) order[c] = c;
  std::stable_sort(order, order + count,
                   [&](int a, int b) { return length[a] != length[b] ? length[a] > length[b] : late[a] < late[b]; });
  depths_ = count ? length[order[0]] : 1;
  auto empty = [](int lane) { return Group{lane, lane, lane, lane, lane, lane, lane}; };
  int lane = 0;
  for (int d = 0; d < depths_; ++d) {
    Group& g = groups_[d];
    g.begin = lane;
    int modulating = 0, by_lateness[3] = {};
    for (int k = 0; k < count; ++k) {
      int i = chains[order[k]];
      for (int step = 0; step < d && i >= 0; ++step) i = modulates[i];
      if (i < 0) break;  // the chains from here on are shorter
      if (length[order[k]] > d + 1)
        ++modulating;
      else
        ++by_lateness[late[order[k]]];
      lane_of_[i] = static_cast<int8_t>(lane++);
    }
    g.heard = g.begin + modulating;
    g.a_late = g.heard + by_lateness[0];
    g.b_late = g.a_late + by_lateness[1];
    g.live = lane;
    lane = (lane + group_align() - 1) / group_align() * group_align();
    g.end = lane;
    g.split = vector_split(g);
  }
  for (int d = depths_; d < 4; ++d) groups_[d] = empty(lane);
  drums_ = empty(lane);
  if (rhythm) {
    static_assert(kHiHatOp < kLateOnA && kSnareOp >= kLateOnA && kCymbalOp >= kLateOnA && kCymbalOp < kLateOnB);
    lane_of_[kHiHatOp] = static_cast<int8_t>(lane++);
    drums_.a_late = lane;
    lane_of_[kSnareOp] = static_cast<int8_t>(lane++);
    lane_of_[kCymbalOp] = static_cast<int8_t>(lane++);
    drums_.live = drums_.b_late = lane;
    drums_.end = drums_.begin + group_align();
    drums_.split = drums_.begin;
  }
  for (int i = 0; i < kOperators; ++i) {
    const int l = lane_of_[i];
    if (l == kNoLane) continue;
    lanes_.phase[l] = phase[i];
    for (int k = 0; k < 3; ++k) lanes_.out[k][l] = out[k][i];
    sync_lane(i);
  }
  apply_weights();
}

// An operator's register-side state into its lane. Its envelope is looked at
// on the next frame, which finds out again what it waits for.
void Core::sync_lane(int i) {
  mark_unsteady(i);
  const int l = lane_of_[i];
  if (l == kNoLane) return;
  const Operator& op = ops_[i];
  const Channel& c = chans_[op.channel];
  lanes_.step[l] = static_cast<int32_t>(op.vib ? vibrato_step(op) : op.step);
  lanes_.wave[l] = op.wave * 1024;
  lanes_.atten8[l] = attenuation8(op.level + op.base_atten, tremolo_ & op.am);
  const bool feedback = op.mod_src == kOwnFeedback && c.fb;
  lanes_.fb_mul[l] = feedback ? 1 << c.fb : 0;  // (x << FB) >> 9 is x >> (9 - FB)
  lanes_.fb_shift[l] = feedback ? 9 - c.fb : 0;
  lanes_.fb_mask[l] = feedback ? -1 : 0;
  lanes_.invert_mask[l] = kInvertMask[op.wave];
  lanes_.invert_match[l] = kInvertMatch[op.wave];
  lanes_.wave_shift[l] = kWaveShift[op.wave];
  lanes_.mirror_bit[l] = kMirrorBit[op.wave] >> kWaveShift[op.wave];  // tested on p, beside the shift
  lanes_.mirror_xor[l] = kMirrorXor[op.wave];
  lanes_.silent_mask[l] = kSilentMask[op.wave];
  lanes_.linear[l] = kLinear[op.wave];
  lanes_.linear_and[l] = kLinearAnd[op.wave];
}

// Output A is mixed after operator 14, B after operator 32: later operators
// reach them with the last frame's output (kLateOnA, kLateOnB).
void Core::apply_weights() {
  for (int i = 0; i < kOperators; ++i) {
    const int l = lane_of_[i];
    if (l == kNoLane) continue;
    const int a_now = i < kLateOnA ? weight_a_[i] : 0, a_last = weight_a_[i] - a_now;
    const int b_now = i < kLateOnB ? weight_b_[i] : 0, b_last = weight_b_[i] - b_now;
    lanes_.wa[l] = weights(a_now, a_last);
    lanes_.wb[l] = weights(b_now, b_last);
    lanes_.w[l] = both_outputs(weight_a_[i], weight_b_[i]);
    lanes_.w_now[l] = both_outputs(a_now, b_now);
    lanes_.w_last[l] = both_outputs(a_last, b_last);
  }
  for (Group& g : groups_) {
    g.by_lane = false;
    for (int l = g.begin; l < g.heard; ++l) g.by_lane |= lanes_.w[l] != 0;
  }
  update_taps();
}

void Core::unwatch(int i) {
  Operator& op = ops_[i];
  if (op.watch < 0) return;
  at_rate_[op.watch] &= ~bit(i);
  if (!at_rate_[op.watch]) rates_in_use_ &= ~bit(op.watch);
  op.watch = -1;
}

void Core::mark_unsteady(int i) {
  unwatch(i);
  unsteady_ |= bit(i);
}

// After an envelope step: does the operator's envelope stay as it is on every
// frame where its rate does not step (steady)? Then it waits for its rate, or
// for nothing if even a step would not move it; otherwise it is looked at
// every frame.
void Core::classify(int i) {
  Operator& op = ops_[i];
  const unsigned level = op.level;
  bool steady, frozen;
  unsigned index;
  if ((op.key && op.stage == release) || (!op.key && op.stage != release)) {
    steady = frozen = false;  // a key-on or key-off to take
    index = kRateNone;
  } else if (op.stage == attack) {
    index = op.rate[attack];
    steady = level != 0;
    frozen = (index >> 2) == kRateInstant || index == kRateNone;
  } else {
    index = op.rate[op.stage];
    const bool off = (level & 0x1F8) == 0x1F8;
    steady = (!off || level == 0x1FF) && !(op.stage == decay && (level >> 4) == op.sl);
    frozen = off || index == kRateNone;
  }
  unwatch(i);
  if (!steady) {
    unsteady_ |= bit(i);
  } else if (!frozen) {
    op.watch = static_cast<int8_t>(index);
    at_rate_[index] |= bit(i);
    rates_in_use_ |= bit(index);
  }
}

// ---------------------------------------------------------------------------
// Per frame

// One envelope step of operator i, after its output for the frame is made.
// The attenuation heard this frame is the one before the step. A key-on seen
// in the release stage restarts the envelope (and the phase) in the attack
// stage; the fastest attack rates jump straight to full level.
void Core::envelope(int i) {
  Operator& op = ops_[i];
  const unsigned old = op.level;
  const bool reset = op.key && op.stage == release;
  const unsigned index = op.rate[reset ? attack : op.stage];
  const unsigned shift = (&tables().shift[0][0][0][0])[env_row_ * (kRateNone + 1) + index];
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
  const int l = lane_of_[i];
  if (l != kNoLane) {
    if (reset) lanes_.phase[l] = static_cast<uint32_t>(lanes_.step[l]);  // the phase restarts from 0 this frame
    lanes_.atten8[l] = attenuation8(op.level + op.base_atten, tremolo_ & op.am);
  }
  classify(i);
}

namespace {

// Where a group's phase input comes from: the operator's own feedback (or
// nothing: none, where a lane is known to have no feedback), another
// operator's output of this frame, or the drum phases.
enum class Input { feedback, modulated, drums, none };

// Running sums of the two outputs over the lanes of a frame, as A + B * 2^32.
struct Sums {
  int64_t ab = 0;
  int32_t a() const { return static_cast<int32_t>(static_cast<uint32_t>(ab)); }
  int32_t b() const { return static_cast<int32_t>((ab - a()) >> 32); }
};

// The sums of the lanes taken one at a time, by how late their operators
// reach the outputs (Group): the heard on time, the late on A, the late on
// both. What the late ones give is carried into the next frame's outputs.
struct Shares {
  Sums on_time, late_a, late_ab;
};

}  // namespace

struct Carry {
  int32_t a = 0, b = 0;
  // This frame's outputs from its shares; the late shares go into the carry.
  void take(const Shares& s, int32_t& a_out, int32_t& b_out) {
    a_out = s.on_time.a() + a;
    b_out = s.on_time.b() + s.late_a.b() + b;
    a = s.late_a.a() + s.late_ab.a();
    b = s.late_ab.b();
  }
};

namespace {

// How a lane's output is mixed: not at all (a modulator), into the sum of
// its lateness (Shares), or by its own weights on this frame's output and on
// the last frame's.
enum class Mix { none, into_sum, by_lane };

// The vector path's lanes left over after its vectors, one at a time, in a
// frame: makes each lane's output into `now`, advances its phase and adds the
// output's share of both outputs to the sum, by its own weights. A modulated
// lane's input is the output of lane l - `back`. Quiet operators skip the
// output stage: their output is only the waveform's sign.
template <Input kInput, typename L>
[[gnu::always_inline]] inline void run_lanes(const CoreTables& t, L& lanes, int32_t* now, const int32_t* last,
                                             const int32_t* before, int begin, int end, int back, Sums& sum) {
  for (int l = begin; l < end; ++l) {
    int32_t phase;
    if constexpr (kInput == Input::feedback) {
      phase = static_cast<int32_t>(lanes.phase[l] >> 9) + (((last[l] + before[l]) * lanes.fb_mul[l]) >> 9);
    } else if constexpr (kInput == Input::modulated) {
      phase = static_cast<int32_t>(lanes.phase[l] >> 9) + now[l - back];
    } else {
      phase = lanes.drum_phase[l];
    }
    const int32_t out = lanes.atten8[l] >= kQuietAtten8
                            ? -static_cast<int32_t>((phase & lanes.invert_mask[l]) == lanes.invert_match[l])
                            : operator_output(t, lanes.wave[l], phase, lanes.atten8[l]);
    lanes.phase[l] += static_cast<uint32_t>(lanes.step[l]);
    now[l] = out;
    sum.ab += out * lanes.w_now[l] + last[l] * lanes.w_last[l];
  }
}

// What the last frame's late lanes of group g give this frame.
template <typename L, typename G>
void carry_in(const L& lanes, const G& g, const int32_t* last, Carry& c) {
  if (g.by_lane) return;
  Sums late_a, late_ab;
  for (int l = g.a_late; l < g.b_late; ++l) late_a.ab += last[l] * lanes.w[l];
  for (int l = g.b_late; l < g.live; ++l) late_ab.ab += last[l] * lanes.w[l];
  c.a += late_a.a() + late_ab.a();
  c.b += late_ab.b();
}

#if VOZ_CHIP_AVX2
// The same, eight lanes at a time (AVX2), each lane's shares of this frame's
// and the last frame's output together; the sums stay in vectors until the
// frame's end (vector_sums). Eight quiet lanes take no table lookups.
#define VOZ_LOAD(p) _mm256_load_si256(reinterpret_cast<const __m256i*>(p))
template <Input kInput, typename L>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void run_lanes_avx2(const CoreTables& t, L& lanes,
                                                                                  int32_t* now, const int32_t* last,
                                                                                  const int32_t* before, int begin,
                                                                                  int end, int back, __m256i& sum_a,
                                                                                  __m256i& sum_b) {
  const __m256i phase_mask = _mm256_set1_epi32(0x3FF);
  const __m256i loud = _mm256_set1_epi32(kQuietAtten8 - 1);
  const __m256i shift_mask = _mm256_set1_epi32(0x1F);
  constexpr int kInvertedBit = 13;
  static_assert(CoreTables::kInverted == 1 << kInvertedBit);
  const int* wave_table = &t.wave[0][0];
  for (int l = begin; l < end; l += 8) {
    const __m256i ph = VOZ_LOAD(reinterpret_cast<const int32_t*>(lanes.phase) + l);
    const __m256i prev = VOZ_LOAD(last + l);
    __m256i phase;
    if constexpr (kInput == Input::feedback) {
      phase = _mm256_add_epi32(_mm256_srli_epi32(ph, 9),
                               _mm256_and_si256(_mm256_srav_epi32(_mm256_add_epi32(prev, VOZ_LOAD(before + l)),
                                                                  VOZ_LOAD(lanes.fb_shift + l)),
                                                VOZ_LOAD(lanes.fb_mask + l)));
    } else if constexpr (kInput == Input::modulated) {
      phase = _mm256_add_epi32(_mm256_srli_epi32(ph, 9), VOZ_LOAD(now + l - back));
    } else {
      phase = VOZ_LOAD(lanes.drum_phase + l);
    }
    const __m256i atten8 = VOZ_LOAD(lanes.atten8 + l);
    const __m256i audible = _mm256_cmpgt_epi32(loud, atten8);
    __m256i out;
    if (_mm256_testz_si256(audible, audible)) {
      out = _mm256_cmpeq_epi32(_mm256_and_si256(phase, VOZ_LOAD(lanes.invert_mask + l)),
                               VOZ_LOAD(lanes.invert_match + l));
    } else {
      const __m256i p = _mm256_add_epi32(_mm256_and_si256(phase, phase_mask), VOZ_LOAD(lanes.wave + l));
      const __m256i level = _mm256_add_epi32(_mm256_i32gather_epi32(wave_table, p, 4), atten8);
      // The output stage: the fraction as the product of its three factors
      // (each permute takes its index's low three bits), doubled, shifted
      // right by the level's integer part, inverted from kInverted on.
      const __m256 f0 = _mm256_permutevar8x32_ps(_mm256_load_ps(t.fraction_factor[0]), level);
      const __m256 f1 = _mm256_permutevar8x32_ps(_mm256_load_ps(t.fraction_factor[1]), _mm256_srli_epi32(level, 3));
      const __m256 f2 = _mm256_permutevar8x32_ps(_mm256_load_ps(t.fraction_factor[2]), _mm256_srli_epi32(level, 6));
      const __m256i fraction = _mm256_slli_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_mul_ps(f0, f1), f2)), 1);
      out = _mm256_srlv_epi32(fraction, _mm256_and_si256(_mm256_srli_epi32(level, 8), shift_mask));
      out = _mm256_xor_si256(out, _mm256_srai_epi32(_mm256_slli_epi32(level, 31 - kInvertedBit), 31));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(now + l), out);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.phase + l), _mm256_add_epi32(ph, VOZ_LOAD(lanes.step + l)));
    // This frame's and the last frame's output as 16-bit pairs, against their two weights.
    const __m256i pair = _mm256_blend_epi16(out, _mm256_slli_epi32(prev, 16), 0xAA);
    sum_a = _mm256_add_epi32(sum_a, _mm256_madd_epi16(pair, VOZ_LOAD(lanes.wa + l)));
    sum_b = _mm256_add_epi32(sum_b, _mm256_madd_epi16(pair, VOZ_LOAD(lanes.wb + l)));
  }
}
#undef VOZ_LOAD

// A frame's sums of output A and B, halved into one vector: A's in the low
// four lanes, B's in the high.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m256i halved_sums_avx2(__m256i sum_a, __m256i sum_b) {
  return _mm256_add_epi32(_mm256_permute2x128_si256(sum_a, sum_b, 0x20),
                          _mm256_permute2x128_si256(sum_a, sum_b, 0x31));
}

// The halved sums of sixteen frames added up across their lanes: output A
// of frame k into totals[0][k], B into totals[1][k] (as sums_of_16).
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void sums_of_16_avx2(const int32_t (&halves)[16][8],
                                                                                  int32_t (&totals)[2][16]) {
  __m256i pairs[8];
  for (int k = 0; k < 8; ++k) {
    // Frames 2k and 2k+1, by 128-bit half: k0 k1 k0 k1
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves[2 * k]));
    const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves[2 * k + 1]));
    pairs[k] = _mm256_add_epi32(_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y));
  }
  for (int k = 0; k < 4; ++k) {
    // Frames 4k..4k+3: A's four sums in the low half, B's in the high
    const __m256i quad = _mm256_add_epi32(_mm256_unpacklo_epi64(pairs[2 * k], pairs[2 * k + 1]),
                                          _mm256_unpackhi_epi64(pairs[2 * k], pairs[2 * k + 1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(totals[0] + 4 * k), _mm256_castsi256_si128(quad));
    _mm_store_si128(reinterpret_cast<__m128i*>(totals[1] + 4 * k), _mm256_extracti128_si256(quad, 1));
  }
}

// Group g: the vectors [begin, split), then the lanes left over one at a time.
template <Input kInput, typename L, typename G>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void run_group_avx2(const CoreTables& t, L& lanes,
                                                                                  const G& g, int32_t* now,
                                                                                  const int32_t* last,
                                                                                  const int32_t* before, int back,
                                                                                  __m256i& sum_a, __m256i& sum_b,
                                                                                  Sums& sums) {
  run_lanes_avx2<kInput>(t, lanes, now, last, before, g.begin, g.split, back, sum_a, sum_b);
  run_lanes<kInput>(t, lanes, now, last, before, g.split, g.live, back, sums);
}

// The AVX-512 path: sixteen lanes at a time, the padding lanes of a group's
// last vector too (their weights are 0: they are not heard). Whole vectors
// are stored where the next frame loads them, so that the loads take the
// stored values straight from the stores. Its two table lookups are register permutes:
// the quarter log-sine and the output stage's fractions, 256 16-bit entries
// each, sit in eight registers apiece (64 entries a pair), and the entry
// of each lane's index is taken from all four pairs and chosen by the
// index's bits 6 and 7. The waveforms are arithmetic around the log-sine
// (kWaveShift and after), the output stage its fraction shifted right by
// the level's integer part, inverted where the waveform's sign says.
#define VOZ_AVX512 "avx2,avx512f,avx512bw,avx512dq,avx512vl"
// GCC 12's AVX-512 intrinsics leave a vector undefined on purpose before
// filling it (_mm512_undefined_epi32), which its own warning takes for a bug.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct Tables512 {
  __m512i logsin[8], fraction[8];
  __attribute__((target(VOZ_AVX512))) explicit Tables512(const CoreTables& t) {
    for (int k = 0; k < 8; ++k) {
      logsin[k] = _mm512_load_si512(t.logsin + 32 * k);
      fraction[k] = _mm512_load_si512(t.fraction + 32 * k);
    }
  }
};

// table[index & 0xFF] in each 32-bit lane (the index in its low 16 bits).
[[gnu::always_inline]] inline __attribute__((target(VOZ_AVX512))) __m512i lookup256(const __m512i* table,
                                                                                   __m512i index) {
  constexpr __mmask32 kLowWords = 0x55555555;  // the high halves of the lanes stay 0
  const __m512i r0 = _mm512_maskz_permutex2var_epi16(kLowWords, table[0], index, table[1]);
  const __m512i r1 = _mm512_maskz_permutex2var_epi16(kLowWords, table[2], index, table[3]);
  const __m512i r2 = _mm512_maskz_permutex2var_epi16(kLowWords, table[4], index, table[5]);
  const __m512i r3 = _mm512_maskz_permutex2var_epi16(kLowWords, table[6], index, table[7]);
  const __mmask16 b6 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(0x40));
  const __mmask16 b7 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(0x80));
  return _mm512_mask_blend_epi32(b7, _mm512_mask_blend_epi32(b6, r0, r1), _mm512_mask_blend_epi32(b6, r2, r3));
}

template <Input kInput, typename L>
[[gnu::always_inline]] inline __attribute__((target(VOZ_AVX512))) void run_lanes_avx512(
    const Tables512& tab, L& lanes, int32_t* now, const int32_t* last, const int32_t* before, int begin, int end,
    int back, __m512i& sum_a, __m512i& sum_b) {
  const __m512i loud = _mm512_set1_epi32(kQuietAtten8);
  for (int l = begin; l < end; l += 16) {
#define load(p) _mm512_load_si512((p) + l)
    const __m512i ph = load(reinterpret_cast<const int32_t*>(lanes.phase));
    const __m512i prev = load(last);
    __m512i phase;
    if constexpr (kInput == Input::feedback) {
      const __mmask16 feedback = _mm512_movepi32_mask(load(lanes.fb_mask));
      phase = _mm512_add_epi32(_mm512_srli_epi32(ph, 9),
                               _mm512_maskz_srav_epi32(feedback, _mm512_add_epi32(prev, load(before)),
                                                       load(lanes.fb_shift)));
    } else if constexpr (kInput == Input::modulated) {
      phase = _mm512_add_epi32(_mm512_srli_epi32(ph, 9), load(now - back));
    } else {
      phase = load(lanes.drum_phase);
    }
    const __m512i atten8 = load(lanes.atten8);
    const __mmask16 inverted =
        _mm512_cmpeq_epi32_mask(_mm512_and_si512(phase, load(lanes.invert_mask)), load(lanes.invert_match));
    __m512i out;
    if (!_mm512_cmplt_epi32_mask(atten8, loud)) {
      out = _mm512_movm_epi32(inverted);
    } else {
      const __m512i q = _mm512_sllv_epi32(phase, load(lanes.wave_shift));
      const __m512i index =
          _mm512_mask_xor_epi32(q, _mm512_test_epi32_mask(phase, load(lanes.mirror_bit)), q, load(lanes.mirror_xor));
      __m512i entry = lookup256(tab.logsin, index);
      const __mmask16 linear = _mm512_movepi32_mask(load(lanes.linear));
      if (linear)
        entry = _mm512_mask_slli_epi32(entry, linear, _mm512_and_si512(index, load(lanes.linear_and)), 3);
      // entry + atten8, or the silent entry's level where the waveform is silent
      const __mmask16 silent = _mm512_test_epi32_mask(phase, load(lanes.silent_mask));
      const __m512i level = _mm512_mask_add_epi32(_mm512_add_epi32(atten8, _mm512_set1_epi32(kSilentLog)),
                                                  static_cast<__mmask16>(~silent), entry, atten8);
      out = _mm512_srlv_epi32(lookup256(tab.fraction, level), _mm512_srli_epi32(level, 8));
      out = _mm512_mask_xor_epi32(out, inverted, out, _mm512_set1_epi32(-1));
    }
    _mm512_store_si512(now + l, out);
    _mm512_store_si512(lanes.phase + l, _mm512_add_epi32(ph, load(lanes.step)));
    const __m512i pair = _mm512_mask_blend_epi16(0xAAAAAAAA, out, _mm512_slli_epi32(prev, 16));
    sum_a = _mm512_add_epi32(sum_a, _mm512_madd_epi16(pair, load(lanes.wa)));
    sum_b = _mm512_add_epi32(sum_b, _mm512_madd_epi16(pair, load(lanes.wb)));
#undef load
  }
}

// A frame's sums of output A and B, halved into one vector: A's in the low
// eight lanes, B's in the high.
[[gnu::always_inline]] inline __attribute__((target(VOZ_AVX512))) __m512i halved_sums(__m512i sum_a, __m512i sum_b) {
  return _mm512_add_epi32(_mm512_shuffle_i64x2(sum_a, sum_b, 0x44), _mm512_shuffle_i64x2(sum_a, sum_b, 0xEE));
}

// The halved sums of sixteen frames added up across their lanes: output A
// of frame k into totals[0][k], B into totals[1][k]. Each step adds pairs
// of lanes of two frames' vectors, so that the sixteen frames end in two.
[[gnu::always_inline]] inline __attribute__((target(VOZ_AVX512))) void sums_of_16(const int32_t (&halves)[16][16],
                                                                                 int32_t (&totals)[2][16]) {
  __m512i pairs[8], quads[4];
  for (int k = 0; k < 8; ++k) {
    // Frames 2k and 2k+1, by 128-bit quarter: k0 k1 k0 k1 (lanes 0+2, 0+2, 1+3, 1+3)
    const __m512i x = _mm512_load_si512(halves[2 * k]), y = _mm512_load_si512(halves[2 * k + 1]);
    pairs[k] = _mm512_add_epi32(_mm512_unpacklo_epi32(x, y), _mm512_unpackhi_epi32(x, y));
  }
  for (int k = 0; k < 4; ++k) {
    // Frames 4k..4k+3, by quarter: one sum of the quarter each
    quads[k] = _mm512_add_epi32(_mm512_unpacklo_epi64(pairs[2 * k], pairs[2 * k + 1]),
                                _mm512_unpackhi_epi64(pairs[2 * k], pairs[2 * k + 1]));
  }
  // Quarters 0 and 1 are A's halves, 2 and 3 B's: [A 4k.., B 4k.., A 4k+4.., B 4k+4..]
  const __m512i f0 = _mm512_add_epi32(_mm512_shuffle_i64x2(quads[0], quads[1], 0x88),
                                      _mm512_shuffle_i64x2(quads[0], quads[1], 0xDD));
  const __m512i f1 = _mm512_add_epi32(_mm512_shuffle_i64x2(quads[2], quads[3], 0x88),
                                      _mm512_shuffle_i64x2(quads[2], quads[3], 0xDD));
  // Into A of frames 0-15, then B
  const __m512i order = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  _mm512_store_si512(totals[0], _mm512_permutex2var_epi32(f0, order, f1));
  _mm512_store_si512(totals[1], _mm512_permutex2var_epi32(f0, _mm512_add_epi32(order, _mm512_set1_epi32(4)), f1));
}
#pragma GCC diagnostic pop
#endif  // VOZ_CHIP_AVX2

}  // namespace

namespace {
// Bits 2, 3, 7 of the hi-hat's phase and 3, 5 of the cymbal's make the metallic sound.
inline unsigned drum_metal(unsigned hh, unsigned tc) {
  return (((hh >> 2) ^ (hh >> 7)) | ((hh >> 3) ^ (tc >> 5)) | ((tc >> 3) ^ (tc >> 5))) & 1;
}
}  // namespace

// The hi-hat, snare and cymbal of rhythm mode: their phases are made from the
// hi-hat's and cymbal's phase bits (the cymbal's of the last frame for the
// hi-hat, which runs first) and the noise register. The register is clocked
// once per operator: the hi-hat sees it after 13 clocks of the frame, the
// snare after 16, which is the bit that many places up in the register.
[[gnu::always_inline]] inline void Core::drum_phases(const CoreTables& t) {
  auto metal = drum_metal;
  const int hh = drums_.begin, sd = hh + 1, tc = hh + 2;  // relayout() puts them so
  hh_phase_ = (lanes_.phase[hh] >> 9) & 0x3FF;
  const unsigned x = metal(hh_phase_, tc_phase_);
  lanes_.drum_phase[hh] = static_cast<int32_t>((x << 9) | ((x ^ ((noise_ >> 13) & 1)) ? 0xD0 : 0x34));
  const unsigned b8 = (hh_phase_ >> 8) & 1;
  lanes_.drum_phase[sd] = static_cast<int32_t>((b8 << 9) | ((b8 ^ ((noise_ >> 16) & 1)) << 8));
  tc_phase_ = (lanes_.phase[tc] >> 9) & 0x3FF;
  lanes_.drum_phase[tc] = static_cast<int32_t>((metal(hh_phase_, tc_phase_) << 9) | 0x80);
  // 36 clocks
  noise_ = t.noise_frame[0][noise_ & 0xFF] ^ t.noise_frame[1][(noise_ >> 8) & 0xFF] ^ t.noise_frame[2][noise_ >> 16];
}

// The clocks after a frame: tremolo and vibrato positions, and the envelope
// counter, which gives the next frame's step sizes.
[[gnu::always_inline]] inline void Core::end_of_frame(const CoreTables& t) {
  if ((lfo_clock_ & 0x3F) == 0x3F || tremolo_dirty_) {
    tremolo_dirty_ = false;
    if ((lfo_clock_ & 0x3F) == 0x3F) {
      tremolo_pos_ = static_cast<uint8_t>(tremolo_pos_ == 209 ? 0 : tremolo_pos_ + 1);
      if ((lfo_clock_ & 0x3FF) == 0x3FF) {
        vibrato_pos_ = (vibrato_pos_ + 1) & 7;
        for (uint64_t m = vibrato_ops_; m; m &= m - 1) {
          const int i = __builtin_ctzll(m);
          if (lane_of_[i] != kNoLane) lanes_.step[lane_of_[i]] = static_cast<int32_t>(vibrato_step(ops_[i]));
        }
      }
    }
    const uint8_t tremolo =
        static_cast<uint8_t>((tremolo_pos_ < 105 ? tremolo_pos_ : 210 - tremolo_pos_) >> tremolo_shift_);
    if (tremolo != tremolo_) {
      tremolo_ = tremolo;
      for (uint64_t m = tremolo_ops_; m; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        if (lane_of_[i] != kNoLane)
          lanes_.atten8[lane_of_[i]] = attenuation8(ops_[i].level + ops_[i].base_atten, tremolo_);
      }
    }
  }
  ++lfo_clock_;
  clock_envelope(t);
}

// The envelope counter after a frame, which gives the next frame's step sizes.
[[gnu::always_inline]] inline void Core::clock_envelope(const CoreTables& t) {
  // On the envelope generator's active frames the rate boost and the low
  // counter bits are latched from the counter, which then advances.
  if (env_odd_) {
    const int low = env_clock_ ? __builtin_ctzll(env_clock_) : 13;
    env_state_ = static_cast<uint8_t>((low > 12 ? 0 : low + 1) * 4 + (env_clock_ & 3));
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
  env_row_ = static_cast<uint8_t>(env_odd_ * 14 * 4 + env_state_);
  stepping_rates_ = (&t.stepping[0][0][0])[env_row_];
}

namespace {
// The output buffers of this frame, the last and the one before, as a run of
// frames goes: each frame's buffer is the one of two frames before it.
struct Frames {
  int32_t* now;
  int32_t* last;
  int32_t* before;
  template <size_t kLanes>
  Frames(int32_t (&out)[3][kLanes], int current)
      : now(out[current]), last(out[current == 0 ? 2 : current - 1]), before(out[current == 2 ? 0 : current + 1]) {}
  void next() {
    int32_t* oldest = before;
    before = last;
    last = now;
    now = oldest;
  }
};
}  // namespace

// After a frame: envelopes (the operators whose rate steps this frame, and
// the unsteady ones), then the clocks.
[[gnu::always_inline]] inline void Core::step_envelopes(const CoreTables& t) {
  uint64_t look = unsteady_;
  for (uint64_t r = stepping_rates_ & rates_in_use_; r; r &= r - 1) look |= at_rate_[__builtin_ctzll(r)];
  if (look) {
    unsteady_ = 0;
    for (; look; look &= look - 1) envelope(__builtin_ctzll(look));
  }
  end_of_frame(t);
}

// What the last frame's late lanes give the first frame of a run.
Carry Core::carry_from_last() const {
  const int32_t* last = lanes_.out[now_];
  Carry c;
  for (int d = 0; d < depths_; ++d) carry_in(lanes_, groups_[d], last, c);
  carry_in(lanes_, drums_, last, c);
  return c;
}

namespace {

// One lane over a block of frames: its outputs into out[f * kStride], its
// phase advanced, each output's share of both outputs added to its frame's
// sum (Mix). A modulated lane's input is in[f * kStride] (its modulator's
// outputs), a drum's in[f], its phases.
template <Input kInput, Mix kMix, bool kQuiet, int kStride, typename L>
void lane_block(const CoreTables& t, L& lanes, int l, int32_t* out, const int32_t* in, int n, int64_t* sums) {
  uint32_t phase = lanes.phase[l];
  const uint32_t step = static_cast<uint32_t>(lanes.step[l]);
  const int32_t fb_mul = lanes.fb_mul[l], invert_mask = lanes.invert_mask[l], invert_match = lanes.invert_match[l];
  const int32_t* wave = &t.wave[0][0] + lanes.wave[l];
  const int32_t* exp = t.exp + lanes.atten8[l];
  const int64_t w = lanes.w[l], w_now = lanes.w_now[l], w_last = lanes.w_last[l];
  int32_t last = out[-kStride], before = out[-2 * kStride];
#pragma GCC unroll 4
  for (int f = 0; f < n; ++f) {
    int32_t p;
    if constexpr (kInput == Input::feedback) {
      p = static_cast<int32_t>(phase >> 9) + (((last + before) * fb_mul) >> 9);
    } else if constexpr (kInput == Input::modulated) {
      p = static_cast<int32_t>(phase >> 9) + in[f * kStride];
    } else if constexpr (kInput == Input::none) {
      p = static_cast<int32_t>(phase >> 9);
    } else {
      p = in[f];
    }
    int32_t o;
    if constexpr (kQuiet)
      o = -static_cast<int32_t>((p & invert_mask) == invert_match);
    else
      o = exp[wave[p & 0x3FF]];
    phase += step;
    out[f * kStride] = o;
    if constexpr (kMix == Mix::into_sum) sums[f] += o * w;
    if constexpr (kMix == Mix::by_lane) sums[f] += o * w_now + last * w_last;
    before = last;
    last = o;
  }
  lanes.phase[l] = phase;
}

// The shares of a lane whose outputs over the block are made.
template <Mix kMix, int kStride, typename L>
void mix_block(const L& lanes, int l, const int32_t* out, int n, int64_t* sums) {
  const int64_t w = lanes.w[l], w_now = lanes.w_now[l], w_last = lanes.w_last[l];
#pragma GCC unroll 4
  for (int f = 0; f < n; ++f) {
    if constexpr (kMix == Mix::into_sum) sums[f] += out[f * kStride] * w;
    if constexpr (kMix == Mix::by_lane) sums[f] += out[f * kStride] * w_now + out[(f - 1) * kStride] * w_last;
  }
}

template <Input kInput, Mix kMix, int kStride, typename L>
void lane_block(const CoreTables& t, L& lanes, int l, int32_t* out, const int32_t* in, int n, int64_t* sums) {
  if (lanes.atten8[l] >= kQuietAtten8)
    lane_block<kInput, kMix, true, kStride>(t, lanes, l, out, in, n, sums);
  else
    lane_block<kInput, kMix, false, kStride>(t, lanes, l, out, in, n, sums);
}

}  // namespace

// How many of the next `limit` frames make one block: up to the first whose
// end has envelope or LFO work to do (`event`). The frames before it only
// clock the envelope counter, which is done here.
size_t Core::block_frames(const CoreTables& t, size_t limit, bool& event) {
  for (size_t n = 1; n <= limit; ++n) {
    if (unsteady_ || (stepping_rates_ & rates_in_use_) || (lfo_clock_ & 0x3F) == 0x3F || tremolo_dirty_) {
      event = true;
      return n;
    }
    if (n == limit) break;
    ++lfo_clock_;
    clock_envelope(t);
  }
  ++lfo_clock_;
  clock_envelope(t);
  event = false;
  return limit;
}

// The lanes of group g over the block, one lane after the other, each into
// the sums of its lateness.
template <auto kInput>
void Core::group_block(const CoreTables& t, const Group& g, int back, const int32_t* drum_in, int n) {
  Block& b = block_;
  for (int l = g.begin; l < g.live; ++l) {
    int32_t* out = &b.out[2][l];
    if constexpr (kInput == Input::drums) {
      const int32_t* in = drum_in + (l - g.begin) * kBlock;
      lane_block<kInput, Mix::into_sum, kLanes>(t, lanes_, l, out, in, n,
                                                l < g.a_late ? b.on_time : l < g.b_late ? b.late_a : b.late_ab);
      continue;
    }
    const int32_t* in = &b.out[2][l - back];
    if (g.by_lane)
      lane_block<kInput, Mix::by_lane, kLanes>(t, lanes_, l, out, in, n, b.on_time);
    else if (l < g.heard)
      lane_block<kInput, Mix::none, kLanes>(t, lanes_, l, out, in, n, nullptr);
    else
      lane_block<kInput, Mix::into_sum, kLanes>(t, lanes_, l, out, in, n,
                                                l < g.a_late ? b.on_time : l < g.b_late ? b.late_a : b.late_ab);
  }
}

// The first group over the block. A lane with feedback waits for its own
// last output, so those go side by side, frame by frame, and are mixed after;
// the others lane by lane.
void Core::first_group_block(const CoreTables& t, int n) {
  Block& b = block_;
  const Group& g = groups_[0];
  int8_t feedback[kLanes];
  int count = 0;
  for (int l = g.begin; l < g.live; ++l) {
    if (lanes_.fb_mul[l]) feedback[count++] = static_cast<int8_t>(l);
  }
  for (int f = 0; f < n; ++f) {
    int32_t* now = b.out[f + 2];
    const int32_t *last = b.out[f + 1], *before = b.out[f];
    for (int k = 0; k < count; ++k) {
      const int l = feedback[k];
      const int32_t phase =
          static_cast<int32_t>(lanes_.phase[l] >> 9) + (((last[l] + before[l]) * lanes_.fb_mul[l]) >> 9);
      now[l] = lanes_.atten8[l] >= kQuietAtten8
                   ? -static_cast<int32_t>((phase & lanes_.invert_mask[l]) == lanes_.invert_match[l])
                   : operator_output(t, lanes_.wave[l], phase, lanes_.atten8[l]);
      lanes_.phase[l] += static_cast<uint32_t>(lanes_.step[l]);
    }
  }
  for (int l = g.begin; l < g.live; ++l) {
    int32_t* out = &b.out[2][l];
    if (g.by_lane) {
      if (lanes_.fb_mul[l])
        mix_block<Mix::by_lane, kLanes>(lanes_, l, out, n, b.on_time);
      else
        lane_block<Input::none, Mix::by_lane, kLanes>(t, lanes_, l, out, nullptr, n, b.on_time);
      continue;
    }
    if (l < g.heard) {
      if (!lanes_.fb_mul[l]) lane_block<Input::none, Mix::none, kLanes>(t, lanes_, l, out, nullptr, n, nullptr);
      continue;
    }
    int64_t* sums = l < g.a_late ? b.on_time : l < g.b_late ? b.late_a : b.late_ab;
    if (lanes_.fb_mul[l])
      mix_block<Mix::into_sum, kLanes>(lanes_, l, out, n, sums);
    else
      lane_block<Input::none, Mix::into_sum, kLanes>(t, lanes_, l, out, nullptr, n, sums);
  }
}

// The scalar path makes blocks of frames lane by lane: within a block no
// envelope and no LFO moves, so each lane keeps its settings in registers,
// and a lane's modulator has made the whole block before it.
template <bool kRhythm>
void Core::run_scalar(int16_t* stereo, size_t frames) {
  const CoreTables& t = tables();
  Carry carry = carry_from_last();
  Block& b = block_;
  const int lanes_end = kRhythm ? drums_.live : groups_[depths_ - 1].live;
  while (frames) {
    bool event;
    const int n = static_cast<int>(block_frames(t, std::min<size_t>(frames, kBlock), event));
    // The last two frames' outputs before the block
    std::memcpy(b.out[0], lanes_.out[(now_ + 2) % 3], sizeof(int32_t) * lanes_end);
    std::memcpy(b.out[1], lanes_.out[now_], sizeof(int32_t) * lanes_end);
    for (int f = 0; f < n; ++f) b.on_time[f] = b.late_a[f] = b.late_ab[f] = 0;
    first_group_block(t, n);
    for (int d = 1; d < depths_; ++d)
      group_block<Input::modulated>(t, groups_[d], groups_[d].begin - groups_[d - 1].begin, nullptr, n);
    if constexpr (kRhythm) {
      drum_block(t, n);
      group_block<Input::drums>(t, drums_, 0, &b.drum_phase[0][0], n);
    }

    for (int f = 0; f < n; ++f) {
      int32_t a, bo;
      carry.take(Shares{{b.on_time[f]}, {b.late_a[f]}, {b.late_ab[f]}}, a, bo);
      stereo[2 * f] = clip(a);
      stereo[2 * f + 1] = clip(mix_b_);
      mix_b_ = bo;
    }
    // The last three frames back into the rotating outputs
    for (int j = std::max(-2, n - 3); j < n; ++j)
      std::memcpy(lanes_.out[(now_ + j + 4) % 3], b.out[j + 2], sizeof(int32_t) * lanes_end);
    now_ = (now_ + n) % 3;
    if (event) step_envelopes(t);
    stereo += 2 * n;
    frames -= static_cast<size_t>(n);
  }
}

// drum_phases() for the frames of a block, from the hi-hat's and cymbal's
// phases as they will advance.
void Core::drum_block(const CoreTables& t, int n) {
  const int hh = drums_.begin, tc = hh + 2;
  uint32_t hh_phase = lanes_.phase[hh], tc_phase = lanes_.phase[tc];
  const uint32_t hh_step = static_cast<uint32_t>(lanes_.step[hh]), tc_step = static_cast<uint32_t>(lanes_.step[tc]);
  uint32_t noise = noise_;
  unsigned hh10 = hh_phase_, tc10 = tc_phase_;
  for (int f = 0; f < n; ++f) {
    hh10 = (hh_phase >> 9) & 0x3FF;
    const unsigned x = drum_metal(hh10, tc10);
    block_.drum_phase[0][f] = static_cast<int32_t>((x << 9) | ((x ^ ((noise >> 13) & 1)) ? 0xD0 : 0x34));
    const unsigned b8 = (hh10 >> 8) & 1;
    block_.drum_phase[1][f] = static_cast<int32_t>((b8 << 9) | ((b8 ^ ((noise >> 16) & 1)) << 8));
    tc10 = (tc_phase >> 9) & 0x3FF;
    block_.drum_phase[2][f] = static_cast<int32_t>((drum_metal(hh10, tc10) << 9) | 0x80);
    noise = t.noise_frame[0][noise & 0xFF] ^ t.noise_frame[1][(noise >> 8) & 0xFF] ^ t.noise_frame[2][noise >> 16];
    hh_phase += hh_step;
    tc_phase += tc_step;
  }
  noise_ = noise;
  hh_phase_ = hh10;
  tc_phase_ = tc10;
}

// The outputs of n frames from their sums: the vectors' of output A and B,
// and the lanes' taken one at a time (as Sums).
void Core::write_outputs(int16_t* stereo, const int32_t* a, const int32_t* b, const int64_t* rest, int n) {
  for (int k = 0; k < n; ++k) {
    const Sums r{rest[k]};
    stereo[2 * k] = clip(a[k] + r.a());
    stereo[2 * k + 1] = clip(mix_b_);
    mix_b_ = b[k] + r.b();
  }
}

#if VOZ_CHIP_AVX2
template <bool kRhythm>
__attribute__((target("avx2"))) void Core::run_avx2(int16_t* stereo, size_t frames) {
  const CoreTables& t = tables();
  Frames buffers(lanes_.out, now_);
  // In batches of sixteen frames, as run_avx512 does.
  alignas(32) int32_t halves[16][8];
  alignas(32) int32_t totals[2][16];
  int64_t one_at_a_time[16];
  for (size_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<size_t>(frames - done, 16));
    for (int k = 0; k < n; ++k) {
      buffers.next();
      int32_t* now = buffers.now;
      const int32_t *last = buffers.last, *before = buffers.before;
      __m256i sum_a = _mm256_setzero_si256(), sum_b = _mm256_setzero_si256();
      Sums sums;
      run_group_avx2<Input::feedback>(t, lanes_, groups_[0], now, last, before, 0, sum_a, sum_b, sums);
      for (int d = 1; d < depths_; ++d) {
        const Group& g = groups_[d];
        run_group_avx2<Input::modulated>(t, lanes_, g, now, last, before, g.begin - groups_[d - 1].begin, sum_a,
                                         sum_b, sums);
      }
      if constexpr (kRhythm) {
        drum_phases(t);
        run_group_avx2<Input::drums>(t, lanes_, drums_, now, last, before, 0, sum_a, sum_b, sums);
      }
      one_at_a_time[k] = sums.ab;
      _mm256_store_si256(reinterpret_cast<__m256i*>(halves[k]), halved_sums_avx2(sum_a, sum_b));
      step_envelopes(t);
    }
    for (int k = n; k < 16; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(halves[k]), _mm256_setzero_si256());
    sums_of_16_avx2(halves, totals);
    write_outputs(stereo + 2 * done, totals[0], totals[1], one_at_a_time, n);
    done += static_cast<size_t>(n);
  }
  now_ = static_cast<int>((now_ + frames) % 3);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool kRhythm>
__attribute__((target(VOZ_AVX512))) void Core::run_avx512(int16_t* stereo, size_t frames) {
  const CoreTables& t = tables();
  const Tables512 tab(t);
  Frames buffers(lanes_.out, now_);
  // The frames go in batches of sixteen: each frame's two vector sums are
  // halved into one vector and kept, and the batch's are added up across
  // their lanes together (sums_of_16) before the outputs are written.
  alignas(64) int32_t halves[16][16];
  alignas(64) int32_t totals[2][16];
  int64_t one_at_a_time[16];
  for (size_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<size_t>(frames - done, 16));
    for (int k = 0; k < n; ++k) {
      buffers.next();
      int32_t* now = buffers.now;
      const int32_t *last = buffers.last, *before = buffers.before;
      __m512i sum_a = _mm512_setzero_si512(), sum_b = _mm512_setzero_si512();
      run_lanes_avx512<Input::feedback>(tab, lanes_, now, last, before, groups_[0].begin, groups_[0].live, 0, sum_a,
                                        sum_b);
      for (int d = 1; d < depths_; ++d) {
        const Group& g = groups_[d];
        run_lanes_avx512<Input::modulated>(tab, lanes_, now, last, before, g.begin, g.live,
                                           g.begin - groups_[d - 1].begin, sum_a, sum_b);
      }
      Sums sums;
      if constexpr (kRhythm) {
        // The drums one at a time: their phases are made lane by lane, and a
        // vector would load what was just stored in pieces, which waits.
        drum_phases(t);
        run_lanes<Input::drums>(t, lanes_, now, last, before, drums_.begin, drums_.live, 0, sums);
      }
      one_at_a_time[k] = sums.ab;
      _mm512_store_si512(halves[k], halved_sums(sum_a, sum_b));
      step_envelopes(t);
    }
    for (int k = n; k < 16; ++k) _mm512_store_si512(halves[k], _mm512_setzero_si512());
    sums_of_16(halves, totals);
    write_outputs(stereo + 2 * done, totals[0], totals[1], one_at_a_time, n);
    done += static_cast<size_t>(n);
  }
  now_ = static_cast<int>((now_ + frames) % 3);
}
#pragma GCC diagnostic pop
#else
// Never taken: without x86 vector code the path is always scalar.
template <bool kRhythm>
void Core::run_avx2(int16_t* stereo, size_t frames) {
  run_scalar<kRhythm>(stereo, frames);
}
template <bool kRhythm>
void Core::run_avx512(int16_t* stereo, size_t frames) {
  run_scalar<kRhythm>(stereo, frames);
}
#endif

size_t Core::generate(int16_t* stereo, size_t frames, int16_t* parts, int every) {
  if (!parts) {
    run(stereo, frames);
    return 0;
  }
  // The parts are read off the operators' outputs of every `every`-th frame
  // as it ends; the frames between run as they do without them.
  size_t taken = 0;
  for (size_t f = 0; f < frames;) {
    const size_t n = std::min(frames - f, static_cast<size_t>(every - tap_phase_));
    run(stereo + 2 * f, n);
    f += n;
    tap_phase_ += static_cast<int>(n);
    if (tap_phase_ == every) {
      tap_phase_ = 0;
      tap_frame(parts + taken * 2 * kParts);
      ++taken;
    }
  }
  return taken;
}

void Core::run(int16_t* stereo, size_t frames) {
  if (layout_dirty_) relayout();
  const bool rhythm = rhythm_ & chip::kRhythmOn;
  if (rhythm) {
    if (noise_behind_) noise_ = tables().noise_after_frames(noise_, noise_behind_);
    noise_behind_ = 0;
  } else {
    noise_behind_ += frames;
  }
  if (path_ == Path::avx512) {
    if (rhythm)
      run_avx512<true>(stereo, frames);
    else
      run_avx512<false>(stereo, frames);
  } else if (path_ == Path::avx2) {
    if (rhythm)
      run_avx2<true>(stereo, frames);
    else
      run_avx2<false>(stereo, frames);
  } else {
    if (rhythm)
      run_scalar<true>(stereo, frames);
    else
      run_scalar<false>(stereo, frames);
  }
}

}  // namespace chip
