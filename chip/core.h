// One FM synthesis die: the YMF262 (OPL3) sound generator, which also runs as
// a YM3812 (OPL2) when its NEW bit is clear. The register map, the signal path
// and the timing are described at the top of core.cpp.
//
// The core knows only the sound registers; timers and status live in timers.h,
// and the three card kinds are put together in synth.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace chip {

struct CoreTables;  // waveform, exponent and envelope-step tables (core.cpp)
struct Carry;       // what a frame's late operators give the next frame's outputs (core.cpp)

class Core {
 public:
  enum class Model {
    ym3812,  // OPL2: one register bank, four waveforms, waveform-select enable bit in register 01
    ymf262,  // OPL3: two banks; OPL2-compatible until register 105 bit 0 is set
  };

  explicit Core(Model model);

  Model model() const { return model_; }
  void reset();
  // reg 0x000-0x1FF; the YM3812 ignores the second bank.
  void write(uint16_t reg, uint8_t value);

  // `frames` frames into an interleaved stereo buffer: A (left), B (right),
  // mixed and clipped. With `parts`, each part's own sound too (muted or
  // not) at every `every`-th frame: kParts stereo pairs, clipped as the mix
  // is; with every = 1 they add up, before clipping, to the mix of the parts
  // that are not muted (with more, output B of a part is `every` frames late).
  // Returns the frames of parts written.
  size_t generate(int16_t* stereo, size_t frames, int16_t* parts = nullptr, int every = 1);

  // The parts of the sound, as they are summed into the two outputs: the
  // channels 0-17 (a four-operator voice is its first channel's), and in
  // rhythm mode the five drums apart from the channels they use.
  static constexpr int kParts = 23;
  enum DrumPart { bass_drum = 18, snare, tom_tom, cymbal, hi_hat };
  // Parts whose bits are set contribute nothing to the outputs from the next
  // frame on; the register state and every other part are untouched.
  void set_muted(uint32_t parts);

  // How the operators of a frame are computed: one at a time (the
  // reference the others are tested against), eight at a time with AVX2, or
  // sixteen at a time with AVX-512, whose table lookups are register permutes
  // in place of gathers. All give the same samples.
  enum class Path : uint8_t { scalar, avx2, avx512 };  // as chip::ChipPath (synth.h)
  // The fastest path this machine has: AVX-512 (F, BW, DQ, VL) or AVX2 on an
  // x86 processor, else scalar; VOZIVEZIVU_CHIP=scalar or =avx2 in the
  // environment keeps it at most that path.
  static Path best_path();
  static bool path_supported(Path path) { return path <= best_path(); }
  // Cores made after limit_path(p) take the best path at most p.
  static void limit_path(Path path);
  static Path new_core_path();
  Path path() const { return path_; }
  // Whether this machine runs a vector path at all.
  static bool simd_supported() { return best_path() != Path::scalar; }
  static void allow_simd(bool on) { limit_path(on ? Path::avx512 : Path::scalar); }

 private:
  static constexpr int kOperators = 36;  // 18 per bank
  static constexpr int kChannels = 18;   // 9 per bank
  // Signal slots of the register-side routing: 0-35 operator outputs, then a constant zero.
  static constexpr int kZero = kOperators;
  static constexpr int kSignals = 40;
  static constexpr uint8_t kOwnFeedback = 0xFF;
  // Lanes of the per-frame arrays: the operators in groups by modulation
  // depth, each group starting at a multiple of the path's vector (see
  // relayout()): kVector, or kWideVector on the AVX-512 path, whose vectors
  // cover a group's padding lanes too. Four groups and the drums' fit in
  // kLanes whatever their sizes.
  static constexpr int kVector = 8;
  static constexpr int kWideVector = 16;
  static constexpr int kLanes = 112;
  int group_align() const { return path_ == Path::avx512 ? kWideVector : kVector; }
  static constexpr int kNoLane = -1;

  enum Stage : uint8_t { attack, decay, sustain, release };
  enum KeyBits : uint8_t { key_channel = 1, key_rhythm = 2 };
  enum ChannelType : uint8_t { two_op, four_op_first, four_op_second, drum };

  // Register-side state of an operator, and its envelope (the slow path:
  // touched only on frames where its envelope may move).
  struct Operator {
    uint32_t step = 0;  // phase increment per frame without vibrato
    // Envelope generator
    uint16_t level = 0x1FF;  // envelope attenuation, 9 bits of 0.1875 dB
    Stage stage = release;
    uint8_t key = 0;                     // KeyBits
    uint8_t ksl_atten = 0;               // key-scale level attenuation for the channel's pitch
    uint16_t base_atten = 0;             // total level and key-scale level together
    uint8_t rate[4] = {64, 64, 64, 64};  // effective envelope rate of each stage
    int8_t watch = -1;                   // the rate whose steps it waits for, or -1
    // Operator
    uint8_t mod_src = kZero;  // modulation input: a signal slot, or kOwnFeedback
    // Register fields
    uint8_t am = 0, vib = 0, egt = 0, ksr = 0, mult = 0;
    uint8_t ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0;
    uint8_t wave_reg = 0;  // waveform as written
    uint8_t wave = 0;      // waveform in effect
    uint8_t channel = 0;   // owning channel, 0-17
  };

