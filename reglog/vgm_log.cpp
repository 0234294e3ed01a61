// The VGM register-log writer (--opl-log=FILE.vgm): the card's register
// writes as a VGM 1.51 file, the form in which chip music is collected and
// played by VGM players.
//
// File layout (all numbers little-endian; "rel" offsets count from their own
// field):
//   0x00 "Vgm "               0x04 end-of-file offset (rel)
//   0x08 version 0x00000151   0x14 GD3 tag offset (rel)
//   0x18 total samples        0x1C loop offset (rel; 0: no loop)
//   0x20 loop samples         0x34 data offset (rel): the data starts at 0x80
//   0x50 YM3812 clock         (3579545 Hz; bit 30 set: two YM3812s)
//   0x5C YMF262 clock         (14318180 Hz)
// Commands:
//   0x5A rr dd   YM3812 write          0xAA rr dd  the second YM3812
//   0x5E rr dd   YMF262 port 0 write   0x5F rr dd  YMF262 port 1
//   0x61 nn nn   wait n samples        0x62 wait 735, 0x63 wait 882
//   0x70-0x7F    wait 1-16 samples     0x66 end of the data
// then the GD3 tag: "Gd3 ", version 0x100, length, and eleven UTF-16LE
// strings, each ending in 0 (title, its Japanese form, game, -, system, -,
// author, -, date, who made the file, notes).
//
// VGM counts time in samples at 44100 Hz; the card makes 49716 frames a
// second. Each write's sample is computed from the frames heard before it
// (frames * 44100 / 49716, rounded down), so the remainder is carried and the
// waits never drift from the chip's clock. Only the sound heard counts: a
// render's or a live session's frames, from the first (sound_starts) to the
// render's end (sound_ends). The card's detection and set-up before it take
// no time in the file, and neither does the exit reset after a render, whose
// frames no one hears: those writes stand, in order, at the start of the
// data and at its end. The waits then add up to the render's length.
//
// The commands go to the file a second after they come (through a buffer),
// so a long session needs no memory for them; the second they are held back
// lets the render's end, told after the render, still find the writes that
// fall after it (the notes' release at a cut, whose port time no frame of the
// render holds). The header, whose lengths and loop are known only at the
// end, is written over its place at close, and the GD3 tag follows the data. Where the music's loop may start, the caller marks the
// position as it passes (mark_position); set_loop_start picks one of them.
#include "reglog/vgm_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "reglog/vgm_format.h"

namespace reglog {

namespace {

constexpr uint32_t kVersion = 0x151;
constexpr size_t kHeaderSize = 0x80;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { base::write_le(b.data(), at, v, 4); }
void append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

void append_wait(std::vector<uint8_t>& b, uint64_t samples) {
  while (samples > 0) {
    if (samples <= 16) {
      b.push_back(static_cast<uint8_t>(kVgmWaitShort + samples - 1));
      return;
    }
    if (samples == 735 || samples == 882) {
      b.push_back(samples == 735 ? kVgmWait735 : kVgmWait882);
      return;
    }
    const uint64_t n = samples < 0xFFFF ? samples : 0xFFFF;
    b.push_back(kVgmWait);
    b.push_back(static_cast<uint8_t>(n));
    b.push_back(static_cast<uint8_t>(n >> 8));
    samples -= n;
  }
}

// UTF-8 text as UTF-16LE, ending in 0; a byte that starts no valid
// character becomes '?'.
void append_utf16(std::vector<uint8_t>& b, const std::string& text) {
  auto unit = [&](uint32_t u) {
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    uint32_t code = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const uint8_t cc = static_cast<uint8_t>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      code = (code << 6) | (cc & 0x3F);
    }
    if (!ok) {
      unit('?');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
    i += len;
  }
  unit(0);
}

}  // namespace

uint64_t VgmLog::samples_at(uint64_t frames) { return frames * kVgmSampleRate / chip::kFrameRate; }

VgmLog::~VgmLog() {
  if (file_) std::fclose(file_);
}

bool VgmLog::open(const std::string& path, chip::ChipKind chip) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  chip_ = chip;
  heard_ = 0;
  span_start_.reset();
  sample_ = 0;
  buffer_.assign(kHeaderSize, 0);  // the header's place, written over at close
  written_ = 0;
  held_.clear();
  marks_.clear();
  loop_.reset();
  wanted_loop_.reset();
  placed_.clear();
  music_end_.reset();
  ok_ = true;
  return true;
}

void VgmLog::wait_until(uint64_t frame) {
  if (!span_start_ || frame <= *span_start_) return;  // outside the sound heard: no time passes
  const uint64_t target = samples_at(heard_ + (frame - *span_start_));
  if (target <= sample_) return;
  append_wait(buffer_, target - sample_);
  sample_ = target;
}

void VgmLog::flush_buffer() {
  if (buffer_.empty()) return;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) ok_ = false;
  written_ += buffer_.size();
  buffer_.clear();
}

void VgmLog::hold(const Held& event) {
  held_.push_back(event);
  while (held_.front().frame + kHeldFrames < event.frame) {
    place(held_.front());
    held_.pop_front();
  }
}

void VgmLog::place_held(uint64_t up_to_frame) {
  while (!held_.empty() && held_.front().frame <= up_to_frame) {
    place(held_.front());
    held_.pop_front();
  }
}

