// The emulated sound card: its models by name, the FM chip behind the I/O
// ports each model decodes (number/status, then value, of the first bank or
// chip, and of the second), the Sound Blaster DSP and mixer, and the card's
// analogue output stage. The port map is drawn in card.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fault.h"
#include "chip/opl.h"
#include "chip/synth.h"
#include "platform/output_stage.h"

namespace platform {

// The card models by name, as the real cards were (2x0 is the Sound Blaster
// base port, CardConfig::sb_port):
//
//   model   chip        DSP    FM ports                                  output low-pass
//   adlib   one OPL2    none   388-389                                   none
//   sb2     one OPL2    2.01   2x8-2x9, 388-389                          12 kHz
//   sbpro   two OPL2s   3.00   2x0-2x1 left chip, 2x2-2x3 right chip,    8 kHz
//                              2x8-2x9 and 388-389 both chips
//   sbpro2  OPL3        3.02   2x0-2x3, 2x8-2x9 (first bank), 388-38B    8 kHz
//   sb16    OPL3        4.05   as sbpro2                                 none
enum class CardModel { adlib, sb2, sbpro, sbpro2, sb16 };

// The analogue output after the chip: `automatic` is the model's own (the
// coupling capacitors' DC block and its low-pass), `off` the chip's exact samples.
enum class OutputFilter { automatic, off };

struct CardConfig {
  chip::ChipKind chip = chip::ChipKind::opl3;
  // Where the FM chip answers: -1 for the model's port map; a port here puts
  // the chip alone at port..port+3 (number and value of the first bank or
  // chip, then of the second), replacing the model's FM ports.
  int port = -1;
  int dsp_version = 0x405;  // Sound Blaster DSP, major*256+minor; -1 when the card has none
  CardModel model = CardModel::sb16;
  int sb_port = 0x220;                      // the Sound Blaster base port, 2x0
  OutputFilter filter = OutputFilter::off;  // the bare chip unless asked for
  chip::PartMask muted = 0;                 // parts of the music kept out of the card's output (chip/synth.h)
};

// The chip kinds' names (chip/opl.h).
using chip::chip_kind_name;
using chip::parse_chip_kind;

// What a card model is made of.
struct CardModelInfo {
  CardModel model;
  const char* name;         // as the settings and --card spell it
  const char* description;  // for people: "Sound Blaster Pro (two OPL2s)"
  chip::ChipKind chip;
  int dsp_version;           // -1: no DSP
  bool sound_blaster_ports;  // decodes 2x0-2x9 besides the AdLib ports 388-38B
  double low_pass_hz;        // the output's first-order low-pass corner; 0: none
};
const CardModelInfo& card_model_info(CardModel model);
// "adlib", "sb2", ... -> model; false for anything else.
bool parse_card_model(const std::string& text, CardModel* out);
// The accepted model names, for messages: "adlib, sb2, sbpro, sbpro2 or sb16".
const char* card_model_names();
// The card that came with a chip (what --chip=KIND picks): sb2 for one OPL2,
// sbpro for two, sb16 for an OPL3 and for no chip at all.
CardModel card_model_for_chip(chip::ChipKind chip);
// A model as it left the factory: its chip, DSP and port map; the filter off.
CardConfig card_config(CardModel model);
// What a register log says of the card it came from, so that it can be
// replayed on the same card: "card sbpro filter auto (DC block at 3 Hz,
// low-pass at 8000 Hz)", with the overrides of the model ("chip_port 388",
// "dsp_version none") where there are any.
std::string card_log_comment(const CardConfig& config);

// The card as the settings and the command line choose it. Each field is
// empty when not given. The command line's card and chip, when it gives
// either, replace the settings' pair; then `card` picks the model (or, when
// only `chip` is given, the card that came with that chip), `chip` overrides
// the model's chip; chip_port, dsp_version and sb_port override the model's
// ports and DSP, and `filter` is auto (the default) or off.
struct CardChoice {
  std::string card, chip;                  // from the settings
  std::string command_card, command_chip;  // from --card and --chip
  std::string chip_port;                   // hexadecimal
  std::string dsp_version;                 // hexadecimal, or "none"
  std::string sb_port;                     // hexadecimal, 210 to 280
  std::string filter;                      // auto or off
  // Where a setting was read ("FILE line N, key KEY"), for the messages;
  // empty: "the settings".
  std::function<std::string(const std::string& section, const std::string& key)> place;
};
// False when a setting is unusable, with *fault's `what` one line naming the
// bad setting, where it was read and what it accepts.
bool resolve_card(const CardChoice& choice, CardConfig* out, base::Fault* fault);

class Card {
 public:
  explicit Card(const CardConfig& config);
  ~Card();

  const CardConfig& config() const { return config_; }
  chip::Synth* synth() { return synth_.get(); }

  // Port I/O as the card decodes it (see the port map in card.cpp): a port
  // the card does not decode reads 0xFF and ignores writes.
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

  // The sound leaving the card: the chip, the mixer's FM volume, then the
  // analogue output stage (unless the filter is off).
  void generate(int16_t* stereo, size_t frames);
  // Frames whose sound nobody keeps (the chip's time still passes; with the
  // output stage on, its filters still see them).
  void skip(size_t frames);
  const OutputStage& output_stage() const { return output_; }

  // The parts of the music muted at the chip's output (chip::Synth::set_muted).
  void set_muted(chip::PartMask parts);
  chip::PartMask muted() const { return muted_; }
  // Each part's recent sound, kept while a display asks for it
  // (chip::Synth::keep_part_history); nothing without a chip.
  void keep_part_history(size_t frames);
  size_t part_history_length() const;
  void part_history(int part, int16_t* out, size_t n) const;
  void part_history_frames(int16_t* out, size_t n) const;

  // A register write straight to the chip (reg 0x000-0x1FF), as a register
  // stream places it: no port, no bus time. The observer sees it too.
  void write_register(uint16_t reg, uint8_t value);

  // Called for every register write that reaches a chip: reg 0x000-0x1FF. A
  // write that reaches both chips of a pair is reported for each of them.
  using WriteObserver = std::function<void(uint16_t reg, uint8_t value)>;
  void set_write_observer(WriteObserver observer) { observer_ = std::move(observer); }

 private:
  // One decoded block of ports: one or two number/value pairs, each reaching
  // a set of register banks (bit 0 the first bank or chip, bit 1 the second).
  struct PortWindow {
    uint16_t base;
    uint8_t pairs;          // 1: base, base+1; 2: also base+2, base+3
    uint8_t banks[2];       // which banks each pair writes
    int8_t status_bank[2];  // whose status the pair's number port reads; -1: 0xFF
  };
  const PortWindow* window_for(uint16_t port, int* offset) const;

  CardConfig config_;
  std::unique_ptr<chip::Synth> synth_;
  std::vector<PortWindow> windows_;
  uint8_t latch_[2] = {0, 0};  // register number last written to each bank
  int fm_volume_ = 255;
  chip::PartMask muted_ = 0;
  OutputStage output_;
  int dsp_version_read_ = -1;
  WriteObserver observer_;
};

}  // namespace platform