  struct Channel {
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t ksv = 0;  // key-scale value: block and the note-select bit of the F-number
    uint8_t fb = 0;
    uint8_t cnt = 0;
    uint8_t alg = 0;  // connection in effect (see update_connection)
    ChannelType type = two_op;
    bool out_a = true, out_b = true;
    uint8_t ops[2] = {0, 0};                          // first and second operator
    uint8_t pair = 0;                                 // the other channel of a four-operator voice
    uint8_t terms[4] = {kZero, kZero, kZero, kZero};  // signal slots summed into its output
  };

  // What every frame reads and writes, by lane (structure of arrays).
  struct alignas(64) Lanes {
    uint32_t phase[kLanes];    // accumulator; bits 9-18 are the 10-bit phase
    int32_t step[kLanes];      // increment this frame, vibrato included
    int32_t wave[kLanes];      // the waveform's first entry in the waveform table
    int32_t atten8[kLanes];    // attenuation heard (envelope, levels, tremolo), times 8
    // Feedback: ((last two outputs) * fb_mul) >> 9, fb_mul 2^FB (0 without
    // feedback); on the vector path (last two outputs) >> fb_shift, masked by fb_mask.
    int32_t fb_mul[kLanes];
    int32_t fb_shift[kLanes], fb_mask[kLanes];
    // Which phases give an inverted output: those where (phase & invert_mask)
    // == invert_match; the only sign a quiet operator's output has (below).
    int32_t invert_mask[kLanes], invert_match[kLanes];
    // The waveform as arithmetic on the phase p, for the AVX-512 path, which
    // looks up the quarter log-sine in registers in place of the waveform
    // table: q = p << wave_shift, mirrored (q ^ mirror_xor) where p &
    // mirror_bit, silent where p & silent_mask; a linear waveform's entry
    // is (mirrored q & linear_and) * 8 in place of the log-sine's.
    int32_t wave_shift[kLanes], mirror_bit[kLanes], mirror_xor[kLanes], silent_mask[kLanes];
    int32_t linear[kLanes], linear_and[kLanes];
    int32_t drum_phase[kLanes];  // rhythm mode: the phase the hi-hat, snare and cymbal sound at
    // Weights on output A and B, as 16-bit halves: of this frame's output
    // (low) and of the last frame's (high).
    int32_t wa[kLanes], wb[kLanes];
    // The same weights for one lane at a time: how many times its output is
    // heard on A and on B, as A + B * 2^32, so that one product gives both
    // outputs' shares; its group says of which frame (Group). Where the group
    // cannot say, on this frame's output and on the last frame's apart.
    int64_t w[kLanes];
    int64_t w_now[kLanes], w_last[kLanes];
    int32_t out[3][kLanes];  // outputs of three frames, rotating
  };

  // A group of lanes: lanes [begin, end) (end a multiple of group_align(), where
  // the next group begins), of which [begin, live) are operators and the rest
  // padding. A lane of group d > 0 is modulated by the lane at the same place
  // in group d - 1. Its operators come in four runs: [begin, heard) modulate
  // the next group and are not heard; from heard on they are heard with this
  // frame's output on A and B, from a_late on with the last frame's on A
  // (made after output A is mixed), from b_late on on both. A modulator is
  // heard only where the registers were left half-way between a four- and a
  // two-operator voice; then its group is mixed lane by lane (by_lane).
  struct Group {
    int begin = 0, heard = 0, a_late = 0, b_late = 0, live = 0, end = 0;
    int split = 0;  // the vector path: [begin, split) eight at a time, [split, live) one at a time
    bool by_lane = false;
  };

  // Register decode
  void write_op20(int i, uint8_t v);
  void write_op40(int i, uint8_t v);
  void write_op60(int i, uint8_t v);
  void write_op80(int i, uint8_t v);
  void write_opE0(int i, uint8_t v);
  void write_fnum_low(int ch, uint8_t v);
  void write_block(int ch, uint8_t v);
  void write_connection(int ch, uint8_t v);
  void write_rhythm(uint8_t v);
  void write_four_op(uint8_t v);

  // Derived state
  void update_pitch(Channel& c, bool with_block);  // with_block: a B0 write
  void update_operator(int i);
  void update_connection(int ch);
  void route(int ch);
  void update_mix_weights();
  int part_of_term(int ch, uint8_t op) const;
  void update_taps();
  void tap_frame(int16_t* parts);
  void key_on(int ch);
  void key_off(int ch);
  void set_key(int i, uint8_t key);
  void set_wave(Operator& op);
  uint32_t vibrato_step(const Operator& op) const;

  // The per-frame lanes
  void relayout();
  static int vector_split(const Group& g);
  void sync_lane(int i);
  void apply_weights();
  void unwatch(int i);
  void classify(int i);
  void mark_unsteady(int i);

