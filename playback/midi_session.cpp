// The MIDI song's start and clock, its render source and its session; see midi_session.h.
#include "playback/midi_session.h"
#include "playback/machine_pause.h"
#include "playback/parts.h"

#include <allegro.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "fm/fm.h"
#include "midi/library_song.h"
#include "midi/midi_file.h"
#include "midi/smf_reader.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "platform/player_clock.h"
#include "playback/voice_bars.h"

namespace playback {

namespace {

constexpr int kOpl2 = fm::kIdOpl2;
constexpr int kOplx = fm::kIdOplx;

const char* card_name() {
  if (midi_card == kOpl2) return "OPL2";
  if (midi_card == kOplx) return "OPL2 x2";
  return "OPL3";
}

// How much of the song a render plays. Each pass plays the song once from its
// start (play_midi without looping), so that a pass ends where its tracks
// end and the next starts with the song's own first events, not with a
// release of notes the loop point had already struck.
class Passes {
 public:
  Passes(MIDI* midi, unsigned passes) : midi_(midi), passes_(passes) {}

  bool start() {
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    return start_midi_song(midi_, FALSE);
  }

  // Asked between two of the player's interrupts: true once the passes asked
  // for have ended; a pass that ended before them starts the next one.
  bool finished() {
    if (midi_pos >= 0) return false;  // still playing
    ++done_;
    if (passes_ != 0 && done_ >= passes_) return true;
    return !start();
  }

  unsigned done() const { return done_; }
  unsigned passes() const { return passes_; }

 private:
  MIDI* midi_;
  unsigned passes_;  // 0: no limit by passes
  unsigned done_ = 0;
};

}  // namespace

bool start_midi_song(MIDI* midi, int loop) {
  parts().attach(platform::machine());
  parts().begin_music(true);
  if (play_midi(midi, loop) != 0) return false;
  if (midi_driver->xmin >= 0) return true;  // percussion mode is on: the voices 6-8 are reserved
  const midi::Summary song = midi::summarize_library_song(midi);
  const midi::Summary::Channel& drum_channel = song.channels[midi::kDrumChannel];
  if (drum_channel.notes == 0) return true;
  char patches[128] = {};
  char drums[128] = {};
  for (int key = 0; key < 128; key++) drums[key] = drum_channel.keys[key] ? 1 : 0;
  midi_driver->load_patches(patches, drums);
  return true;
}

namespace {

// The MIDI player as a render source: each pass plays the song once from its
// start, with the player's interrupt on the machine clock.
class MidiSource : public RenderSource {
 public:
  MidiSource(MIDI* midi, unsigned passes)
      : passes_(midi, passes), seconds_(midi::song_seconds(midi::summarize_library_song(midi))) {}
  bool start() override {
    const bool playing = passes_.start();
    clock_.started();
    return playing;
  }
  bool finished() override { return passes_.finished(); }
  void release() override { stop_midi(); }
  void stop() override {
    {
      std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
      stop_midi();  // (already stopped by the render)
    }
    clock_.restore();
  }
  unsigned passes() const override { return passes_.passes(); }
  unsigned passes_done() const override { return passes_.done(); }
  double pass_seconds() const override { return seconds_; }

 private:
  Passes passes_;
  double seconds_;               // the song's length
  platform::PlayerClock clock_;  // made before the song starts, so that it sees the player's interrupt
};

}  // namespace

std::unique_ptr<RenderSource> midi_render_source(MIDI* midi, unsigned passes) {
  return std::make_unique<MidiSource>(midi, passes);
}

namespace {

// A MIDI song as a live playback session: the song loops, its player on
// the machine clock; the voices' state comes from the register shadow.
class MidiSession : public MachinePausedSession {
 public:
  explicit MidiSession(MIDI* midi) : midi_(midi) {}
  ~MidiSession() override {
    end();
    destroy_midi(midi_);
  }
  MidiSession(const MidiSession&) = delete;
  MidiSession& operator=(const MidiSession&) = delete;

  bool start(base::Fault* fault) override {
    bars_.reset();
    summary_ = midi::summarize_library_song(midi_);
    pos_.length = static_cast<long>(midi::song_seconds(summary_));
    pos_.voices = std::min(midi_driver->voices, kMidiMaxVoices);
    pos_.card = card_name();
    regs_.attach(platform::machine());
    clock_ = std::make_unique<platform::PlayerClock>();
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    // Counted passes play the song once each, as a render does; else it loops.
    const bool playing = start_midi_song(midi_, passes_ == 0 ? TRUE : FALSE);
    clock_->started();
    return playing || base::fail(fault, {"the song cannot be played"});
  }
  void set_passes(unsigned passes) override { passes_ = passes; }
  bool finished() override {
    if (passes_ == 0 || paused_ || midi_pos >= 0) return false;
    if (++passes_done_ >= passes_) return true;
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    return !start_midi_song(midi_, FALSE);
  }

