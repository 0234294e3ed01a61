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
  bool open(int rate, base::Fault* fault) override {
    rate_ = rate;
    if (fd_ >= 0) return file_.open_fd(fd_, format_, rate, title_, copyright_) || failed(fault);
    if (base::Fault target; !target_.open(path_, &target))
      return base::fail(fault, write_fault(name_, target.cause.empty() ? target.what : target.cause));
    return file_.open(target_.write_path(), format_, rate, title_, copyright_, large_) || failed(fault);
  }
  int rate() const override { return rate_; }
  bool write(const int16_t* stereo, size_t frames, base::Fault* fault) override {
    return file_.write(stereo, frames) || failed(fault);
  }
  bool close(base::Fault* fault) override {
    if (!file_.close()) return failed(fault);
    if (fd_ >= 0) return true;
    base::Fault target;
    if (target_.commit(&target)) return true;
    return base::fail(fault, write_fault(name_, target.cause.empty() ? target.what : target.cause));
  }
  // Only the temporary file goes: what was at the path stays as it was.
  void discard() override { target_.discard(); }

 private:
  std::string name_;
  std::string path_;
  int fd_;  // standard output's sound; -1: the file at path_
  FileFormat format_;
  std::string title_, copyright_;
  bool large_;  // a WAV that may pass 4 GiB
  int rate_ = 0;
  files::ReplacingFile target_;
  SoundFile file_;

  // The sound file's own failure.
  bool failed(base::Fault* fault) const { return base::fail(fault, write_fault(name_, file_.error())); }
};

// Another sink, written on a thread of its own; see encoding_thread.
class EncodingThreadSink : public Sink {
 public:
  explicit EncodingThreadSink(std::unique_ptr<Sink> inner)
      : inner_(std::move(inner)), blocks_(kBlocks, [this](const std::vector<int16_t>& block) {
          return inner_->write(block.data(), block.size() / 2, &failure_);
        }) {}
  ~EncodingThreadSink() override { blocks_.finish(); }

  const std::string& name() const override { return inner_->name(); }
  bool open(int rate, base::Fault* fault) override {
    if (!inner_->open(rate, fault)) return false;
    blocks_.start();
    return true;
  }
  int rate() const override { return inner_->rate(); }
  bool write(const int16_t* stereo, size_t frames, base::Fault* fault) override {
    filling_.insert(filling_.end(), stereo, stereo + 2 * frames);
    const bool handed = filling_.size() < 2 * kBlockFrames ? !blocks_.failed() : hand_over();
    if (handed) return true;
    blocks_.finish();
    return base::fail(fault, failure_);
  }
  bool close(base::Fault* fault) override {
    const bool handed = filling_.empty() || hand_over();
    const bool written = blocks_.finish();
    base::Fault closing;
    const bool closed = inner_->close(&closing);
    if (!handed || !written) return base::fail(fault, failure_);
    return closed || base::fail(fault, closing);
  }
  void discard() override {
    blocks_.finish();
    inner_->discard();
  }

 private:
  // The frames are handed over in blocks of about a third of a second (the
  // render writes a timer tick's worth at a time, which would wake the thread
  // hundreds of times a second), and at most a few blocks wait: enough to ride
  // out an encoder's uneven pace without holding much of the music.
  static constexpr size_t kBlockFrames = 16384;
  static constexpr size_t kBlocks = 4;

  // The block being filled joins the queue; false when a write has failed
  // (the thread has then ended, and failure_ is the inner sink's own).
  bool hand_over() {
    if (blocks_.hand(&filling_)) return true;
    blocks_.finish();
    return false;
  }

  std::unique_ptr<Sink> inner_;
  base::Fault failure_;           // the inner sink's failed write: set on the thread, read once it has ended
  std::vector<int16_t> filling_;  // frames not yet handed over (render thread only)
  BlockThread blocks_;            // the writes of the inner sink, in order
};

bool compressed(FileFormat format) {
  return format == FileFormat::flac || format == FileFormat::ogg || format == FileFormat::opus ||
         format == FileFormat::mp3;
}

}  // namespace

base::Fault write_fault(const std::string& name, const std::string& cause) {
  base::Fault fault("cannot write " + name + ": " + cause);
  fault.kind = base::Fault::Kind::cannot_write;
  fault.cause = cause;
  return fault;
}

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
