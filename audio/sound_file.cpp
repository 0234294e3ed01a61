// Output files through libsndfile: WAV and FLAC, or headerless raw frames,
// always 16-bit stereo.
#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "audio/audio.h"

namespace audio {

std::optional<FileFormat> format_for_path(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "wav") return FileFormat::wav;
  if (ext == "flac") return FileFormat::flac;
  if (ext == "raw") return FileFormat::raw;
  return std::nullopt;
}

SoundFile::~SoundFile() {
  if (file_) sf_close(file_);
}

bool SoundFile::open(const std::string& path, FileFormat format, int rate) {
  if (file_) close();
  error_.clear();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  switch (format) {
    case FileFormat::wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case FileFormat::flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case FileFormat::raw: info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE; break;
  }
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) {
    error_ = sf_strerror(nullptr);
    return false;
  }
  return true;
}

bool SoundFile::write(const int16_t* stereo, size_t frames) {
  if (!file_) return false;
  if (frames == 0) return true;
  const sf_count_t done = sf_writef_short(file_, stereo, static_cast<sf_count_t>(frames));
  if (done != static_cast<sf_count_t>(frames)) {
    error_ = sf_strerror(file_);
    return false;
  }
  return true;
}

bool SoundFile::close() {
  if (!file_) return error_.empty();
  sf_write_sync(file_);
  const int err = sf_error(file_);
  if (err != SF_ERR_NO_ERROR && error_.empty()) error_ = sf_error_number(err);
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0 && error_.empty()) error_ = sf_error_number(closed);
  return error_.empty();
}

}  // namespace audio
