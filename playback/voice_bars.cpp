// The MIDI song's bars: voice state from the register shadow; see voice_bars.h.
#include "playback/voice_bars.h"

#include <algorithm>
#include <cmath>

#include "chip/opl.h"
#include "platform/platform.h"

namespace playback {

namespace {

using namespace chip;

int channel_of(int v) { return channel_register(0, v); }
int operator_of(int v) { return operator_register(0, v, false); }

// Channels 6-8 in rhythm mode: each drum's key bit and the operator whose
// level is its loudness (see chip/opl.h: the bass drum sounds on channel 6's
// carrier, the snare on channel 7's, the hi-hat on its modulator, the tom-tom
// on channel 8's modulator and the top cymbal on its carrier).
struct Drum {
  uint8_t bit;
  int level_reg;
};
constexpr Drum kBass[] = {{kBassDrum, operator_register(kOpLevel, 6, true)}};
constexpr Drum kSnareHat[] = {{kSnare, operator_register(kOpLevel, 7, true)},
                              {kHiHat, operator_register(kOpLevel, 7, false)}};
constexpr Drum kTomCymbal[] = {{kTomTom, operator_register(kOpLevel, 8, false)},
                               {kCymbal, operator_register(kOpLevel, 8, true)}};
// The drum bits of channels 6, 7 and 8.
constexpr uint8_t kDrumBits[3] = {kBassDrum, kSnare | kHiHat, kTomTom | kCymbal};

constexpr int kFirstMarkerKey = 12;  // key 12 at column 0
constexpr int kColumnsPerSemitone = 3;
constexpr int kMarkerSize = 6;  // the pitch marker's width: it stays inside the picture

// Marker column for a block and F-number: key 24 is block 1's C.
int pitch_column(int block, int fnum) {
  if (fnum <= 0) return 0;
  const double key = kKeyOfBlock1 + 12.0 * (block - 1) + 12.0 * std::log2(fnum / static_cast<double>(kNoteFnum[0]));
  return std::max(0, static_cast<int>(std::lround((key - kFirstMarkerKey) * kColumnsPerSemitone)));
}

int loudness(uint8_t level_reg) { return kLevelSilent + 1 - total_level(level_reg); }

}  // namespace

void VoiceRegisters::attach(platform::Machine& machine) {
  if (attached_) return;
  attached_ = true;
  machine.add_write_listener([this](uint16_t reg, uint8_t value, uint64_t) { write(reg, value); });
}

void VoiceRegisters::write(uint16_t reg, uint8_t value) {
  reg &= kSecondBank | 0xFF;
  const uint8_t before = regs_[reg].exchange(value, std::memory_order_relaxed);
  const int low = reg & 0xFF;
  if (low >= kKeyBlock && low < kKeyBlock + kChannels && key_on(value)) {
    const int v = (reg & kSecondBank ? kChannels : 0) + (low - kKeyBlock);
    key_ons_[v].fetch_add(1, std::memory_order_relaxed);
  } else if (reg == kRhythm) {
    const uint8_t struck = value & ~before;
    for (int i = 0; i < 3; i++)
      if (struck & kDrumBits[i]) drum_hits_[i].fetch_add(1, std::memory_order_relaxed);
  }
}

void VoiceRegisters::clear() {
  for (auto& r : regs_) r.store(0, std::memory_order_relaxed);
}

MidiVoice VoiceRegisters::voice(int v) const {
  MidiVoice out;
  if (v < 0 || v >= kMidiMaxVoices) return out;
  const int c = channel_of(v);
  const uint8_t key_block = regs_[kKeyBlock + c].load(std::memory_order_relaxed);
  out.pitch_x = pitch_column(block(key_block), fnum(regs_[kFnumLow + c].load(std::memory_order_relaxed), key_block));
  const uint8_t rhythm = regs_[kRhythm].load(std::memory_order_relaxed);
  if (v >= kRhythmChannel && v < kChannels && (rhythm & kRhythmOn)) {
    const Drum* drums = v == 6 ? kBass : v == 7 ? kSnareHat : kTomCymbal;
    const int count = v == 6 ? 1 : 2;
    for (int i = 0; i < count; i++) {
      if (!(rhythm & drums[i].bit)) continue;
      out.keyed = true;
      out.level = std::max(out.level, loudness(regs_[drums[i].level_reg].load(std::memory_order_relaxed)));
    }
    out.starts = drum_hits_[v - kRhythmChannel].load(std::memory_order_relaxed);
    return out;
  }
  out.keyed = key_on(key_block);
  if (out.keyed) out.level = loudness(regs_[kCarrier + kOpLevel + operator_of(v)].load(std::memory_order_relaxed));
  out.starts = key_ons_[v].load(std::memory_order_relaxed);
  return out;
}

VoiceRegisters& voice_registers() {
  static VoiceRegisters the_registers;
  return the_registers;
}

void VoiceBars::reset() {
  for (int i = 0; i < kMidiMaxVoices; ++i) {
    freq_bars_[i] = {0, 0};
    level_bars_[i] = {0, kVolumeBarStart};
    shown_starts_[i] = 0;
  }
}

const BarFrame& VoiceBars::step(const MidiVoice* voices, int count, int screen_w) {
  const int n = std::clamp(count, 0, kMidiMaxVoices);
  const int max_x = screen_w - kMarkerSize;
  frame_.count = n;
  for (int i = 0; i < n; ++i) {
    BarFrame::Bar& shown = frame_.bar[i];
    const int level = voices[i].level;
    if (voices[i].keyed && voices[i].starts != shown_starts_[i] && level > level_bars_[i].x) level_bars_[i].x = level;
    shown.level = level_bars_[i].x;
    if (level > level_bars_[i].x)
      ++level_bars_[i].x;
    else if (level < level_bars_[i].x)
      --level_bars_[i].x;

    const int X = std::min(voices[i].pitch_x, max_x);
    if (voices[i].starts != shown_starts_[i] || X != freq_bars_[i].last_freq) {
      shown_starts_[i] = voices[i].starts;
      freq_bars_[i].last_freq = X;
      if (voices[i].keyed) freq_bars_[i].x = X;
    }
    shown.marker = X;
    shown.freq = freq_bars_[i].x;
    if (freq_bars_[i].x > 0) --freq_bars_[i].x;
  }
  return frame_;
}

}  // namespace playback
