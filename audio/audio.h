// Where the chip's sound goes: the sound card (live) or a file (render).
//
// Both go one way, the sound path (sound_path.h): frames pulled from the
// machine (platform::Machine), which steps the chip and runs the player's
// timer callback on the chip's own clock, through the volume and the
// resampler into a sink (sink.h), so a file and the live stream carry the
// same music sample for sample.
//
//   Resampler    libsoxr: 16-bit stereo from the chip's 49716 Hz to another rate
//   SoundFile    an output file through libsndfile: .wav, .flac, .ogg (Vorbis),
//                .opus, .mp3, or .raw (headerless signed 16-bit little-endian
//                stereo); or standard output, raw or WAV
//   volume       the listener's loudness, after the card's output and before
//                the resampler, in percent of what the card gives
//   render()     the render: the sound path run into a sink (a file, standard
//                output) as fast as the machine allows, with the fade, and
//                ending with the notes' release; or, normalized, the whole
//                render scaled to a peak of -1 dBFS in a second pass
//   LiveOutput   live play: the sound path into the sound device (SDL2, audio
//                only), whose callback runs it a block at a time; without a
//                device, a thread that moves the machine clock in real time
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fault.h"
#include "chip/opl.h"

namespace platform {
class Machine;
}
struct soxr;            // libsoxr's resampler
struct sf_private_tag;  // libsndfile's file
struct SF_INFO;         // what libsndfile is told of a file it makes

