// A stream's writes on the chip's frames (see stream.h: the exact timing).
#include <algorithm>

#include "chip/synth.h"
#include "stream/stream.h"

namespace stream {

namespace {

using Wide = unsigned __int128;

// floor(time * 49716 / units), held at UINT64_MAX - 1 beyond it (a length
// no one plays to the end, and still short of "for ever").
uint64_t frame_of(Wide time, uint32_t units) {
  // The 128-bit product cannot overflow: 2^32 passes of a 64-bit loop length stay near 2^96, and
  // the frame rate adds about 16 bits.
  const Wide frame = time * static_cast<unsigned>(chip::kFrameRate) / units;
  return frame >= UINT64_MAX ? UINT64_MAX - 1 : static_cast<uint64_t>(frame);
}

}  // namespace

uint64_t frame_at(uint64_t time, uint32_t units) { return frame_of(time, units); }

bool card_takes(chip::ChipKind card, chip::ChipKind from, uint16_t reg) {
  const bool high = reg & chip::kSecondBank;
  const int low = reg & 0xFF;
  switch (card) {
    case chip::ChipKind::opl2:
      return !high;
    // The OPL3's own registers would reach the second chip's timers.
    case chip::ChipKind::dual:
      return !(from == chip::ChipKind::opl3 && (reg == chip::kFourOp || reg == chip::kOpl3Mode));
    // The second chip's test, timer and unused registers would be the OPL3's
    // four-operator and OPL3-mode switches.
    case chip::ChipKind::opl3:
      // The mask brings the nine-bit register number down to its low byte, to compare with low.
      return !(from == chip::ChipKind::dual && high && low >= chip::kTest && low <= (chip::kOpl3Mode & 0xFF));
    case chip::ChipKind::none:
      break;
  }
  return false;
}

// Only a pointer to the stream is kept, so the stream must outlive the schedule. A loop point past
// the end gives a loop length of 0, not a wrapped one.
Schedule::Schedule(const Stream& stream, unsigned passes)
    : stream_(&stream),
      passes_(passes),
      loop_(loop_of(stream)),
      loop_length_(stream.length - std::min(stream.length, loop_.time)) {
  // Without this, an endless schedule of a zero-length loop would keep play() on one frame for
  // ever.
  if (loop_length_ == 0 || loop_.first_write > stream.writes.size()) passes_ = 1;
  // The first pass is the whole stream, each further one the loop.
  end_frame_ =
      passes_ == 0 ? UINT64_MAX : frame_of(Wide{stream.length} + Wide{passes_ - 1} * loop_length_, stream.units);
  // Must follow end_frame_, which settle() reads at once when the stream has no writes.
  rewind();
}

void Schedule::rewind() {
  pass_ = 0;
  index_ = 0;
  done_ = stream_->writes.empty();
  settle();
}

void Schedule::settle() {
  if (done_) {
    next_frame_ = end_frame_;
    return;
  }
  const uint64_t t = stream_->writes[index_].time;
  // With length 1000 and a loop from 400, a write at 500 falls in pass 2 at 1000 + 600 + 100 =
  // 1700.
  const Wide at = pass_ == 0 ? Wide{t} : Wide{stream_->length} + Wide{pass_ - 1} * loop_length_ + (t - loop_.time);
  next_frame_ = frame_of(at, stream_->units);
}

void Schedule::advance() {
  if (++index_ >= stream_->writes.size()) {
    // A loop that holds no writes ends the writes here, while frames() still counts its silent
    // passes.
    if ((passes_ == 0 || pass_ + 1 < passes_) && loop_.first_write < stream_->writes.size()) {
      ++pass_;
      index_ = loop_.first_write;
    } else {
      done_ = true;
    }
  }
  settle();
}

uint64_t Schedule::time_at(uint64_t frame) const {
  const Wide t = Wide{frame} * stream_->units / static_cast<unsigned>(chip::kFrameRate);
  if (t < stream_->length || loop_length_ == 0) return static_cast<uint64_t>(std::min<Wide>(t, stream_->length));
  // With length 1000 and a loop from 400, 1700 gives 400 + 700 % 600 = 500, the reverse of
  // settle().
  return loop_.time + static_cast<uint64_t>((t - stream_->length) % loop_length_);
}

unsigned Schedule::pass_at(uint64_t frame) const {
  const Wide t = Wide{frame} * stream_->units / static_cast<unsigned>(chip::kFrameRate);
  if (t < stream_->length || loop_length_ == 0) return 0;
  const Wide pass = 1 + (t - stream_->length) / loop_length_;
  return pass > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(pass);
}

uint64_t Schedule::frame_in_pass(unsigned pass, uint64_t time) const {
  if (pass == 0 || loop_length_ == 0) return frame_of(std::min(time, stream_->length), stream_->units);
  // The clamp needs loop_.time <= length, which a nonzero loop_length_ guarantees.
  const uint64_t in_loop = std::clamp(time, loop_.time, stream_->length) - loop_.time;
  return frame_of(Wide{stream_->length} + Wide{pass - 1} * loop_length_ + in_loop, stream_->units);
}

std::vector<int16_t> render(const Stream& stream, unsigned passes, std::optional<chip::ChipKind> card,
                            uint64_t* dropped) {
  const chip::ChipKind kind = card.value_or(stream.chip);
  if (dropped) *dropped = 0;
  if (kind == chip::ChipKind::none) return {};
  chip::Synth synth(kind);
  // Zero passes would mean looping for ever, with no finite buffer to fill.
  Schedule schedule(stream, std::max(passes, 1u));
  const uint64_t end = schedule.frames();
  std::vector<int16_t> out(static_cast<size_t>(end) * 2);
  for (uint64_t frame = 0; frame < end;) {
    // Writes go in before the frame's samples are made. play() takes all that are due, so
    // next_frame() then lies past this frame, or is the end, and the loop moves on.
    schedule.play(frame, [&](uint16_t reg, uint8_t value) {
      if (card_takes(kind, stream.chip, reg))
        synth.write(reg, value);
      else if (dropped)
        ++*dropped;
    });
    const uint64_t next = std::min(schedule.next_frame(), end);
    synth.generate(out.data() + frame * 2, static_cast<size_t>(next - frame));
    frame = next;
  }
  return out;
}

}  // namespace stream
