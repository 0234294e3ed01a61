// Register streams: the chip's music as games and captures keep it, a list of
// timed register writes for a chip of a named kind. This header is the room's
// public face: the one model every reader fills, the readers behind one table
// (probe by content, read), and the schedule that puts a stream's writes on
// the chip's frames.
//
// The formats (one reader file each):
//   VGM 1.00-1.72 (vgm.cpp)   "Vgm ": YM3812 (one or two), YM3526, Y8950, YMF262;
//                             44100 units a second; a loop point; a GD3 tag
//   VGZ (vgz.cpp)             a VGM file compressed with gzip
//   DOSBox DRO (dro.cpp)      "DBRAWOPL" 0.1 (both header forms) and 2.0; milliseconds
//   id IMF (imf.cpp)          type 0 and 1, by the extension .imf or .wlf (no
//                             signature); 560 units a second (700 for .wlf)
//   register log (text_log.cpp) the program's own --opl-log text; chip frames
//
// Exact timing. A stream plays on a freshly reset chip of the kind it names.
// A write the stream places at time t (in its units, `units` a second)
// reaches the chip before chip frame floor(t * 49716 / units); a stream of
// length L is floor(L * 49716 / units) frames long. Pass k > 0 of a looping
// stream plays the writes from the loop point on again, shifted by the
// length of the loop, so no pass drifts from the stream's own clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fault.h"
#include "chip/opl.h"
#include "reglog/vgm_format.h"

namespace stream {

// ---- the model -----------------------------------------------------------------------------------

enum class Format { vgm, vgz, dro, imf, register_log };
// "VGM", "VGZ", "DOSBox DRO", "id IMF", "register log".
const char* format_name(Format format);

// One register write: reg 0x000-0x1FF (0x1xx: the second bank of an OPL3 or
// the second chip of a pair), at `time` units from the stream's start.
struct Write {
  uint64_t time : 47;
  uint64_t reg : 9;
  uint64_t value : 8;
};
// The latest time a stream may place a write (more than 90 years at 49716 a second).
constexpr uint64_t kMaxTime = (uint64_t{1} << 47) - 1;

// A chip the file names, as its header gives it: "YM3812", 3579545 Hz, 2 of them.
struct ChipInfo {
  std::string name;
  uint32_t clock = 0;
  int count = 1;
};

// The tag: VGM's GD3 strings (English, or the Japanese where the English is
// empty), IMF's text after the data. Empty fields are unknown.
struct Tag {
  std::string track, game, system, author, date, ripper, notes;
};

struct Loop {
  uint64_t time = 0;       // where the loop starts, in units
  size_t first_write = 0;  // the first write of the loop
};

struct Stream {
  Format format = Format::vgm;
  std::string version;                       // "1.51", "0.1", "2.0", "type 1", ""
  chip::ChipKind chip = chip::ChipKind::opl2;  // the card it plays on
  std::vector<ChipInfo> chips;               // as the file names them
  uint32_t units = 44100;                    // time units a second
  std::vector<Write> writes;                 // in the order they reach the chip, times never falling
  uint64_t length = 0;                       // units; at least the last write's time
  std::optional<Loop> loop;                  // VGM's loop point; the others loop from the start
  Tag tag;
  // What was dropped or mended while reading, one line each ("cut inside a
  // command at byte 1234: the rest, 10 bytes, dropped"); empty for a clean file.
  std::vector<std::string> dropped;
};

// Where a loop starts: the stream's own loop point, else its start.
Loop loop_of(const Stream& stream);

// ---- reading -------------------------------------------------------------------------------------

// Files and unpacked VGZ data are read up to this size: the largest real
// stream files are a few megabytes.
constexpr size_t kMaxBytes = size_t{256} << 20;
// No place in the file (the file as a whole, no loop, no tag).
constexpr size_t kNoPlace = SIZE_MAX;

// What a reader may need besides the bytes.
struct ReadOptions {
  std::string name;             // the file's name: IMF is known by its extension, .wlf plays at 700 Hz
  std::optional<int> imf_rate;  // --imf-rate: IMF units a second
};
// IMF rates: id's Wolfenstein 3-D music (.wlf) runs at 700 Hz, most other
// IMF files at 560 Hz, a few at 280 Hz; --imf-rate takes 1 to 100000.
constexpr int kImfRate = 560;
constexpr int kWlfRate = 700;
constexpr int kMaxImfRate = 100000;

// One reader: whether it takes these bytes (by content; IMF by the name's
// extension), and its read. read returns false and sets *fault on a file it
// refuses; a damaged file whose readable part plays is read with lines in
// Stream::dropped.
struct Reader {
  Format format;
  bool (*probe)(const uint8_t* data, size_t size, const ReadOptions& options);
  bool (*read)(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);
};
// Every reader, in the order probes are asked.
const std::vector<Reader>& readers();
// The reader that takes the bytes, or null.
const Reader* find_reader(const uint8_t* data, size_t size, const ReadOptions& options);

// The file's bytes, at most kMaxBytes; false with the reason in *fault.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes, base::Fault* fault);
// find_reader and its read; a stream that holds no write or takes no time is
// refused too.
bool read_stream(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault);
bool read_stream_file(const std::string& path, const ReadOptions& options, Stream* stream, base::Fault* fault);

// ---- playing -------------------------------------------------------------------------------------

// The chip frame before which a write at `time` units reaches the chip.
uint64_t frame_at(uint64_t time, uint32_t units);

// The card's chip kind may differ from the stream's: whether a write of a
// `from` stream reaches a `card` chip (false: the card cannot take it, as the
// second bank or chip on an OPL2, or the OPL3's own registers on a pair).
bool card_takes(chip::ChipKind card, chip::ChipKind from, uint16_t reg);

// The writes of `passes` passes of a stream (0: looping for ever) on the
// chip's frames, in order. The first pass is the whole stream; each further
// one plays from the loop point (loop_of) on. A stream whose loop takes no
// time plays one pass whatever is asked.
class Schedule {
 public:
  Schedule(const Stream& stream, unsigned passes);

