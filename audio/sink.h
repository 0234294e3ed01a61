// Where a render's sound goes: a sink takes 16-bit stereo frames at the
// render's output rate and keeps them. A sound file and standard output are
// sinks; the render (audio.h's render) writes into whichever it is given, so
// that the program has one render path whatever the sound's destination.
// (Live sound is pulled by the sound device instead: LiveOutput in audio.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio.h"

namespace audio {

class Sink {
 public:
  virtual ~Sink() = default;
  // How the program's lines name it: the file's path, "standard output".
  virtual const std::string& name() const = 0;
  // Ready for 16-bit stereo at `rate`. False, with error() saying why, when
  // it cannot be written.
  virtual bool open(int rate) = 0;
  virtual bool write(const int16_t* stereo, size_t frames) = 0;
  // Completes it (headers, tags). False if anything failed.
  virtual bool close() = 0;
  // After a render that failed: a partial file is removed (a device, a pipe
  // or standard output written to stays as it is).
  virtual void discard() = 0;
  virtual const std::string& error() const = 0;
};

// A sound file at `path` in `format`, titled and with a copyright notice
// where the format has tags (an empty text: none).
// `large`: a WAV that may pass 4 GiB, written as RF64 when it does.
// A compressed format (FLAC, Ogg Vorbis, Opus, MP3) is encoded on a thread of
// its own (encoding_thread below), so that the chip and the encoder run side
// by side.
std::unique_ptr<Sink> file_sink(const std::string& path, FileFormat format, const std::string& title = "",
                                const std::string& copyright = "", bool large = false);
// Standard output (the descriptor `fd` it was moved to): raw, or WAV
// streamed with lengths that say "unknown" when it cannot seek.
std::unique_ptr<Sink> standard_output_sink(int fd, FileFormat format, const std::string& title = "",
                                           const std::string& copyright = "");

// A sink that keeps nothing and measures what it is given (--loudness, and
// --info's loudness line): the integrated loudness and the true peak, as
// EBU R128 (libebur128) measures them, available once it is closed.
class LoudnessMeter : public Sink {
 public:
  LoudnessMeter();
  ~LoudnessMeter() override;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  const std::string& name() const override { return name_; }
  bool open(int rate) override;
  bool write(const int16_t* stereo, size_t frames) override;
  bool close() override;
  void discard() override {}
  const std::string& error() const override { return error_; }
  // What was measured from open() to close().
  const Loudness& loudness() const { return loudness_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  Loudness loudness_;
  std::string name_ = "the loudness meter";
  std::string error_;
};

// `inner` written on a thread of its own: write() copies the frames into a
// bounded queue (a few blocks, so that the render waits when the encoder is
// behind) and returns; the thread writes them to `inner` in order, so the
// result is the same file. A failed write is seen by the next write() or by
// close(), which then return false with inner's error().
std::unique_ptr<Sink> encoding_thread(std::unique_ptr<Sink> inner);

}  // namespace audio
