// The emulated sound card: its models, its port map, and the Sound Blaster
// services it stands in for.
//
// FM ports. Every model decodes a few blocks of ports; a block holds one or
// two number/value pairs:
//
//   number port (written): register number of the pair's bank or chip
//                  (read):  status of that bank or chip, where the card wires it
//   value port  (written): register value, written to the register last numbered
//                  (read):  0xFF (not a readable port)
//
// The blocks of each chip, counted from the AdLib port 388 and from the Sound
// Blaster base port 2x0 (CardConfig::sb_port; only models with Sound Blaster
// ports decode these):
//
//   chip        388                                    2x0                              2x8
//   one OPL2    388-389 the chip                       -                                2x8-2x9 the chip
//   two OPL2s   388-389 both chips: a write reaches    2x0-2x1 left chip,               2x8-2x9 both chips
//               both, a status read answers from the   2x2-2x3 right chip
//               left chip
//   OPL3        388-38B: first bank, second bank       2x0-2x3 as at 388                2x8-2x9 first bank
//
// A chip_port setting (CardConfig::port) replaces these blocks by one block of
// four ports there: the first bank or chip at port, port+1, the second at
// port+2, port+3 (whose number port reads the second chip's status on a pair
// of OPL2s, 0xFF otherwise); a single OPL2 ignores the second pair.
//
// The second bank is the OPL3's second register set or the right-hand OPL2 of
// a pair. Any port the card does not decode, and every port of a card without
// a chip, reads 0xFF and ignores writes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/card.h"

