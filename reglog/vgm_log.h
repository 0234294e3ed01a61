// The VGM register-log writer (--opl-log=FILE.vgm); the format is drawn at
// the top of vgm_log.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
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
// commands are written as they come, a second late; the header is completed
// at close.
// With a loop, the file ends where the music ends (music_ends): the loop
// runs from its start to the last music write, and the notes' release and
// the exit reset after it are left out, so a VGM player's loop holds music
// only.
// The waits count the sound heard only (from sound_starts to sound_ends):
// what is written before it (the start-up) stands at the start of the data,
// what is written after it (the exit reset) at its end, so that the waits add
// up to the length of what was heard. Without sound_starts, no waits.
class VgmLog : public RegisterLogWriter {
 public:
  VgmLog() = default;
  ~VgmLog() override;
  VgmLog(const VgmLog&) = delete;
  VgmLog& operator=(const VgmLog&) = delete;

  bool open(const std::string& path, chip::ChipKind chip);
  void set_title(const std::string& title) { title_ = title; }
  void write(uint16_t reg, uint8_t value, uint64_t frame) override;
  void mark_position(uint64_t frame) override;
  void set_loop_start(uint64_t frame) override;
  void sound_starts(uint64_t frame) override;
  void sound_ends(uint64_t frames) override;
  void music_ends(uint64_t frames) override;
  bool close(uint64_t frame) override;
  // VGM samples (44100 Hz) in `frames` of the chip's frames, rounded down.
  static uint64_t samples_at(uint64_t frames);

 private:
  struct Position {
    uint64_t offset;  // in the file
    uint64_t sample;
  };
  // A write or a marked place, held back until its time is known.
  struct Held {
    uint64_t frame;
    bool is_mark;
    uint8_t command, reg, value;
  };
  static constexpr size_t kBufferSize = 1 << 16;
  static constexpr size_t kMaxMarks = 1024;  // more than a module has orders
  // How long a write is held back: a second, the most port time the machine
  // makes before the sound hears it, so that a write the render's end leaves
  // out is still held when the end is told.
  static constexpr uint64_t kHeldFrames = chip::kFrameRate;
  void hold(const Held& event);
  void place_held(uint64_t up_to_frame);
  void place(const Held& event);
  void wait_until(uint64_t frame);
  void flush_buffer();

  std::FILE* file_ = nullptr;
  chip::ChipKind chip_ = chip::ChipKind::opl3;
  uint64_t heard_ = 0;                  // frames heard before the present span
  std::optional<uint64_t> span_start_;  // the frame the sound heard now started at
  uint64_t sample_ = 0;                 // samples waited so far
  std::vector<uint8_t> buffer_;         // bytes not yet in the file
  uint64_t written_ = 0;                // bytes in the file
  std::deque<Held> held_;               // the last second's writes and marks, oldest first
  std::map<uint64_t, Position> marks_;  // frame -> where a loop may start
  std::optional<Position> loop_;
  std::optional<uint64_t> wanted_loop_;  // the loop's mark, still held
  // Where each event placed lately began (before its wait), so that a loop
  // can end at the music's end: the file is cut there at close, and what
  // follows (the notes' release, the exit reset) is left out of the loop.
  struct Placed {
    uint64_t frame;
    Position at;
  };
  std::deque<Placed> placed_;
  static constexpr uint64_t kPlacedFrames = 16 * chip::kFrameRate;  // more than the release and the hold
  std::optional<uint64_t> music_end_;                              // the frame the music ended at
  uint64_t music_end_sample_ = 0;
  std::string title_;
  bool ok_ = true;
};

}  // namespace reglog
