// The register log: every chip register write of a session with its timing
// (--opl-log), from which any chip model can make the same sound again. This
// room holds its writers (the text format, and VGM in vgm_log.h) and the
// reader of the text format (for oplrender and the tests).
//
// The text format:
//
//   # comment              ignored, as are blank lines
//   chip opl2|dual|opl3    the card, before anything else
//   w REG VAL              write VAL to REG (hexadecimal, REG 000-1FF)
//   g N                    make N frames (decimal)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/fault.h"
#include "chip/opl.h"
#include "chip/synth.h"

namespace reglog {

// ---- writing -------------------------------------------------------------------------------------

// Where a session's register writes are logged, with the frame of each.
class RegisterLogWriter {
 public:
  virtual ~RegisterLogWriter() = default;
  virtual void write(uint16_t reg, uint8_t value, uint64_t frame) = 0;
  // Writes what is still to be written (the frames made since the last
  // write) and closes the file; false if writing failed.
  virtual bool close(uint64_t frame) = 0;
  // A loop may start here, at `frame` (the current one): logs that keep
  // loops note the place. Logs without loops ignore it.
  virtual void mark_position(uint64_t) {}
  // The music's loop starts at `frame`, a position marked before (the first
  // call counts); logs without loops ignore it.
  virtual void set_loop_start(uint64_t) {}
  // The sound heard starts at `frame` (the first frame of a render or of a
  // live session), and: the sound heard since then ended after `frames`
  // frames (the render's length). Logs that count only the time heard (VGM)
  // put what is written outside that time at its start or its end; the text
  // log keeps every frame and ignores both.
  virtual void sound_starts(uint64_t) {}
  virtual void sound_ends(uint64_t) {}
  // The music itself (its last pass, before the notes' release) ended after
  // `frames` frames of the sound heard: logs that keep loops end the loop
  // there. Call it before sound_ends.
  virtual void music_ends(uint64_t) {}
};

// Writes every register write in the text format ("chip KIND", "w REG VAL",
// "g FRAMES"), so that any chip model can render the session.
class RegisterLog : public RegisterLogWriter {
 public:
  RegisterLog() = default;
  ~RegisterLog() override;
  RegisterLog(const RegisterLog&) = delete;
  RegisterLog& operator=(const RegisterLog&) = delete;
  // Starts the log for a card with `chip`; frames are counted from `frame`.
  // `comment`, if any, goes on a comment line of its own before the chip line.
  bool open(const std::string& path, chip::ChipKind chip, uint64_t frame = 0, const std::string& comment = "");
  void write(uint16_t reg, uint8_t value, uint64_t frame) override;
  bool close(uint64_t frame) override;

 private:
  void flush_frames(uint64_t frame);
  std::FILE* file_ = nullptr;
  uint64_t last_frame_ = 0;
};

// ---- reading -------------------------------------------------------------------------------------

using chip::Synth;

struct LogStep {
  enum Type : uint8_t { write, generate };
  Type type;
  uint16_t reg;
  uint8_t value;
  uint64_t frames;
};

struct LogProgram {
  chip::ChipKind kind = chip::ChipKind::opl3;
  std::vector<LogStep> steps;
  uint64_t frames = 0;  // total frames the program makes
};

// What a log may hold: ten hours of frames (the player's longest render),
// and a file of at most kMaxLogBytes (a ten-hour song's log is far smaller).
constexpr uint64_t kMaxLogFrames = uint64_t{36000} * chip::kFrameRate;
constexpr size_t kMaxLogBytes = size_t{256} << 20;

// Parses a program; on failure false, with "line N: what is wrong" as the
// fault's `what`.
bool parse_log(std::istream& in, LogProgram* program, base::Fault* fault);
// The program in the file at `path`; on failure false, the fault naming the
// file (a fault in its text as parse_log gives it, of the kind `other`).
bool read_log_file(const std::string& path, LogProgram* program, base::Fault* fault);
// A read_log_file fault as one line: "FILE: line N: what is wrong" for a
// fault in the text, "FILE what" for a file that cannot be read.
std::string log_fault_text(const base::Fault& fault);

// Runs the program on a fresh chip of its kind; `sink` receives the frames in
// order, in blocks (interleaved signed 16-bit stereo).
template <typename Sink>
void play_log(const LogProgram& program, Synth& synth, Sink&& sink) {
  constexpr uint64_t kBlock = 4096;
  std::vector<int16_t> buffer(kBlock * 2);
  for (const LogStep& s : program.steps) {
    if (s.type == LogStep::write) {
      synth.write(s.reg, s.value);
      continue;
    }
    for (uint64_t done = 0; done < s.frames;) {
      const size_t n = static_cast<size_t>(std::min(kBlock, s.frames - done));
      synth.generate(buffer.data(), n);
      sink(buffer.data(), n);
      done += n;
    }
  }
}

// The whole sound of a program in one buffer.
std::vector<int16_t> render_log(const LogProgram& program);

}  // namespace reglog
