// The emulated FM chip: one OPL2 (YM3812), two independent OPL2s, or one OPL3 (YMF262).
//
// This header is the chip's public face. Callers speak registers, not ports:
// the emulated card in platform/ decodes the I/O ports into register writes.
//
//   write(reg, value)   reg 0x000-0x0FF: first register bank (first chip)
//                       reg 0x100-0x1FF: second bank (OPL3) or second chip (dual);
//                                        ignored by a single OPL2
//   status(bank)        the status register of bank 0 or 1 (second chip for dual)
//   generate(out, n)    n frames of signed 16-bit stereo, left then right,
//                       at kFrameRate; the chip's timers advance with them
//   skip(n)             advance n frames of chip time without keeping the sound
//   set_muted(parts)    parts of the music that contribute nothing to the output
//   keep_part_history   each part's own recent sound, for a display
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chip/opl.h"

namespace chip {

// A synth is made as one of the card kinds (chip::ChipKind), never as `none`
// (a card without a chip has no synth).

// How a chip computes its operators: one at a time (scalar, the reference),
// eight at a time (AVX2) or sixteen (AVX-512, on x86 processors with its F,
// BW, DQ and VL parts); all give the same samples. A chip takes the fastest
// path the machine has, at most the one of the environment variable
// VOZIVEZIVU_CHIP ("scalar" or "avx2"), for the whole process.
enum class ChipPath : uint8_t { scalar, avx2, avx512 };
bool chip_path_available(ChipPath path);
// Chips made after use_chip_path(p) take the fastest path at most p.
void use_chip_path(ChipPath path);
// The path the next chip made takes.
ChipPath next_chip_path();
// use_vector_path(false) is use_chip_path(scalar); true gives back the fastest.
void use_vector_path(bool on);
bool vector_path_available();

// The parts of the music, as the chip's output sums them: the 18 channels
// (0-8 of the first bank or chip, 9-17 of the second; a four-operator voice
// belongs to its first channel), and in rhythm mode the five drums, apart
// from the channels they are played on (on two chips, a drum of either).
enum class Part : uint8_t { bass_drum = 18, snare, tom_tom, cymbal, hi_hat };
inline constexpr int kChannelParts = 18;
inline constexpr int kParts = 23;
using PartMask = uint32_t;
inline constexpr PartMask part_bit(int part) { return PartMask{1} << part; }
inline constexpr PartMask kDrumParts = ((PartMask{1} << kParts) - 1) & ~((PartMask{1} << kChannelParts) - 1);
// "1".."18" for the channels, "bd" "sd" "tt" "cy" "hh" for the drums.
std::string part_name(int part);
// The part a name means, or -1.
int parse_part(const std::string& name);

class Synth {
 public:
  explicit Synth(chip::ChipKind kind);
  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  chip::ChipKind kind() const { return kind_; }

  // Back to the power-on state: every register 0, timers stopped, silence.
  void reset();

  void write(uint16_t reg, uint8_t value);
  uint8_t status(int bank) const;

  void generate(int16_t* stereo, size_t frames);
  void skip(size_t frames);

  // The muted parts contribute exactly nothing to the output from the next
  // frame on; what the others contribute, and every register, is unchanged.
  // A reset keeps them muted.
  void set_muted(PartMask parts);
  PartMask muted() const { return muted_; }

  // With a length, the frames made from now on also keep each part's own
  // sound (muted or not, left and right together) in a history that long,
  // one sample every kPartHistoryStep frames (a display's picture of the
  // sound, not the sound); 0 stops it. Off by default: it costs chip time.
  static constexpr int kPartHistoryStep = 4;
  void keep_part_history(size_t samples);
  size_t part_history_length() const;
  // The last `n` samples of `part`'s history, oldest first (n at most its
  // length; samples from before the history began are 0).
  void part_history(int part, int16_t* out, size_t n) const;
  // The last `n` samples of every part at once, oldest first: kParts samples
  // a step, the parts in order.
  void part_history_frames(int16_t* out, size_t n) const;

  // `frames` frames of the mix, and of each part (muted or not) beside it:
  // kParts stereo pairs a frame, which before clipping add up to the mix of
  // the parts not muted.
  void generate_parts(int16_t* stereo, int16_t* parts, size_t frames);

 private:
  size_t take_parts(int16_t* stereo, int16_t* parts, size_t frames, int every);
  struct Impl;
  chip::ChipKind kind_;
  PartMask muted_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace chip
