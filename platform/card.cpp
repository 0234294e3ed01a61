// The emulated sound card.
//
// I/O ports, counted from the FM base port (CardConfig::port):
//
//   base+0  write: register number, first bank     read: status of the first bank
//   base+1  write: register value, first bank      read: 0xFF (not a readable port)
//   base+2  write: register number, second bank    read: status of the second chip
//                                                        (dual), 0xFF otherwise
//   base+3  write: register value, second bank     read: 0xFF
//
// The second bank is the OPL3's second register set or the second OPL2 of a
// dual card; a single OPL2 ignores it. Any port the card does not decode, and
// every port of a card without a chip, reads 0xFF and ignores writes.
#include <algorithm>

#include "platform/card.h"

namespace platform {

namespace {
constexpr uint8_t kOpenBus = 0xFF;
enum PortOffset { kNumberBank0 = 0, kValueBank0 = 1, kNumberBank1 = 2, kValueBank1 = 3 };
}  // namespace

Card::Card(const CardConfig& config) : config_(config) {
  switch (config.chip) {
    case CardConfig::Chip::opl2: synth_ = std::make_unique<chip::Synth>(chip::Kind::opl2); break;
    case CardConfig::Chip::dual: synth_ = std::make_unique<chip::Synth>(chip::Kind::dual); break;
    case CardConfig::Chip::opl3: synth_ = std::make_unique<chip::Synth>(chip::Kind::opl3); break;
    case CardConfig::Chip::none: break;
  }
}

Card::~Card() = default;

void Card::out(uint16_t port, uint8_t value) {
  if (!synth_ || port < config_.port || port > config_.port + 3) return;
  switch (port - config_.port) {
    case kNumberBank0: latch_[0] = value; break;
    case kNumberBank1: latch_[1] = value; break;
    case kValueBank0:
    case kValueBank1: {
      const int bank = (port - config_.port) >> 1;
      const uint16_t reg = static_cast<uint16_t>((bank << 8) | latch_[bank]);
      synth_->write(reg, value);
      if (observer_) observer_(reg, value);
      break;
    }
  }
}

uint8_t Card::in(uint16_t port) {
  if (!synth_) return kOpenBus;
  if (port == config_.port + kNumberBank0) return synth_->status(0);
  if (port == config_.port + kNumberBank1 && config_.chip == CardConfig::Chip::dual) return synth_->status(1);
  return kOpenBus;
}

void Card::generate(int16_t* stereo, size_t frames) {
  if (!synth_) {
    std::fill(stereo, stereo + frames * 2, int16_t{0});
    return;
  }
  synth_->generate(stereo, frames);
  if (fm_volume_ < 255) {
    for (size_t i = 0; i < frames * 2; ++i) stereo[i] = static_cast<int16_t>(stereo[i] * fm_volume_ / 255);
  }
}

void Card::skip(size_t frames) {
  if (synth_) synth_->skip(frames);
}

}  // namespace platform
