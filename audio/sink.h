// Where the sound goes: a sink takes 16-bit stereo frames at its rate and
// keeps them, or plays them. A sound file, standard output, the loudness
// meter and the sound device are sinks, and every one of them is fed by the
// one sound path (sound_path.h): the machine's frames, the volume, the
// render's fades and the resampler. A render (audio.h's render) runs that
// path to the end of the music into a file as fast as the machine allows;
// the sound device paces itself, and its callback runs the same path a
// block at a time, so that the program has one way for its sound whatever
// the destination.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/fault.h"

namespace audio {

class SoundPath;

class Sink {
 public:
  virtual ~Sink() = default;
  // How the program's lines name it: the file's path, "standard output".
  virtual const std::string& name() const = 0;
  // Ready for 16-bit stereo at `rate`; 0 asks a sink that has a rate of its
  // own (the sound device's) for that one. False, with *fault saying why,
  // when it cannot be written.
  virtual bool open(int rate, base::Fault* fault) = 0;
  // The rate it takes, once open.
  virtual int rate() const = 0;
  // False, with *fault saying why, when the frames could not be kept.
  virtual bool write(const int16_t* stereo, size_t frames, base::Fault* fault) = 0;
  // Completes it (headers, tags), or closes the device. False, with *fault
  // saying why, if anything failed.
  virtual bool close(base::Fault* fault) = 0;
  // After a render that failed: a partial file is removed (a device, a pipe
  // or standard output written to stays as it is).
  virtual void discard() = 0;
  // A sink that paces itself (the sound device) asks for its frames: from
  // start() until close() its own thread runs `path` a block at a time
  // (SoundPath::pull) whenever it holds fewer frames than it must give. Every
  // other sink is written as fast as the path makes them, and start() does
  // nothing.
  virtual void start(SoundPath& path) { (void)path; }
};

// The fault of a sink that could not keep its frames: "cannot write NAME:
// CAUSE", with CAUSE as the fault's cause.
base::Fault write_fault(const std::string& name, const std::string& cause);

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
  bool open(int rate, base::Fault* fault) override;
  int rate() const override { return rate_; }
  bool write(const int16_t* stereo, size_t frames, base::Fault* fault) override;
  bool close(base::Fault* fault) override;
  void discard() override {}
  // What was measured from open() to close().
  const Loudness& loudness() const { return loudness_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  Loudness loudness_;
  int rate_ = 0;
  std::string name_ = "the loudness meter";
};

// `inner` written on a thread of its own: write() copies the frames into a
// bounded queue (a few blocks, so that the render waits when the encoder is
// behind) and returns; the thread writes them to `inner` in order, so the
// result is the same file. A failed write is seen by the next write() or by
// close(), which then return false with inner's fault.
std::unique_ptr<Sink> encoding_thread(std::unique_ptr<Sink> inner);

// The sound card through SDL2 (its audio subsystem only; SDL_AUDIODRIVER is
// honoured), a sink that paces itself. open() opens the device at the rate
// asked for, or at the device's own (0), and it may give another (rate()
// says which); it stays silent until start(), and from then on its callback
// asks the path for the frames of each block it plays. Frames the path gave
// beyond a block wait for the next one. So the sound card paces the music,
// and the machine clock is the chip's own.
class SoundDevice : public Sink {
 public:
  // The device's buffer, in device frames; 0: about 20 ms.
  explicit SoundDevice(int buffer_frames = 0);
  ~SoundDevice() override;  // closes
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  const std::string& name() const override { return name_; }
  // The fault's cause is the sound system's own word for what is missing.
  bool open(int rate, base::Fault* fault) override;
  int rate() const override { return rate_; }
  // Only from the path that start() was given, on the device's thread.
  bool write(const int16_t* stereo, size_t frames, base::Fault* fault) override;
  // No callback runs after it returns. Never call it with the machine lock
  // held: a callback may be waiting for it.
  bool close(base::Fault* fault) override;
  // Closes it, and it is as though it had never opened.
  void discard() override;
  void start(SoundPath& path) override;

  bool is_open() const { return device_ != 0; }
  // The rate and the buffer it played at stay known after close(); 0 when it
  // did not open.
  int buffer_frames() const { return buffer_frames_; }
  // Callbacks run and frames given to the device since open(), and the
  // processor time of the device's thread from its first callback on (the
  // callbacks and the sound system's own work between them; kept after
  // close()); from any thread.
  uint64_t callbacks() const { return callbacks_.load(std::memory_order_relaxed); }
  uint64_t device_frames() const { return device_frames_.load(std::memory_order_relaxed); }
  uint64_t cpu_ns() const;
  // Frames between the path making a frame and the device playing it, as
  // the last callback left them: what the path holds back (the resampler's
  // delay), what waits here, and the block just given. 0 before the first.
  double latency_frames() const { return latency_frames_.load(std::memory_order_relaxed); }

 private:
  static void callback(void* self, uint8_t* stream, int len);
  void learn_thread_clock();
  void fill(int16_t* out, size_t frames);

  std::string name_ = "the sound device";
  int asked_buffer_frames_;
  uint32_t device_ = 0;
  int rate_ = 0;
  int buffer_frames_ = 0;
  SoundPath* path_ = nullptr;
  std::vector<int16_t> waiting_;  // frames the path gave beyond the last block
  int16_t* block_ = nullptr;      // in the callback: where the block being filled goes on
  size_t block_left_ = 0;         // and the frames it still lacks
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> device_frames_{0};
  std::atomic<uint64_t> cpu_ns_{0};  // the thread's time, once it has ended
  // The device thread's processor clock, and its reading at the first callback.
  clockid_t thread_clock_{};
  uint64_t thread_start_ns_ = 0;
  std::atomic<bool> thread_clock_known_{false};
  std::atomic<double> latency_frames_{0.0};
};

}  // namespace audio
