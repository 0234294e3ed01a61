// Stand-ins for the DOS machine the player was written for.
//
//   Card      the emulated sound card: the FM chip behind its I/O ports
//             (number/status at base, value at base+1, second bank or second
//             chip at base+2/base+3), and the Sound Blaster DSP and mixer
//   Machine   the card, the machine clock (the chip's own 49716 Hz frames),
//             the timer callbacks that run on that clock, and the machine lock
//             that makes each callback atomic against the main flow
//
// and, below, the DOS and sound-library services the FM driver and the player
// call by their old names: port I/O, _fm_port, the Sound Blaster DSP version
// and mixer, the periodic timer and rest().
//
// Time: nothing here reads the wall clock. The clock moves only when frames are
// made (Machine::run, by the live audio device or a file render) or when the
// main flow waits with rest() while no renderer owns the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chip/synth.h"

namespace platform {

struct CardConfig {
  enum class Chip { none, opl2, dual, opl3 };
  Chip chip = Chip::opl3;
  int port = 0x388;          // the FM chip's base port
  int dsp_version = 0x405;   // Sound Blaster DSP, major*256+minor; -1 when the card has none
};

// "opl2", "dual", "opl3", "none" -> chip kind; false for anything else.
bool parse_chip_kind(const std::string& text, CardConfig::Chip* out);
const char* chip_kind_name(CardConfig::Chip chip);

class Card {
 public:
  explicit Card(const CardConfig& config);
  ~Card();

  const CardConfig& config() const { return config_; }
  chip::Synth* synth() { return synth_.get(); }

  void out(uint16_t port, uint8_t value);
  uint8_t in(uint16_t port);

  // Sound Blaster services. The mixer's FM volume (0-255) scales the output.
  int dsp_version() const { return config_.dsp_version; }
  bool has_mixer() const { return config_.dsp_version >= 0x300; }
  void set_fm_volume(int volume) { fm_volume_ = volume; }
  int fm_volume() const { return fm_volume_; }

  void generate(int16_t* stereo, size_t frames);
  void skip(size_t frames);

  // Called for every register write that reaches the chip: reg 0x000-0x1FF.
  using WriteObserver = std::function<void(uint16_t reg, uint8_t value)>;
  void set_write_observer(WriteObserver observer) { observer_ = std::move(observer); }

 private:
  CardConfig config_;
  std::unique_ptr<chip::Synth> synth_;
  uint8_t latch_[2] = {0, 0};  // register number last written to each bank
  int fm_volume_ = 255;
  WriteObserver observer_;
};

// Writes every register write in the register-log text format ("chip KIND",
// "w REG VAL", "g FRAMES"), so that any chip model can render the session.
class RegisterLog {
 public:
  RegisterLog() = default;
  ~RegisterLog();
  bool open(const std::string& path, CardConfig::Chip chip);
  bool is_open() const { return file_ != nullptr; }
  void write(uint16_t reg, uint8_t value, uint64_t frame);
  // Writes the frames made since the last write and closes the file.
  bool close(uint64_t frame);

 private:
  void flush_frames(uint64_t frame);
  std::FILE* file_ = nullptr;
  uint64_t last_frame_ = 0;
};

using TimerProc = void (*)();

class Machine {
 public:
  // The PC's programmable interval timer clock, in which timer periods are given.
  static constexpr uint64_t kTimerClock = 1193181;
  static constexpr uint64_t kFrameRate = chip::kFrameRate;

  Machine();
  ~Machine();

  // A new card; the clock starts again at 0 and every timer is removed.
  void configure(const CardConfig& config);
  Card& card() { return *card_; }

  // The machine lock. Recursive: the FM driver's register write takes it, and
  // the timer callbacks, which run with it held, write registers too.
  std::recursive_mutex& mutex() { return mutex_; }

  uint64_t frames() const { return frames_; }

  // Make `frames` frames of sound, calling every timer callback at the frame
  // where its period elapses.
  void run(int16_t* stereo, size_t frames);
  // The same, throwing the sound away.
  void advance(size_t frames);

  // Periodic callbacks, with the meaning of the library's install_int_ex and
  // remove_int: `ticks` of kTimerClock between calls. Installing a callback
  // again changes its period. After remove_int returns the callback never
  // runs again.
  int install_int_ex(TimerProc proc, long ticks);
  void remove_int(TimerProc proc);
  bool has_timer(TimerProc proc) const;

  // Wait ms milliseconds of machine time. When no renderer owns the clock the
  // clock is moved on here; when a live device drives it, this sleeps instead.
  void rest(unsigned ms);
  void set_clock_owned_by_renderer(bool owned) { renderer_owns_clock_ = owned; }

  // Every register write reaching the chip also goes to these.
  void set_register_log(RegisterLog* log);
  void add_write_listener(std::function<void(uint16_t reg, uint8_t value, uint64_t frame)> listener);
  void clear_write_listeners();

 private:
  struct Timer {
    TimerProc proc;
    uint64_t period;  // in kTimerClock ticks
    uint64_t due;     // in units of 1 / (kTimerClock * kFrameRate) s: ticks * kFrameRate
  };
  void attach_observer();
  void fire_due_timers();
  size_t frames_to_next_timer() const;
  void step(int16_t* stereo, size_t frames, bool keep);

  std::recursive_mutex mutex_;
  std::unique_ptr<Card> card_;
  uint64_t frames_ = 0;
  std::vector<Timer> timers_;
  bool renderer_owns_clock_ = false;
  RegisterLog* log_ = nullptr;
  std::vector<std::function<void(uint16_t, uint8_t, uint64_t)>> listeners_;
};

// The one machine the program runs on.
Machine& machine();

}  // namespace platform

// DOS and sound-library services, by the names the driver and the player use.
void outportb(unsigned short port, unsigned char value);
unsigned char inportb(unsigned short port);

// The FM chip's base port; negative means "search for it".
extern int _fm_port;
// The card's DSP version as major*256+minor, or -1; remembered for the mixer.
int _sb_read_dsp_version(void);
// digi_volume -1: set only the FM volume. 0 on success, -1 without a mixer
// (DSP version below 0x300, or none read).
int _sb_set_mixer(int digi_volume, int midi_volume);

// The periodic timer and the wait, on the machine clock.
int machine_install_int_ex(void (*proc)(void), long speed);
void machine_remove_int(void (*proc)(void));
void machine_rest(unsigned int ms);
