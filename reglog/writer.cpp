// The register-log writer of the text format: "chip KIND" first, then "w REG VAL" for every
// register write and "g N" for the N frames made between writes.
#include "reglog/register_log.h"

namespace reglog {

RegisterLog::~RegisterLog() {
  if (file_) std::fclose(file_);
}

bool RegisterLog::open(const std::string& path, chip::ChipKind chip, uint64_t frame, const std::string& comment) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) return false;
  std::fprintf(file_, "# register log written by vozivezivu\n");
  if (!comment.empty()) std::fprintf(file_, "# %s\n", comment.c_str());
  // A card without a chip makes no writes; its log still names a card that
  // every reader knows.
  std::fprintf(file_, "chip %s\n", chip == chip::ChipKind::none ? "opl3" : chip::chip_kind_name(chip));
  last_frame_ = frame;
  return true;
}

void RegisterLog::flush_frames(uint64_t frame) {
  if (frame > last_frame_) {
    std::fprintf(file_, "g %llu\n", static_cast<unsigned long long>(frame - last_frame_));
    last_frame_ = frame;
  }
}

void RegisterLog::write(uint16_t reg, uint8_t value, uint64_t frame) {
  if (!file_) return;
  flush_frames(frame);
  std::fprintf(file_, "w %03x %02x\n", reg, value);
}

bool RegisterLog::close(uint64_t frame) {
  if (!file_) return true;
  flush_frames(frame);
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok && closed;
}

}  // namespace reglog
