// The sinks of a render; see sink.h.
#include "audio/sink.h"

#include "files/files.h"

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
  // A file is written under a temporary name beside it and put in its place
  // by close(), complete and on the disk; a device or a FIFO is written in
  // place (files::ReplacingFile).
  bool open(int rate) override {
    if (fd_ >= 0) return file_.open_fd(fd_, format_, rate, title_, copyright_);
    files::Fault fault;
    if (!target_.open(path_, &fault)) {
      error_ = fault.cause.empty() ? fault.what : fault.cause;
      return false;
    }
    return file_.open(target_.write_path(), format_, rate, title_, copyright_, large_);
  }
  bool write(const int16_t* stereo, size_t frames) override { return file_.write(stereo, frames); }
  bool close() override {
    if (!file_.close()) return false;
    if (fd_ >= 0) return true;
    files::Fault fault;
    if (target_.commit(&fault)) return true;
    error_ = fault.cause.empty() ? fault.what : fault.cause;
    return false;
  }
  // Only the temporary file goes: what was at the path stays as it was.
  void discard() override { target_.discard(); }
  const std::string& error() const override { return error_.empty() ? file_.error() : error_; }

 private:
  std::string name_;
  std::string path_;
  int fd_;  // standard output's sound; -1: the file at path_
  FileFormat format_;
  std::string title_, copyright_;
  bool large_;  // a WAV that may pass 4 GiB
  files::ReplacingFile target_;
  std::string error_;  // the temporary file's own failure, else the sound file's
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