  // The library seeks by beats (midi_seek: from the start when the beat is
  // behind, silently through the events up to it; midi_pos counts them from
  // 1, the first beat of the song). The beat for `seconds`
  // comes from the song's tempo map: the first whole beat at or after that
  // time, so that the time shown is the one asked for. A song timed in SMPTE frames has no beats in its file; its pace so
  // far stands in (beats played over seconds played; two beats a second, the
  // default tempo, before a second has played).
  bool seek(int seconds, const StopAsked&) override {
    if (seconds < 0 || seconds > pos_.length) return false;
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    long target = 0;
    if (const double beat = midi::beat_at_seconds(summary_, seconds); beat >= 0) {
      target = static_cast<long>(std::ceil(beat - 1e-9)) + 1;  // the library counts beats from 1
    } else {
      const long now_beat = std::max(0L, static_cast<long>(midi_pos));
      const long now_seconds = std::max(0L, static_cast<long>(midi_time));
      const double beats_a_second =
          now_seconds > 0 && now_beat > 0 ? static_cast<double>(now_beat) / static_cast<double>(now_seconds) : 2.0;
      target = static_cast<long>(std::lround(now_beat + (seconds - now_seconds) * beats_a_second));
    }
    return midi_seek(static_cast<int>(std::max(0L, target))) == 0;
  }

  PlaybackPosition position() const override {
    PlaybackPosition p;
    p.midi = true;
    p.length = pos_.length;
    p.voices = pos_.voices;
    p.card = pos_.card;
    p.seconds = midi_time;
    p.beat = midi_pos;
    p.paused = paused_;
    return p;
  }
  // Each channel that has played: the keys it holds now and its program.
  PatternPage pattern_page(bool) const override {
    PatternPage page;
    page.midi = true;
    platform::Machine::Lock lock(platform::machine());
    const uint16_t heard = parts().channels_heard();
    for (int c = 0; c < kMidiChannels; ++c) {
      if (!((heard >> c) & 1)) continue;
      const Parts::ChannelNow now = parts().channel_now(c);
      char name[8];
      std::snprintf(name, sizeof name, "m%-3d", c + 1);
      std::string line = name;
      for (int k : now.keys) {
        char key[8];
        if (k < 0)
          std::snprintf(key, sizeof key, " ---");
        else
          std::snprintf(key, sizeof key, " %s%d", kKeyNames[k % 12], std::min(9, k / 12 - 1));
        line.append(key);
      }
      line += "  ";
      line += c == midi::kDrumChannel ? "drums" : midi::program_name(now.program);
      page.channels.push_back(line);
    }
    return page;
  }
  const BarFrame& next_frame() override {
    for (int i = 0; i < pos_.voices; ++i) voices_[i] = regs_.voice(i);
    return bars_.step(voices_, pos_.voices, kPictureWidth);
  }
  // The song stops (its notes released) before the library shuts down, so no
  // interrupt of the player writes to the chip during or after the driver's
  // exit reset.
  void end() override {
    if (!clock_) return;
    stop_midi();
    clock_.reset();
  }
  void after_library() override {}
  void halt() override {
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    platform::PlayerClock::halt();
    if (midi_driver && midi_driver->exit) midi_driver->exit(FALSE);
  }

  std::unique_ptr<RenderSource> render_source(unsigned passes) override { return midi_render_source(midi_, passes); }

 private:
  static constexpr int kPictureWidth = 320;
  MIDI* midi_;
  VoiceRegisters& regs_ = voice_registers();
  VoiceBars bars_;
  MidiVoice voices_[kMidiMaxVoices];
  PlaybackPosition pos_;   // the length, voices and card, found at the start
  midi::Summary summary_;  // the song's tempo map, for seeking
  std::unique_ptr<platform::PlayerClock> clock_;
  unsigned passes_ = 0;  // 0: loop until the user ends it
  unsigned passes_done_ = 0;
};

}  // namespace

std::unique_ptr<PlaybackSession> midi_session(MIDI* midi) { return std::make_unique<MidiSession>(midi); }

}  // namespace playback
