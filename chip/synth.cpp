// The three card kinds built from the sound core and the timers:
//   opl2  one YM3812; writes to the second bank go nowhere
//   dual  two YM3812s; registers 0x1xx are the second chip's; left is the
//         first chip's output, right the second's
//   opl3  one YMF262, both register banks, outputs A and B as left and right
#include "chip/synth.h"

#include <algorithm>
#include <vector>

#include "chip/core.h"
#include "chip/timers.h"

namespace chip {

struct Synth::Impl {
  explicit Impl(chip::ChipKind kind) {
    const bool opl3 = kind == chip::ChipKind::opl3;
    const int chips = kind == chip::ChipKind::dual ? 2 : 1;
    for (int i = 0; i < chips; ++i) {
      cores.emplace_back(opl3 ? Core::Model::ymf262 : Core::Model::ym3812);
      timers.emplace_back(!opl3);
    }
  }
  std::vector<Core> cores;
  std::vector<Timers> timers;
  std::vector<int16_t> scratch;       // one chip's frames, for the dual card
  std::vector<int16_t> part_scratch;  // one chip's parts, for the dual card
  std::vector<int16_t> thrown_away;   // frames made by skip()
  // The parts' history: `length` frames of kParts samples, written at `next`.
  std::vector<int16_t> history;
  std::vector<int16_t> history_parts;  // a block's parts on their way into it
  size_t length = 0, next = 0;
};

namespace {
constexpr const char* kDrumNames[] = {"bd", "sd", "tt", "cy", "hh"};
constexpr size_t kChunk = 1024;
}  // namespace

std::string part_name(int part) {
  if (part >= 0 && part < kChannelParts) return std::to_string(part + 1);
  if (part >= kChannelParts && part < kParts) return kDrumNames[part - kChannelParts];
  return "?";
}

int parse_part(const std::string& name) {
  for (int p = 0; p < kParts; ++p) {
    if (part_name(p) == name) return p;
  }
  return -1;
}

void use_vector_path(bool on) { Core::allow_simd(on); }
bool vector_path_available() { return Core::simd_supported(); }
static_assert(static_cast<int>(ChipPath::avx512) == static_cast<int>(Core::Path::avx512) &&
              static_cast<int>(ChipPath::avx2) == static_cast<int>(Core::Path::avx2));
bool chip_path_available(ChipPath path) { return Core::path_supported(static_cast<Core::Path>(path)); }
void use_chip_path(ChipPath path) { Core::limit_path(static_cast<Core::Path>(path)); }
ChipPath next_chip_path() { return static_cast<ChipPath>(Core::new_core_path()); }

Synth::Synth(chip::ChipKind kind) : kind_(kind), impl_(std::make_unique<Impl>(kind)) {}
Synth::~Synth() = default;

void Synth::reset() {
  for (auto& c : impl_->cores) c.reset();
  for (auto& t : impl_->timers) t.reset();
}

void Synth::write(uint16_t reg, uint8_t value) {
  reg &= 0x1FF;
  const uint8_t r = reg & 0xFF;
  const bool timer_reg = r >= Timers::kTimer1 && r <= Timers::kControl;
  if (kind_ == chip::ChipKind::dual) {
    const size_t chip = reg >> 8;
    if (timer_reg) impl_->timers[chip].write(r, value);
    impl_->cores[chip].write(r, value);
    return;
  }
  if (timer_reg && reg < chip::kSecondBank) impl_->timers[0].write(r, value);
  impl_->cores[0].write(reg, value);
}

uint8_t Synth::status(int bank) const {
  switch (kind_) {
    case chip::ChipKind::opl2:
      return bank == 0 ? impl_->timers[0].status() : 0xFF;
    case chip::ChipKind::dual:
      return impl_->timers[bank & 1].status();
    case chip::ChipKind::opl3:
    case chip::ChipKind::none:
      break;
  }
  return impl_->timers[0].status();
}

void Synth::set_muted(PartMask parts) {
  muted_ = parts;
  // A chip of two sees its own channels as 0-8; drums are the drums of either.
  constexpr PartMask kNine = (PartMask{1} << 9) - 1;
  if (kind_ == chip::ChipKind::dual) {
    impl_->cores[0].set_muted((parts & kNine) | (parts & kDrumParts));
    impl_->cores[1].set_muted(((parts >> 9) & kNine) | (parts & kDrumParts));
  } else {
    impl_->cores[0].set_muted(parts);
  }
}

void Synth::keep_part_history(size_t frames) {
  impl_->length = frames;
  impl_->next = 0;
  impl_->history.assign(frames * kParts, 0);
  if (frames == 0) impl_->history.shrink_to_fit();
}

size_t Synth::part_history_length() const { return impl_->length; }

void Synth::part_history(int part, int16_t* out, size_t n) const {
  const size_t len = impl_->length;
  if (part < 0 || part >= kParts || n > len) n = 0;
  const int16_t* h = impl_->history.data() + part;
  size_t at = (impl_->next + len - n) % (len ? len : 1);
  for (size_t i = 0; i < n; ++i) {
    out[i] = h[at * kParts];
    at = at + 1 == len ? 0 : at + 1;
  }
}

void Synth::part_history_frames(int16_t* out, size_t n) const {
  const size_t len = impl_->length;
  if (n > len) n = 0;
  if (n == 0) return;
  const size_t start = (impl_->next + len - n) % len;
  const size_t first = std::min(n, len - start);  // up to the ring's end, then from its start
  const int16_t* h = impl_->history.data();
  std::copy_n(h + start * kParts, first * kParts, out);
  std::copy_n(h, (n - first) * kParts, out + first * kParts);
}

void Synth::generate_parts(int16_t* stereo, int16_t* parts, size_t frames) { take_parts(stereo, parts, frames, 1); }

size_t Synth::take_parts(int16_t* stereo, int16_t* parts, size_t frames, int every) {
  static_assert(Core::kParts == kParts);
  size_t taken = 0;
  if (kind_ != chip::ChipKind::dual) {
    taken = impl_->cores[0].generate(stereo, frames, parts, every);
  } else {
    // Both chips take their parts at the same frames: their counts run alike.
    auto& s = impl_->scratch;
    auto& ps = impl_->part_scratch;
    s.resize(kChunk * 2);
    ps.resize(kChunk * 2 * kParts);
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(kChunk, frames - done);
      size_t got = 0;
      for (int chip = 0; chip < 2; ++chip) {
        got = impl_->cores[chip].generate(s.data(), n, ps.data(), every);
        for (size_t f = 0; f < n; ++f) stereo[2 * (done + f) + chip] = s[2 * f + chip];
        for (size_t f = 0; f < got; ++f) {
          const int16_t* from = &ps[f * 2 * kParts];
          int16_t* to = parts + (taken + f) * 2 * kParts;
          if (chip == 0) std::fill(to, to + 2 * kParts, int16_t{0});
          for (int p = 0; p < 9; ++p) to[2 * (p + 9 * chip) + chip] = from[2 * p + chip];
          for (int p = kChannelParts; p < kParts; ++p) to[2 * p + chip] = from[2 * p + chip];
        }
      }
      taken += got;
      done += n;
    }
  }
  for (auto& t : impl_->timers) t.advance(frames);
  return taken;
}