  // The frame before which the next write is due; frames() when none is left.
  uint64_t next_frame() const { return next_frame_; }
  // Every write due before frame `frame` + 1 (at or before `frame`), to
  // sink(reg, value), in order.
  template <typename Sink>
  void play(uint64_t frame, Sink&& sink) {
    while (next_frame_ <= frame && !done_) {
      const Write& w = stream_->writes[index_];
      sink(static_cast<uint16_t>(w.reg), static_cast<uint8_t>(w.value));
      advance();
    }
  }
  // All frames of the passes asked for; UINT64_MAX when looping for ever.
  uint64_t frames() const { return end_frame_; }
  // The stream's time, in units, at chip frame `frame`, within its pass
  // (the first pass from 0, the others from the loop's start).
  uint64_t time_at(uint64_t frame) const;
  // The pass (0 the first) that chip frame `frame` lies in.
  unsigned pass_at(uint64_t frame) const;
  // The chip frame at the stream's time `time` in pass `pass` (a later pass
  // runs from the loop's start: an earlier time is its start).
  uint64_t frame_in_pass(unsigned pass, uint64_t time) const;
  // Back to the start of the first pass.
  void rewind();

 private:
  void advance();
  void settle();  // next_frame_ for index_ in pass_

  const Stream* stream_;
  unsigned passes_;
  Loop loop_;
  uint64_t loop_length_;  // units
  uint64_t end_frame_;
  unsigned pass_ = 0;
  size_t index_ = 0;
  bool done_ = false;
  uint64_t next_frame_ = 0;
};

// The whole sound of `passes` passes (at least one) of a stream on a freshly
// reset chip of kind `card` (the stream's own when none), interleaved
// signed 16-bit stereo at the chip's rate; writes the card cannot take are
// dropped and counted in *dropped.
std::vector<int16_t> render(const Stream& stream, unsigned passes = 1, std::optional<chip::ChipKind> card = std::nullopt,
                            uint64_t* dropped = nullptr);

// The standard clocks of the chips.
using reglog::kYm3812Clock;
using reglog::kYmf262Clock;

}  // namespace stream
