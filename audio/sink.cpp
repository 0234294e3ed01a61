// The sinks of a render; see sink.h.
#include "audio/sink.h"

#include <vector>

#include "audio/block_thread.h"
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
    base::Fault fault;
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
    base::Fault fault;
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

// Another sink, written on a thread of its own; see encoding_thread.
class EncodingThreadSink : public Sink {
 public:
  explicit EncodingThreadSink(std::unique_ptr<Sink> inner)
      : inner_(std::move(inner)), blocks_(kBlocks, [this](const std::vector<int16_t>& block) {
          return inner_->write(block.data(), block.size() / 2);
        }) {}
  ~EncodingThreadSink() override { blocks_.finish(); }

  const std::string& name() const override { return inner_->name(); }
  bool open(int rate) override {
    if (!inner_->open(rate)) return false;
    blocks_.start();
    return true;
  }
  bool write(const int16_t* stereo, size_t frames) override {
    filling_.insert(filling_.end(), stereo, stereo + 2 * frames);
    return filling_.size() < 2 * kBlockFrames ? !blocks_.failed() : hand_over();
  }
  bool close() override {
    const bool handed = filling_.empty() || hand_over();
    const bool written = blocks_.finish();
    const bool closed = inner_->close();
    return closed && handed && written;
  }
  void discard() override {
    blocks_.finish();
    inner_->discard();
  }
  const std::string& error() const override { return inner_->error(); }

 private:
  // The frames are handed over in blocks of about a third of a second (the
  // render writes a timer tick's worth at a time, which would wake the thread
  // hundreds of times a second), and at most a few blocks wait: enough to ride
  // out an encoder's uneven pace without holding much of the music.
  static constexpr size_t kBlockFrames = 16384;
  static constexpr size_t kBlocks = 4;

  // The block being filled joins the queue; false when a write has failed
  // (the thread has then ended, and error() is the inner sink's own).
  bool hand_over() {
    if (blocks_.hand(&filling_)) return true;
    blocks_.finish();
    return false;
  }

  std::unique_ptr<Sink> inner_;
  std::vector<int16_t> filling_;  // frames not yet handed over (render thread only)
  BlockThread blocks_;            // the writes of the inner sink, in order
};

bool compressed(FileFormat format) {
  return format == FileFormat::flac || format == FileFormat::ogg || format == FileFormat::opus ||
         format == FileFormat::mp3;
}

}  // namespace

std::unique_ptr<Sink> encoding_thread(std::unique_ptr<Sink> inner) {
  return std::make_unique<EncodingThreadSink>(std::move(inner));
}

std::unique_ptr<Sink> file_sink(const std::string& path, FileFormat format, const std::string& title,
                                const std::string& copyright, bool large) {
  std::unique_ptr<Sink> file = std::make_unique<SoundFileSink>(path, -1, format, title, copyright, large);
  return compressed(format) ? encoding_thread(std::move(file)) : std::move(file);
}

std::unique_ptr<Sink> standard_output_sink(int fd, FileFormat format, const std::string& title,
                                           const std::string& copyright) {
  return std::make_unique<SoundFileSink>("", fd, format, title, copyright, false);
}

}  // namespace audio