void Synth::generate(int16_t* stereo, size_t frames) {
  if (impl_->length) {
    // Each part's sound, left and right together, into its history.
    auto& ps = impl_->history_parts;
    ps.resize(kChunk * 2 * kParts);
    const size_t len = impl_->length;
    const int sides = kind_ == chip::ChipKind::dual ? 1 : 2;  // a channel of a pair of chips is heard on one side
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(kChunk, frames - done);
      const size_t taken = take_parts(stereo + 2 * done, ps.data(), n, kPartHistoryStep);
      for (size_t f = 0; f < taken; ++f) {
        const int16_t* from = &ps[f * 2 * kParts];
        int16_t* to = &impl_->history[impl_->next * kParts];
        for (int p = 0; p < kParts; ++p) {
          to[p] = static_cast<int16_t>(std::clamp((from[2 * p] + from[2 * p + 1]) / sides, -32768, 32767));
        }
        impl_->next = impl_->next + 1 == len ? 0 : impl_->next + 1;
      }
      done += n;
    }
    return;
  }
  if (kind_ == chip::ChipKind::dual) {
    auto& s = impl_->scratch;
    s.resize(kChunk * 2);
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(kChunk, frames - done);
      for (int chip = 0; chip < 2; ++chip) {
        impl_->cores[chip].generate(s.data(), n);
        for (size_t f = 0; f < n; ++f) stereo[2 * (done + f) + chip] = s[2 * f + chip];
      }
      done += n;
    }
  } else {
    impl_->cores[0].generate(stereo, frames);
  }
  for (auto& t : impl_->timers) t.advance(frames);
}

void Synth::skip(size_t frames) {
  // The sound goes on while nobody listens: envelopes and phases move.
  auto& buffer = impl_->thrown_away;
  buffer.resize(kChunk * 2);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(kChunk, frames - done);
    generate(buffer.data(), n);
    done += n;
  }
}

}  // namespace chip