void VgmLog::place(const Held& event) {
  placed_.push_back({event.frame, {written_ + buffer_.size(), sample_}});
  while (placed_.front().frame + kPlacedFrames < event.frame) placed_.pop_front();
  wait_until(event.frame);
  if (event.is_mark) {
    if (marks_.size() >= kMaxMarks || marks_.count(event.frame)) return;
    const Position here{written_ + buffer_.size(), sample_};
    marks_[event.frame] = here;
    if (!loop_ && wanted_loop_ == event.frame) loop_ = here;
    return;
  }
  buffer_.push_back(event.command);
  buffer_.push_back(event.reg);
  buffer_.push_back(event.value);
  if (buffer_.size() >= kBufferSize) flush_buffer();
}

void VgmLog::write(uint16_t reg, uint8_t value, uint64_t frame) {
  if (!file_) return;
  const bool high = reg > 0xFF;
  uint8_t command = kVgmYmf262Port0;
  if (chip_ == chip::ChipKind::opl2)
    command = kVgmYm3812;
  else if (chip_ == chip::ChipKind::dual)
    command = high ? kVgmSecondYm3812 : kVgmYm3812;
  else if (high)
    command = kVgmYmf262Port1;
  hold({frame, false, command, static_cast<uint8_t>(reg), value});
}

void VgmLog::mark_position(uint64_t frame) {
  if (!file_) return;
  hold({frame, true, 0, 0, 0});
}

void VgmLog::set_loop_start(uint64_t frame) {
  if (!file_ || loop_ || wanted_loop_) return;
  if (auto it = marks_.find(frame); it != marks_.end()) {
    loop_ = it->second;
    return;
  }
  for (const Held& e : held_) {
    if (e.is_mark && e.frame == frame) wanted_loop_ = frame;  // placed within the second
  }
}

void VgmLog::sound_starts(uint64_t frame) {
  if (!file_) return;
  place_held(UINT64_MAX);
  if (span_start_) heard_ += frame - *span_start_;  // a sound that never ended goes on
  span_start_ = frame;
}

void VgmLog::music_ends(uint64_t frames) {
  if (!file_ || !span_start_) return;
  music_end_ = *span_start_ + frames;
  music_end_sample_ = samples_at(heard_ + frames);
}

void VgmLog::sound_ends(uint64_t frames) {
  if (!file_ || !span_start_) return;
  const uint64_t end = *span_start_ + frames;
  place_held(end);
  wait_until(end);
  heard_ += frames;
  span_start_.reset();
  place_held(UINT64_MAX);  // written after the end: no time passes
}

bool VgmLog::close(uint64_t frame) {
  if (!file_) return true;
  place_held(UINT64_MAX);
  wait_until(frame);
  flush_buffer();
  if (loop_ && music_end_) {
    // The data ends with the music: the first event placed after its end,
    // and everything after it, goes.
    for (const Placed& p : placed_) {
      if (p.frame <= *music_end_) continue;
      if (p.at.offset < loop_->offset) break;  // (the loop began later than the music's end: nothing to cut)
      if (std::fflush(file_) != 0 || ftruncate(fileno(file_), static_cast<off_t>(p.at.offset)) != 0 ||
          std::fseek(file_, 0, SEEK_END) != 0)
        ok_ = false;
      written_ = p.at.offset;
      sample_ = p.at.sample;
      break;
    }
    if (music_end_sample_ > sample_) {
      append_wait(buffer_, music_end_sample_ - sample_);
      sample_ = music_end_sample_;
    }
  }
  buffer_.push_back(kVgmEnd);
  flush_buffer();

  // The GD3 tag after the data.
  std::vector<uint8_t> strings;
  const char* system = chip_ == chip::ChipKind::opl2 ? "YM3812" : chip_ == chip::ChipKind::dual ? "2 x YM3812" : "YMF262";
  for (const std::string& s : {title_, std::string(), std::string(), std::string(), std::string(system), std::string(),
                               std::string(), std::string(), std::string(), std::string("vozivezivu"), std::string()})
    append_utf16(strings, s);
  const uint64_t gd3 = written_;
  buffer_ = {'G', 'd', '3', ' '};
  append32(buffer_, 0x100);
  append32(buffer_, static_cast<uint32_t>(strings.size()));
  buffer_.insert(buffer_.end(), strings.begin(), strings.end());
  flush_buffer();

  // The header, over its place.
  std::vector<uint8_t> h(kHeaderSize, 0);
  std::memcpy(h.data(), kVgmMagic, sizeof kVgmMagic);
  put32(h, kVgmEofField, static_cast<uint32_t>(written_ - kVgmEofField));
  put32(h, kVgmVersionField, kVersion);
  put32(h, kVgmGd3Field, static_cast<uint32_t>(gd3 - kVgmGd3Field));
  put32(h, kVgmTotalSamplesField, static_cast<uint32_t>(sample_));
  if (loop_ && sample_ > loop_->sample) {
    put32(h, kVgmLoopField, static_cast<uint32_t>(loop_->offset - kVgmLoopField));
    put32(h, kVgmLoopSamplesField, static_cast<uint32_t>(sample_ - loop_->sample));
  }
  put32(h, kVgmDataField, static_cast<uint32_t>(kHeaderSize - kVgmDataField));
  switch (chip_) {
    case chip::ChipKind::opl2:
      put32(h, kVgmYm3812ClockField, kYm3812Clock);
      break;
    case chip::ChipKind::dual:
      put32(h, kVgmYm3812ClockField, kYm3812Clock | kVgmDualChip);
      break;
    case chip::ChipKind::opl3:
    case chip::ChipKind::none:
      put32(h, kVgmYmf262ClockField, kYmf262Clock);
      break;
  }
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size()) ok_ = false;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  marks_.clear();
  return ok_;
}

}  // namespace reglog
