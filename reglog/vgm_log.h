// The VGM register-log writer (--opl-log=FILE.vgm); the format is drawn at
// the top of vgm_log.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/opl.h"
#include "reglog/register_log.h"

namespace reglog {

// Writes the register writes as a VGM file (version 1.51): the card's chips
// and clocks in the header, the writes with waits in 44100 Hz samples, the
// music's loop, and a GD3 tag with the title and the program's name. The file
// is created at open and written whole at close.
class VgmLog : public RegisterLogWriter {
 public:
  bool open(const std::string& path, opl::ChipKind chip, uint64_t frame = 0);
  void set_title(const std::string& title) { title_ = title; }
  void write(uint16_t reg, uint8_t value, uint64_t frame) override;
  void set_loop_start(uint64_t frame) override;
  bool close(uint64_t frame) override;
  // The file's bytes, were the log closed at `end_frame`.
  std::vector<uint8_t> bytes(uint64_t end_frame) const;
  // VGM samples (44100 Hz) in `frames` of the chip's frames, rounded down.
  static uint64_t samples_at(uint64_t frames);

 private:
  struct Write {
    uint64_t frame;
    uint16_t reg;
    uint8_t value;
  };
  std::string path_;
  opl::ChipKind chip_ = opl::ChipKind::opl3;
  uint64_t start_frame_ = 0;
  std::vector<Write> writes_;
  std::optional<uint64_t> loop_frame_;
  std::string title_;
  bool open_ = false;
};

}  // namespace reglog
