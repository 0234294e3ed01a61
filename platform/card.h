// The emulated sound card: the FM chip behind its I/O ports (number/status at
// base, value at base+1, second bank or second chip at base+2/base+3), and
// the Sound Blaster DSP and mixer. The port map is drawn in card.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chip/opl.h"
#include "chip/synth.h"

namespace platform {

struct CardConfig {
  using Chip = opl::ChipKind;
  Chip chip = Chip::opl3;
  int port = 0x388;          // the FM chip's base port
  int dsp_version = 0x405;   // Sound Blaster DSP, major*256+minor; -1 when the card has none
};

// The chip kinds' names (chip/opl.h).
using opl::chip_kind_name;
using opl::parse_chip_kind;

class Card {
 public:
  explicit Card(const CardConfig& config);
  ~Card();

  const CardConfig& config() const { return config_; }
  chip::Synth* synth() { return synth_.get(); }

  void out(uint16_t port, uint8_t value);
  uint8_t in(uint16_t port);

  // Sound Blaster services. The mixer's FM volume (0-255) scales the output.
  int dsp_version() const { return config_.dsp_version; }
  bool has_mixer() const { return config_.dsp_version >= 0x300; }
  // Reading the DSP version, as the driver does before it uses the mixer;
  // the version last read (-1 before any read) decides whether the mixer
  // answers. A new card has not been read.
  int read_dsp_version() { return dsp_version_read_ = config_.dsp_version; }
  int dsp_version_read() const { return dsp_version_read_; }
  void set_fm_volume(int volume) { fm_volume_ = volume; }
  int fm_volume() const { return fm_volume_; }

  void generate(int16_t* stereo, size_t frames);
  void skip(size_t frames);

  // Called for every register write that reaches the chip: reg 0x000-0x1FF.
  using WriteObserver = std::function<void(uint16_t reg, uint8_t value)>;
  void set_write_observer(WriteObserver observer) { observer_ = std::move(observer); }

 private:
  CardConfig config_;
  std::unique_ptr<chip::Synth> synth_;
  uint8_t latch_[2] = {0, 0};  // register number last written to each bank
  int fm_volume_ = 255;
  int dsp_version_read_ = -1;
  WriteObserver observer_;
};

}  // namespace platform
