// Output files through libsndfile, always 16-bit stereo: WAV, FLAC, Ogg
// Vorbis, Opus (in Ogg), MP3, or headerless raw frames; and standard output,
// raw or WAV.
//
// libsndfile writes WAV only where it can seek back to the header. On a pipe
// the WAV header is written here instead, once, with the RIFF and data
// lengths at 0xFFFFFFFF ("unknown"), the form streamed WAV takes: readers
// then read the frames up to the end of the stream.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "audio/audio.h"
#include "base/text.h"

namespace audio {

namespace {

struct FormatInfo {
  FileFormat format;
  const char* name;  // the extension and the --format name
  int sf_format;
};

constexpr FormatInfo kFormats[] = {
    {FileFormat::wav, "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {FileFormat::flac, "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {FileFormat::ogg, "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {FileFormat::opus, "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {FileFormat::mp3, "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {FileFormat::raw, "raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
};

const FormatInfo& info_of(FileFormat format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return f;
  return kFormats[0];
}

// The only rates the encoders accept.
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kCompressedRate = 48000;

constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2;
constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// libsndfile's wording ("System error : Permission denied.") in the
// program's own: the cause alone ("Permission denied"), for a line that
// names the file.
std::string plain_cause(const char* text) {
  std::string cause = text ? text : "";
  for (const char* prefix : {"System error : ", "Error : "})
    if (cause.rfind(prefix, 0) == 0) cause.erase(0, std::strlen(prefix));
  while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ' || cause.back() == '\n')) cause.pop_back();
  if (cause.empty()) cause = "the file could not be written";
  return cause;
}

}  // namespace

std::optional<FileFormat> format_for_path(const std::string& path) {
  const std::string ext = base::extension(path);
  if (ext.empty()) return std::nullopt;
  return format_for_name(ext.substr(1));
}

std::optional<FileFormat> format_for_name(const std::string& name) {
  for (const FormatInfo& f : kFormats)
    if (name == f.name) return f.format;
  return std::nullopt;
}

const char* format_name(FileFormat format) { return info_of(format).name; }

int default_rate(FileFormat format) {
  return format == FileFormat::opus || format == FileFormat::mp3 ? kCompressedRate : kChipRate;
}

bool rate_supported(FileFormat format, int rate, std::string* rates) {
  auto check = [&](const auto& list) {
    if (std::find(std::begin(list), std::end(list), rate) != std::end(list)) return true;
    if (rates) {
      rates->clear();
      for (int r : list) *rates += (rates->empty() ? "" : ", ") + std::to_string(r);
    }
    return false;
  };
  if (format == FileFormat::opus) return check(kOpusRates);
  if (format == FileFormat::mp3) return check(kMp3Rates);
  return true;
}

// libsndfile's virtual I/O on a descriptor: the same calls its own file
// I/O makes, but a write that fails is remembered (the encoders of Ogg, Opus
// and MP3 pass on no failure of their own), so that close() can say so.
namespace {

sf_count_t io_length(void* user) {
  struct stat st {};
  return fstat(static_cast<int*>(user)[0], &st) == 0 ? st.st_size : 0;
}
sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
  return lseek(static_cast<int*>(user)[0], offset, whence);
}
sf_count_t io_read(void* ptr, sf_count_t count, void* user) {
  const ssize_t n = ::read(static_cast<int*>(user)[0], ptr, static_cast<size_t>(count));
  return n < 0 ? 0 : n;
}
sf_count_t io_tell(void* user) { return lseek(static_cast<int*>(user)[0], 0, SEEK_CUR); }

}  // namespace

SoundFile::~SoundFile() { close(); }

bool SoundFile::open_virtual(int fd, bool own, SF_INFO* info) {
  static_assert(offsetof(Io, fd) == 0, "the callbacks find the descriptor first in Io");
  io_ = {fd, own, 0};
  static SF_VIRTUAL_IO vio = {io_length, io_seek, io_read,
                              [](const void* ptr, sf_count_t count, void* user) -> sf_count_t {
                                auto* io = static_cast<Io*>(user);
                                const auto* data = static_cast<const uint8_t*>(ptr);
                                sf_count_t done = 0;
                                while (done < count) {
                                  const ssize_t n = ::write(io->fd, data + done, static_cast<size_t>(count - done));
                                  if (n < 0 && errno == EINTR) continue;
                                  if (n <= 0) {
                                    if (io->error == 0) io->error = n < 0 ? errno : EIO;
                                    break;
                                  }
                                  done += n;
                                }
                                return done;
                              },
                              io_tell};
  file_ = sf_open_virtual(&vio, SFM_WRITE, info, &io_);
  if (!file_) {
    error_ = io_.error ? std::strerror(io_.error) : plain_cause(sf_strerror(nullptr));
    if (own) ::close(fd);
    io_ = {};
    return false;
  }
  return true;
}

bool wav_may_pass_4gib(uint64_t frames) {
  // The header, the tags and the lengths' fields leave well under 64 KiB.
  constexpr uint64_t kHeaderRoom = 64 * 1024;
  return frames > (0xFFFFFFFFull - kHeaderRoom) / kBytesPerFrame;
}

bool SoundFile::open(const std::string& path, FileFormat format, int rate, const std::string& title,
                     const std::string& copyright, bool large) {
  close();
  error_.clear();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = kChannels;
  info.format = info_of(format).sf_format;
  const bool rf64 = large && format == FileFormat::wav;
  if (rf64) info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  // A file (or a device) that can seek is written through the virtual I/O;
  // a FIFO by libsndfile's own, which knows pipes.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (lseek(fd, 0, SEEK_CUR) >= 0) {
    if (!open_virtual(fd, true, &info)) return false;
  } else {
    ::close(fd);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) {
      error_ = plain_cause(sf_strerror(nullptr));
      return false;
    }
  }
  if (rf64) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  if (format != FileFormat::raw && !title.empty()) sf_set_string(file_, SF_STR_TITLE, title.c_str());
  if (format != FileFormat::raw && !copyright.empty()) sf_set_string(file_, SF_STR_COPYRIGHT, copyright.c_str());
  return true;
}

bool SoundFile::open_fd(int fd, FileFormat format, int rate, const std::string& title, const std::string& copyright) {
  close();
  error_.clear();
  if (format != FileFormat::raw && format != FileFormat::wav) {
    error_ = std::string("standard output takes raw or wav, not ") + format_name(format);
    return false;
  }
  if (format == FileFormat::wav && lseek(fd, 0, SEEK_CUR) < 0) return open_stream(fd, rate);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = kChannels;
  info.format = info_of(format).sf_format;
  if (lseek(fd, 0, SEEK_CUR) >= 0) {
    if (!open_virtual(fd, false, &info)) return false;
  } else {
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
      error_ = plain_cause(sf_strerror(nullptr));
      return false;
    }
  }
  if (format != FileFormat::raw && !title.empty()) sf_set_string(file_, SF_STR_TITLE, title.c_str());
  if (format != FileFormat::raw && !copyright.empty()) sf_set_string(file_, SF_STR_COPYRIGHT, copyright.c_str());
  return true;
}