namespace platform {

namespace {

constexpr uint8_t kOpenBus = 0xFF;
constexpr uint16_t kAdlibPort = chip::kDefaultBasePort;
constexpr int kSbRegisterPair = 0x8;  // 2x8: the FM pair that every Sound Blaster decodes
constexpr int kSbLowestPort = 0x210;  // the base ports a Sound Blaster can be jumpered to
constexpr int kSbHighestPort = 0x280;
constexpr uint8_t kFirstBank = 1, kSecondBank = 2, kBothBanks = kFirstBank | kSecondBank;
constexpr int8_t kNoStatus = -1;

constexpr CardModelInfo kModels[] = {
    {CardModel::adlib, "adlib", "AdLib (one OPL2)", chip::ChipKind::opl2, -1, false, 0.0},
    {CardModel::sb2, "sb2", "Sound Blaster 2.0 (one OPL2)", chip::ChipKind::opl2, 0x201, true, 12000.0},
    {CardModel::sbpro, "sbpro", "Sound Blaster Pro (two OPL2s)", chip::ChipKind::dual, 0x300, true, 8000.0},
    {CardModel::sbpro2, "sbpro2", "Sound Blaster Pro 2 (OPL3)", chip::ChipKind::opl3, 0x302, true, 8000.0},
    {CardModel::sb16, "sb16", "Sound Blaster 16 (OPL3)", chip::ChipKind::opl3, 0x405, true, 0.0},
};

// Parses a hexadecimal setting from `lo` to `hi`; false when it is not one.
bool parse_hex(const std::string& text, int lo, int hi, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 16);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

const CardModelInfo& card_model_info(CardModel model) {
  for (const CardModelInfo& m : kModels) {
    if (m.model == model) return m;
  }
  return kModels[std::size(kModels) - 1];
}

bool parse_card_model(const std::string& text, CardModel* out) {
  for (const CardModelInfo& m : kModels) {
    if (text == m.name) {
      *out = m.model;
      return true;
    }
  }
  return false;
}

const char* card_model_names() { return "adlib, sb2, sbpro, sbpro2 or sb16"; }

CardModel card_model_for_chip(chip::ChipKind chip) {
  switch (chip) {
    case chip::ChipKind::opl2:
      return CardModel::sb2;
    case chip::ChipKind::dual:
      return CardModel::sbpro;
    case chip::ChipKind::opl3:
    case chip::ChipKind::none:
      break;
  }
  return CardModel::sb16;
}

CardConfig card_config(CardModel model) {
  const CardModelInfo& m = card_model_info(model);
  CardConfig c;
  c.model = model;
  c.chip = m.chip;
  c.dsp_version = m.dsp_version;
  c.port = -1;
  return c;
}

std::string card_log_comment(const CardConfig& config) {
  const CardModelInfo& m = card_model_info(config.model);
  std::string text = std::string("card ") + m.name;
  char buf[64];
  if (config.chip != m.chip) text += std::string(" chip ") + chip_kind_name(config.chip);
  if (config.port >= 0) {
    std::snprintf(buf, sizeof buf, " chip_port %X", config.port);
    text += buf;
  }
  if (config.dsp_version != m.dsp_version) {
    if (config.dsp_version < 0) {
      text += " dsp_version none";
    } else {
      std::snprintf(buf, sizeof buf, " dsp_version %X", config.dsp_version);
      text += buf;
    }
  }
  if (config.sb_port != 0x220) {
    std::snprintf(buf, sizeof buf, " sb_port %X", config.sb_port);
    text += buf;
  }
  if (config.filter == OutputFilter::off) return text + " filter off (the chip's own samples)";
  std::snprintf(buf, sizeof buf, " filter auto (DC block at %g Hz, ", OutputStage::kDcBlockHz);
  text += buf;
  if (m.low_pass_hz > 0) {
    std::snprintf(buf, sizeof buf, "low-pass at %g Hz)", m.low_pass_hz);
    text += buf;
  } else {
    text += "no low-pass)";
  }
  return text;
}

bool resolve_card(const CardChoice& choice, CardConfig* out, base::Fault* fault) {
  const bool from_command_line = !choice.command_card.empty() || !choice.command_chip.empty();
  const std::string& card = from_command_line ? choice.command_card : choice.card;
  const std::string& chip = from_command_line ? choice.command_chip : choice.chip;

  const auto in = [&](const char* section, const char* key) {
    return choice.place ? choice.place(section, key) : std::string("the settings");
  };
  chip::ChipKind chip_kind = chip::ChipKind::opl3;
  if (!chip.empty() && !parse_chip_kind(chip, &chip_kind))
    return base::fail(
        fault, {"Unknown chip \"" + chip + "\" in " + in("emulator", "chip") + " (use opl2, dual, opl3 or none)"});
  CardModel model = CardModel::sb16;
  if (!card.empty()) {
    if (!parse_card_model(card, &model))
      return base::fail(
          fault, {"Unknown card \"" + card + "\" in " + in("emulator", "card") + " (use " + card_model_names() + ")"});
  } else if (!chip.empty()) {
    model = card_model_for_chip(chip_kind);
  }

  CardConfig c = card_config(model);
  if (!chip.empty()) c.chip = chip_kind;
  if (!choice.chip_port.empty() && !parse_hex(choice.chip_port, 0, 0xFFFC, &c.port))
    return base::fail(fault, {"Bad chip_port \"" + choice.chip_port + "\" in " + in("emulator", "chip_port") +
                              " (a hexadecimal port, such as 388)"});
  if (choice.dsp_version == "none") {
    c.dsp_version = -1;
  } else if (!choice.dsp_version.empty() && !parse_hex(choice.dsp_version, 0, 0xFFFF, &c.dsp_version)) {
    return base::fail(fault, {"Bad dsp_version \"" + choice.dsp_version + "\" in " + in("emulator", "dsp_version") +
                              " (hexadecimal, or none)"});
  }
  if (!choice.sb_port.empty() &&
      (!parse_hex(choice.sb_port, kSbLowestPort, kSbHighestPort, &c.sb_port) || (c.sb_port & 0xF) != 0))
    return base::fail(fault,
                      {"Bad sb_port \"" + choice.sb_port + "\" in " + in("sound", "sb_port") + " (210, 220, ... 280)"});
  if (choice.filter.empty() || choice.filter == "auto") {
    c.filter = OutputFilter::automatic;
  } else if (choice.filter == "off") {
    c.filter = OutputFilter::off;
  } else {
    return base::fail(
        fault, {"Unknown filter \"" + choice.filter + "\" in " + in("emulator", "filter") + " (use auto or off)"});
  }
  *out = c;
  return true;
}

Card::Card(const CardConfig& config) : config_(config) {
  if (config.chip != chip::ChipKind::none) synth_ = std::make_unique<chip::Synth>(config.chip);
  set_muted(config.muted);
  if (config.filter == OutputFilter::automatic)
    output_ = OutputStage(chip::kFrameRate, true, card_model_info(config.model).low_pass_hz);

  const bool dual = config.chip == chip::ChipKind::dual;
  const int8_t second_status = dual ? 1 : kNoStatus;
  if (config.port >= 0) {
    windows_.push_back({static_cast<uint16_t>(config.port), 2, {kFirstBank, kSecondBank}, {0, second_status}});
    return;
  }
  const uint16_t sb = static_cast<uint16_t>(config.sb_port);
  const bool sb_ports = card_model_info(config.model).sound_blaster_ports;
  switch (config.chip) {
    case chip::ChipKind::opl2:
      windows_.push_back({kAdlibPort, 1, {kFirstBank, 0}, {0, kNoStatus}});
      if (sb_ports)
        windows_.push_back({static_cast<uint16_t>(sb + kSbRegisterPair), 1, {kFirstBank, 0}, {0, kNoStatus}});
      break;
    case chip::ChipKind::dual:
      windows_.push_back({kAdlibPort, 1, {kBothBanks, 0}, {0, kNoStatus}});
      if (sb_ports) {
        windows_.push_back({sb, 2, {kFirstBank, kSecondBank}, {0, 1}});
        windows_.push_back({static_cast<uint16_t>(sb + kSbRegisterPair), 1, {kBothBanks, 0}, {0, kNoStatus}});
      }
      break;
    case chip::ChipKind::opl3:
      windows_.push_back({kAdlibPort, 2, {kFirstBank, kSecondBank}, {0, kNoStatus}});
      if (sb_ports) {
        windows_.push_back({sb, 2, {kFirstBank, kSecondBank}, {0, kNoStatus}});
        windows_.push_back({static_cast<uint16_t>(sb + kSbRegisterPair), 1, {kFirstBank, 0}, {0, kNoStatus}});
      }
      break;
    case chip::ChipKind::none:
      break;
  }
}

Card::~Card() = default;

const Card::PortWindow* Card::window_for(uint16_t port, int* offset) const {
  for (const PortWindow& w : windows_) {
    if (port >= w.base && port < w.base + 2 * w.pairs) {
      *offset = port - w.base;
      return &w;
    }
  }
  return nullptr;
}

void Card::out(uint16_t port, uint8_t value) {
  int offset = 0;
  const PortWindow* w = synth_ ? window_for(port, &offset) : nullptr;
  if (!w) return;
  const uint8_t banks = w->banks[offset >> 1];
  const bool value_port = (offset & 1) != 0;
  for (int bank = 0; bank < 2; ++bank) {
    if (!(banks & (1 << bank))) continue;
    if (!value_port) {
      latch_[bank] = value;
      continue;
    }
    const uint16_t reg = static_cast<uint16_t>((bank << 8) | latch_[bank]);
    synth_->write(reg, value);
    if (observer_) observer_(reg, value);
  }
}

void Card::write_register(uint16_t reg, uint8_t value) {
  if (!synth_) return;
  synth_->write(reg, value);
  if (observer_) observer_(reg, value);
}

uint8_t Card::in(uint16_t port) {
  int offset = 0;
  const PortWindow* w = synth_ ? window_for(port, &offset) : nullptr;
  if (!w || (offset & 1) != 0) return kOpenBus;
  const int8_t bank = w->status_bank[offset >> 1];
  return bank < 0 ? kOpenBus : synth_->status(bank);
}

void Card::set_muted(chip::PartMask parts) {
  muted_ = parts;
  if (synth_) synth_->set_muted(parts);
}

void Card::keep_part_history(size_t frames) {
  if (synth_) synth_->keep_part_history(frames);
}

size_t Card::part_history_length() const { return synth_ ? synth_->part_history_length() : 0; }

void Card::part_history(int part, int16_t* out, size_t n) const {
  if (synth_) synth_->part_history(part, out, n);
}

void Card::part_history_frames(int16_t* out, size_t n) const {
  if (synth_) synth_->part_history_frames(out, n);
}

void Card::generate(int16_t* stereo, size_t frames) {
  if (!synth_) {
    std::fill(stereo, stereo + frames * 2, int16_t{0});
  } else {
    synth_->generate(stereo, frames);
    if (fm_volume_ < 255) {
      for (size_t i = 0; i < frames * 2; ++i) stereo[i] = static_cast<int16_t>(stereo[i] * fm_volume_ / 255);
    }
  }
  output_.process(stereo, frames);
}

void Card::skip(size_t frames) {
  if (!synth_) return;
  if (!output_.active()) {
    synth_->skip(frames);
    return;
  }
  // The output's capacitors charge whether or not anyone listens: the stage
  // sees every frame, so that the sound after a skip goes on from the right
  // state (and both sides of a pair of chips stay alike).
  int16_t scratch[2 * 512];
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(512, frames - done);
    generate(scratch, n);
    done += n;
  }
}

}  // namespace platform