  // Per frame
  void run(int16_t* stereo, size_t frames);
  template <bool kRhythm>
  void run_scalar(int16_t* stereo, size_t frames);
  template <bool kRhythm>
  void run_avx2(int16_t* stereo, size_t frames);
  template <bool kRhythm>
  void run_avx512(int16_t* stereo, size_t frames);
  Carry carry_from_last() const;
  void write_outputs(int16_t* stereo, const int32_t* a, const int32_t* b, const int64_t* rest, int n);
  void step_envelopes(const CoreTables& t);
  void clock_envelope(const CoreTables& t);
  size_t block_frames(const CoreTables& t, size_t limit, bool& event);
  template <auto kInput>
  void group_block(const CoreTables& t, const Group& g, int back, const int32_t* drum_in, int n);
  void drum_block(const CoreTables& t, int n);
  void first_group_block(const CoreTables& t, int n);
  void envelope(int i);
  void drum_phases(const CoreTables& t);
  void end_of_frame(const CoreTables& t);

  Model model_;
  Path path_;
  std::array<Operator, kOperators> ops_;
  std::array<Channel, kChannels> chans_;
  int16_t weight_a_[kSignals];  // how many times each operator is heard on A
  int16_t weight_b_[kSignals];
  // The parts: which part hears each signal (-1: none), the muted ones, and
  // for the per-part sound each running lane heard in a part, with its
  // weights before muting.
  int8_t part_of_[kSignals];
  int16_t part_weight_a_[kSignals];
  int16_t part_weight_b_[kSignals];
  uint32_t muted_ = 0;
  struct Tap {
    uint8_t lane, part;
    int16_t a_now, a_last, b_now, b_last;
  };
  Tap taps_[kOperators];
  int tap_count_ = 0;
  int32_t part_b_[kParts] = {};  // each part's output B, made one frame ahead of its use
  int tap_phase_ = 0;            // frames made since the parts were last taken

  // Lanes
  Lanes lanes_;
  // The scalar path's frames in blocks (run_scalar): the lanes' outputs by
  // frame, the two frames before the block first; the sums of each frame by
  // lateness (Shares); the drums' phases.
  static constexpr int kBlock = 64;
  struct alignas(32) Block {
    int32_t out[2 + kBlock][kLanes];
    int64_t on_time[kBlock], late_a[kBlock], late_ab[kBlock];  // A + B * 2^32
    int32_t drum_phase[3][kBlock];
  };
  Block block_;
  int8_t lane_of_[kOperators];  // kNoLane while the operator does not run
  // The lane groups, by modulation depth (Group); in rhythm mode the hi-hat,
  // snare and cymbal follow in a group of their own, drums_.
  Group groups_[4];
  int depths_ = 1;
  Group drums_;
  bool layout_dirty_ = true;
  int now_ = 0;  // which out[] holds this frame's outputs
  // Envelopes waiting for a step of their rate, and those that must be looked at every frame.
  uint64_t at_rate_[64];       // operator bits by effective rate
  uint64_t rates_in_use_ = 0;  // rate bits with a waiting operator
  uint64_t unsteady_ = 0;      // operator bits
  uint64_t vibrato_ops_ = 0;   // operator bits with vibrato
  uint64_t tremolo_ops_ = 0;   // operator bits with tremolo

  // Global registers
  bool opl3_mode_ = false;     // register 105 bit 0 (NEW)
  bool wave_select_ = false;   // register 01 bit 5 (YM3812)
  uint8_t note_select_ = 0;    // register 08 bit 6 (NTS)
  uint8_t rhythm_ = 0;         // register BD bits 0-5
  uint8_t tremolo_shift_ = 4;  // register BD bit 7: 4 (1 dB) or 2 (4.8 dB)
  uint8_t vibrato_shift_ = 1;  // register BD bit 6: 1 (7 cents) or 0 (14 cents)
  bool bank1_quiet_ = true;    // nothing written to the second bank since reset

  // Global clocks
  uint16_t lfo_clock_ = 0;      // counts frames; drives tremolo and vibrato
  uint8_t tremolo_pos_ = 0;     // 0-209 triangle position
  uint8_t tremolo_ = 0;         // current tremolo attenuation
  bool tremolo_dirty_ = false;  // its depth was written
  uint8_t vibrato_pos_ = 0;     // 0-7
  uint64_t env_clock_ = 0;      // 36-bit envelope counter, ticks every other frame
  bool env_carry_ = false;
  uint8_t env_odd_ = 0;          // the envelope generator's half-rate phase
  uint8_t env_state_ = 0;        // rate boost from the counter's lowest set bit, times 4, plus its two low bits
  uint8_t env_row_ = 0;          // this frame's row of the step-size tables: half-rate phase and env_state_
  uint64_t stepping_rates_ = 0;  // rate bits whose step is non-zero this frame
  uint32_t noise_ = 1;           // 23-bit rhythm noise register
  uint64_t noise_behind_ = 0;    // frames the noise register has not been clocked for
  int32_t mix_b_ = 0;            // output B, made one frame ahead of its use
  // The hi-hat's and cymbal's 10-bit phases of their last rhythm-mode frame
  unsigned hh_phase_ = 0, tc_phase_ = 0;
};

}  // namespace chip