bool SoundFile::open_stream(int fd, int rate) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, kUnknownLength);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);  // the fmt chunk's size
  put16(h + 20, 1);   // PCM
  put16(h + 22, kChannels);
  put32(h + 24, static_cast<uint32_t>(rate));
  put32(h + 28, static_cast<uint32_t>(rate) * kBytesPerFrame);
  put16(h + 32, kBytesPerFrame);
  put16(h + 34, 16);  // bits per sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, kUnknownLength);
  if (!write_all(fd, h, sizeof h)) {
    error_ = std::strerror(errno);
    return false;
  }
  stream_fd_ = fd;
  return true;
}

bool SoundFile::write(const int16_t* stereo, size_t frames) {
  if (frames == 0) return file_ || stream_fd_ >= 0;
  if (stream_fd_ >= 0) {
    std::vector<uint8_t> bytes(frames * kBytesPerFrame);
    for (size_t i = 0; i < frames * kChannels; ++i) put16(&bytes[2 * i], static_cast<uint16_t>(stereo[i]));
    if (!write_all(stream_fd_, bytes.data(), bytes.size())) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }
  if (!file_) return false;
  const sf_count_t done = sf_writef_short(file_, stereo, static_cast<sf_count_t>(frames));
  if (io_.error) {
    error_ = std::strerror(io_.error);
    return false;
  }
  if (done != static_cast<sf_count_t>(frames)) {
    error_ = plain_cause(sf_strerror(file_));
    return false;
  }
  return true;
}

bool SoundFile::close() {
  stream_fd_ = -1;
  if (!file_) return error_.empty();
  sf_write_sync(file_);
  const int err = sf_error(file_);
  if (err != SF_ERR_NO_ERROR && error_.empty()) error_ = plain_cause(sf_error_number(err));
  const int closed = sf_close(file_);
  file_ = nullptr;
  // What the encoders wrote last (their flush at sf_close) must have gone
  // out too, and the descriptor must close cleanly.
  if (io_.error && error_.empty()) error_ = std::strerror(io_.error);
  if (closed != 0 && error_.empty()) error_ = plain_cause(sf_error_number(closed));
  if (io_.own && ::close(io_.fd) != 0 && error_.empty()) error_ = std::strerror(errno);
  io_ = {};
  return error_.empty();
}

}  // namespace audio
