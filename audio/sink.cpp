// The sinks of a render; see sink.h.
#include "audio/sink.h"

#include <sys/stat.h>

#include <cstdio>

namespace audio {

namespace {

// A sound file or standard output, through SoundFile.
class SoundFileSink : public Sink {
 public:
  SoundFileSink(std::string path, int fd, FileFormat format, std::string title, std::string copyright, bool large)
      : name_(fd >= 0 ? "standard output" : path),
        path_(std::move(path)),
        fd_(fd),
        format_(format),
        title_(std::move(title)),
        copyright_(std::move(copyright)),
        large_(large) {}

  const std::string& name() const override { return name_; }
  bool open(int rate) override {
    return fd_ >= 0 ? file_.open_fd(fd_, format_, rate, title_, copyright_)
                    : file_.open(path_, format_, rate, title_, copyright_, large_);
  }
  bool write(const int16_t* stereo, size_t frames) override { return file_.write(stereo, frames); }
  bool close() override { return file_.close(); }
  void discard() override {
    if (fd_ >= 0) return;
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path_.c_str());
  }
  const std::string& error() const override { return file_.error(); }

 private:
  std::string name_;
  std::string path_;
  int fd_;  // standard output's sound; -1: the file at path_
  FileFormat format_;
  std::string title_, copyright_;
  bool large_;  // a WAV that may pass 4 GiB
  SoundFile file_;
};

}  // namespace

std::unique_ptr<Sink> file_sink(const std::string& path, FileFormat format, const std::string& title,
                                const std::string& copyright, bool large) {
  return std::make_unique<SoundFileSink>(path, -1, format, title, copyright, large);
}

std::unique_ptr<Sink> standard_output_sink(int fd, FileFormat format, const std::string& title,
                                           const std::string& copyright) {
  return std::make_unique<SoundFileSink>("", fd, format, title, copyright, false);
}

}  // namespace audio