namespace audio {

// The chip's own sample clock (chip/opl.h).
inline constexpr int kChipRate = chip::kFrameRate;

// ---- loudness ----------------------------------------------------------------

// The listener's volume in percent of the card's output: 100 leaves the
// sound as the card gives it, 200 is twice as loud (+6 dB), 50 half (-6 dB).
inline constexpr double kDefaultVolumePercent = 100;
inline constexpr double kMaxVolumePercent = 400;
// "0" to "400", decimals allowed; false for anything else.
bool parse_volume_percent(const std::string& text, double* percent);
// Samples that a volume pushed past full scale and were cut there, and the
// largest of them as it would have been (32768 is full scale).
struct Clipping {
  uint64_t samples = 0;
  long peak = 0;
};
// Scales interleaved stereo in place, rounding and clipping to 16 bits; 100
// leaves every sample untouched. The samples cut are added to *clipping.
void apply_volume(int16_t* stereo, size_t frames, double percent, Clipping* clipping = nullptr);
// "the volume of 250 % made 1234 samples clip (the loudest would have been
// at +4.1 dBFS) ...": one line for the listener; "" when nothing clipped.
// A gain beside the volume (--gain, --loudness's) is named too.
std::string clipping_line(const Clipping& clipping, double percent, double gain_db = 0);
// --normalize: a render's peak is brought to -1 dBFS.
inline constexpr double kNormalizedPeakDbfs = -1.0;

// --loudness: each file played at a target loudness, measured as EBU R128
// measures it (the integrated loudness, gated, K-weighted, in LUFS), by a
// pass of the music before it plays (LoudnessMeter in sink.h). The gain that
// brings the music to the target is lowered where it would lift the true
// peak (the peak between the samples, as the 4x oversampled signal shows it)
// above kTruePeakLimitDbtp, so that nothing clips at 100 % volume.
inline constexpr double kMinLoudnessLufs = -60;
inline constexpr double kMaxLoudnessLufs = -5;
inline constexpr double kTruePeakLimitDbtp = -1.0;
// A gain, --gain's or one --loudness finds, is at most this many dB either way.
inline constexpr double kMaxGainDb = 60;
// "off" (nullopt) or a target from kMinLoudnessLufs to kMaxLoudnessLufs
// ("-18", "-23.5"); false for anything else.
bool parse_loudness(const std::string& text, std::optional<double>* target);
// "-60" to "60" (dB); false for anything else.
bool parse_gain_db(const std::string& text, double* db);
// A gain in dB as a volume in percent: 0 dB is 100 %, +6 dB about 200 %.
double gain_percent(double db);
// What a loudness pass measured.
struct Loudness {
  bool played = false;    // the pass ran (false: the music could not be played)
  bool measured = false;  // false: the music made no sound to measure (or the pass did not run)
  double integrated_lufs = 0;
  double true_peak_dbtp = 0;  // the louder side's
};
// The gain in dB that brings music of `loudness` to `target_lufs`, lowered so
// that its true peak stays at or below kTruePeakLimitDbtp, within
// kMaxGainDb either way; 0 for music that made no sound.
double loudness_gain_db(const Loudness& loudness, double target_lufs);

// ---- resampling ------------------------------------------------------------

// One filter for files and the sound card alike (linear phase, 20-bit
// precision, well beyond the 16-bit output, and only about 2 ms more delay
// than a minimum-phase one), so that the live stream is the file's sound at
// every device rate.
class Resampler {
 public:
  // Equal rates pass the frames through untouched.
  Resampler(int in_rate, int out_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Empty when the resampler is ready, else why it is not.
  const std::string& error() const { return error_; }
  int in_rate() const { return in_rate_; }
  int out_rate() const { return out_rate_; }

  // Resamples `frames` stereo frames and appends the output to `out`.
  void process(const int16_t* stereo, size_t frames, std::vector<int16_t>& out);
  // End of the input: appends what the filter still holds.
  void flush(std::vector<int16_t>& out);
  // How far the output lags the input now, in output frames.
  double delay_frames() const;

 private:
  int in_rate_;
  int out_rate_;
  ::soxr* soxr_ = nullptr;
  std::string error_;
};

// ---- files -------------------------------------------------------------------

enum class FileFormat { wav, flac, ogg, opus, mp3, raw };

// The render target that stands for standard output.
inline constexpr const char* kStandardOutput = "-";

// The format a file name's extension asks for (case does not matter);
// nullopt for an extension this program does not write.
std::optional<FileFormat> format_for_path(const std::string& path);
// The format of a --format name: "wav", "flac", "ogg", "opus", "mp3", "raw".
std::optional<FileFormat> format_for_name(const std::string& name);
const char* format_name(FileFormat format);

// Opus and MP3 cannot carry the chip's 49716 Hz: without a rate asked for
// they are written at 48000 Hz, every other format at the chip's own rate.
int default_rate(FileFormat format);
// A WAV file holds at most 4 GiB (its lengths are 32-bit): whether a render
// of at most `frames` frames of 16-bit stereo may need more. Such a file is
// written as RF64, which libsndfile turns back into a plain WAV when it
// ends up small enough.
bool wav_may_pass_4gib(uint64_t frames);

// Whether `format` can be written at `rate`; when not, `*rates` lists the
// rates it can, for a message.
bool rate_supported(FileFormat format, int rate, std::string* rates = nullptr);

class SoundFile {
 public:
  SoundFile() = default;
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  // 16-bit stereo at `rate`, titled `title` (and with the copyright notice
  // `copyright`) where the format has tags (not in raw files). False, with
  // error() saying why, when the file cannot be created.
  // `large`: a WAV that may pass 4 GiB (wav_may_pass_4gib) is written as
  // RF64 when it does, else as the plain WAV it is otherwise.
  bool open(const std::string& path, FileFormat format, int rate, const std::string& title = "",
            const std::string& copyright = "", bool large = false);
  // The same on an open file descriptor (standard output), which stays open.
  // Raw and WAV only. A WAV stream that cannot seek (a pipe) gets a header
  // whose lengths say "unknown", as streamed WAV does.
  bool open_fd(int fd, FileFormat format, int rate, const std::string& title = "", const std::string& copyright = "");
  bool write(const int16_t* stereo, size_t frames);
  // Completes the file (headers, metadata). False if anything failed.
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool open_stream(int fd, int rate);
  bool open_virtual(int fd, bool own, SF_INFO* info);
  ::sf_private_tag* file_ = nullptr;
  int stream_fd_ = -1;  // a WAV stream written here, without libsndfile
  // The descriptor libsndfile writes through (its virtual I/O, so that every
  // write of every encoder is seen), whether it is ours to close, and the
  // first write's failure (an errno, 0: none).
  struct Io {
    int fd = -1;
    bool own = false;
    int error = 0;
  };
  Io io_;
  std::string error_;
};

// ---- file render -------------------------------------------------------------

// How a render plays the music into its sink (sink.h: a file, standard output).
struct RenderRequest {
  int rate = kChipRate;                      // output rate
  uint64_t max_music_frames = 0;             // at most this much music, in chip frames
  uint64_t fade_frames = 0;                  // fade out over the last this many music frames
  uint64_t max_tail_frames = 5 * kChipRate;  // the release after the end, at most
  // False: the music ends on its last frame (a register stream, whose own
  // writes are all there is): nothing is rendered after it and nothing but
  // the fade asked for fades it.
  bool release_tail = true;
  // The file is exactly max_music_frames long (at the output rate: that
  // length rounded to whole output frames): no release after it, the last
  // quarter second faded out unless fade_frames fades it already, and music
  // that ends earlier followed by its release and silence up to the length.
  bool exact_length = false;
  // More than 0: the release after the music's end is exactly this many
  // frames, whatever it sounds like (not until it has died away).
  uint64_t release_frames = 0;
  double volume_percent = kDefaultVolumePercent;  // the listener's volume
  // Scale the whole render so that its peak is at kNormalizedPeakDbfs (the
  // volume then plays no part): the render is kept in a temporary file and
  // written out scaled in a second pass. Silence is written as it is.
  bool normalize = false;
};

// A release has died away once 100 ms of it stay below this level: the RMS
// of each side about its mean (the chip's output rests a few steps below
// zero), in dB below full scale. The chip's own floor, every operator at full
// attenuation, measures about -87 dBFS; a note's release crosses -80 dBFS
// within a few tenths of a second of becoming inaudible.
inline constexpr double kSilenceDbfs = -80.0;

struct RenderHooks {
  // Asked between two player ticks (and at the frame limit's edge): true once
  // the music asked for has played. May be empty: play up to the frame limit.
  std::function<bool()> finished;
  // Asked like finished: true when the render must end at once (Ctrl+C), the
  // music released and the file completed as it stands. May be empty.
  std::function<bool()> interrupted;
  // Releases every sounding note (the player's stop: key-off on every voice).
  // Called once, with the machine lock held, when the music has ended.
  std::function<void()> release;
  // Asked while the release is rendered: true ends it at once (the file is
  // then completed without the rest of it). May be empty.
  std::function<bool()> cut_short;
  // Called now and then with the music frames made so far.
  std::function<void(uint64_t music_frames)> progress;
};

struct RenderResult {
  bool ok = false;
  base::Fault fault;           // why, in one line, when !ok
  uint64_t music_frames = 0;   // chip frames of music
  uint64_t tail_frames = 0;    // chip frames of release after the end
  uint64_t output_frames = 0;  // frames written to the file, at the output rate
  bool limit_reached = false;  // the music ran to max_music_frames, not to its end
  bool heard = false;          // some frame of the music or its release was louder than silence
  Clipping clipping;           // what the volume cut at full scale
};

// Renders from the machine's current frame on. The end of the music is the
// first of: hooks.finished() or hooks.interrupted() true, max_music_frames
// reached. Then the notes are released and their release is rendered until
// 100 ms of it have stayed below kSilenceDbfs (measured in whole 100 ms
// blocks from the end of the music), or until max_tail_frames have been made,
// the last quarter second faded out. Every frame the machine makes from its
// current frame on goes to the sink. With a fade there is no tail: the music
// fades to silence over its last fade_frames instead. An exact_length
// render has no tail either (see RenderRequest). On failure the sink
// discards what it holds (a partial file goes; standard output is left as
// it is). The same machine state and request give the same sound.
class Sink;
RenderResult render(platform::Machine& machine, const RenderRequest& request, const RenderHooks& hooks, Sink& sink);

// ---- live sound ------------------------------------------------------------

class SoundDevice;
class SoundPath;

// Live play: the sound path into the sound device (sink.h), whose callback
// runs it a block at a time; or, without a device, the machine clock moved
// in real time.
class LiveOutput {
 public:
  struct Settings {
    int rate = 0;           // device rate to ask for; 0: the device's own
    int buffer_frames = 0;  // the device's buffer, in device frames; 0: about 20 ms
  };
  struct Stats {
    uint64_t callbacks = 0;           // device callbacks run
    uint64_t device_frames = 0;       // frames given to the device
    // Processor time of the thread that makes the sound: the device's, from
    // its first callback on (the sound system's own work included), or the
    // silent clock's steps.
    double callback_cpu_seconds = 0;
    double wall_seconds = 0;          // since start
  };

