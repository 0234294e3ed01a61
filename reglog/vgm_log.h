// The VGM register-log writer (--opl-log=FILE.vgm); the format is drawn at
// the top of vgm_log.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chip/opl.h"
#include "reglog/register_log.h"

namespace reglog {

// Writes the register writes as a VGM file (version 1.51): the card's chips
// and clocks in the header, the writes with waits in 44100 Hz samples, the
// music's loop, and a GD3 tag with the title and the program's name. The
// commands are written as they come; the header is completed at close.
class VgmLog : public RegisterLogWriter {
 public:
  VgmLog() = default;
  ~VgmLog() override;
  VgmLog(const VgmLog&) = delete;
  VgmLog& operator=(const VgmLog&) = delete;

  bool open(const std::string& path, opl::ChipKind chip, uint64_t frame = 0);
  void set_title(const std::string& title) { title_ = title; }
  void write(uint16_t reg, uint8_t value, uint64_t frame) override;
  void mark_position(uint64_t frame) override;
  void set_loop_start(uint64_t frame) override;
  bool close(uint64_t frame) override;
  // VGM samples (44100 Hz) in `frames` of the chip's frames, rounded down.
  static uint64_t samples_at(uint64_t frames);

 private:
  struct Position {
    uint64_t offset;  // in the file
    uint64_t sample;
  };
  static constexpr size_t kBufferSize = 1 << 16;
  static constexpr size_t kMaxMarks = 1024;  // more than a module has orders
  void wait_until(uint64_t frame);
  void flush_buffer();

  std::FILE* file_ = nullptr;
  opl::ChipKind chip_ = opl::ChipKind::opl3;
  uint64_t start_frame_ = 0;
  uint64_t sample_ = 0;           // samples waited so far
  std::vector<uint8_t> buffer_;   // bytes not yet in the file
  uint64_t written_ = 0;          // bytes in the file
  std::map<uint64_t, Position> marks_;  // frame -> where a loop may start
  std::optional<Position> loop_;
  std::string title_;
  bool ok_ = true;
};

}  // namespace reglog