  explicit LiveOutput(platform::Machine& machine);
  ~LiveOutput();  // stops
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  // Starts the sound: opens the sound device (SDL2, audio only; SDL_AUDIODRIVER
  // is honoured) and from then on the device pulls the machine's frames. With
  // no usable device it prints one line on stderr and moves the machine clock
  // in real time instead, so the music plays on silently. Either way the clock
  // is owned by this object until stop(). False only when already started.
  bool start(const Settings& settings);
  bool start() { return start(Settings{}); }
  // Stops pulling frames and closes the device; no device callback runs after
  // it returns. Never call it with the machine lock held.
  void stop();
  // Waits until what the machine has made so far has been played by the
  // device: the frames still in the resampler, those waiting here and the
  // device's buffer (at most a second, and at once without a device). For
  // music that ends by itself, so that its end is heard before stop().
  void drain();

  bool running() const { return running_; }
  bool has_device() const;
  int device_rate() const;
  int buffer_frames() const;
  // Delay between the machine making a frame and the device playing it, in
  // seconds, as the last device callback left it (0 before the first): the
  // resampler's delay, what waits between it and the device, and the device
  // buffer. Stopping cuts the sound within this time (plus the sound
  // server's). 0 without a device.
  double latency_seconds() const;
  Stats stats() const;
  // What the volume has cut at full scale since start.
  Clipping clipping() const;
  // The listener's volume (0 to kMaxVolumePercent): the next block of frames
  // the device asks for is made at it.
  void set_volume(double percent);
  double volume() const { return volume_percent_.load(std::memory_order_relaxed); }

 private:
  void silent_clock();

  platform::Machine& machine_;
  bool running_ = false;
  std::unique_ptr<SoundDevice> device_;
  std::unique_ptr<SoundPath> path_;  // into device_, while it is open
  std::atomic<double> volume_percent_{kDefaultVolumePercent};
  struct Clock;  // the silent clock's thread
  std::unique_ptr<Clock> clock_;
  struct Counters;
  std::unique_ptr<Counters> counters_;
};

}  // namespace audio
