// The module as a playback session and as a render source: the player's
// gate, its channel state read into the bars, and the module's position; see
// session.h.
#include <allegro.h>

#include <map>
#include <mutex>

#include "module/dorivu.h"
#include "platform/platform.h"
#include "playback/channel_bars.h"
#include "playback/parts.h"
#include "playback/machine_pause.h"
#include "playback/session.h"
#include "player/dorivu_player.h"

namespace playback {

namespace {

// The player's channel and effect state as it is at the program's start
// (all zero), so that a module that follows another starts as it would alone.
void fresh_player_state() {
  std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
  for (int i = 0; i < module::kChannels; ++i) {
    adl_channels[i] = ADLChannels{};
    rad_effects[i] = RADEffect_List{};
  }
}

class ModuleSession : public MachinePausedSession {
 public:
  explicit ModuleSession(DORIVU* music) : music_(music), length_ms_(player::pass_ms(music)) {}
  ~ModuleSession() override { free_dorivu(music_); }
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // Fresh bars, and playback from the first order, as the module was loaded.
  bool start(base::Fault* fault) override {
    bars_.reset();
    paused_ = false;
    start_passes_ = player::passes.load();
    fresh_player_state();
    {
      // The module's position as loaded (a start after a seek back).
      std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
      player::share(music_->cur_order, uint8_t{0});
      player::share(music_->cur_line, uint8_t{0});
      player::share(music_->cur_pattern, uint8_t{0});
      player::share(music_->cur_speed, music_->initial_speed);
    }
    // One pass: the player stops by itself at the end of the order list.
    parts().begin_music(false);
    return dorivu_play(music_, passes_ == 1 ? 0 : 1) == 0 || base::fail(fault, {"the music cannot be played"});
  }
  void set_passes(unsigned passes) override { passes_ = passes; }
  bool finished() override {
    if (passes_ == 0 || paused_) return false;
    // In the last pass the player stops at the end of the order list
    // instead of looping.
    if (dorivu_flags.DORIVU_Loop && player::passes.load() - start_passes_ + 1 >= passes_) {
      std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
      dorivu_flags.DORIVU_Loop = 0;
    }
    return player::shared(dorivu_flags.music_is_playing) == 0;
  }

  bool seek(int order, const StopAsked&) override {
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    if (order < 0 || order >= music_->num_orders) return false;
    music_->cur_order = static_cast<uint8_t>(order);
    music_->cur_line = 0;
    return true;
  }

  PlaybackPosition position() const override {
    PlaybackPosition p;
    p.order = player::shared(music_->cur_order);
    p.pattern = player::shared(music_->cur_pattern);
    p.line = player::shared(music_->cur_line);
    p.speed = player::shared(music_->cur_speed);
    p.slow_timer = player::shared(music_->slow_timer) != 0;
    p.length = (length_ms_ + 500) / 1000;
    p.paused = paused_;
    return p;
  }
  const BarFrame& next_frame() override { return bars_.step(adl_channels); }
  PatternPage pattern_page(bool compact) const override {
    PatternPage page;
    const PlaybackPosition p = position();
    page.line = p.line;
    page.pattern = p.pattern;
    page.order = p.order;
    page.speed = p.speed;
    for (int i = 0; i < music_->num_orders; ++i) {
      const uint8_t entry = music_->Order[i].play_pattern;
      page.orders.push_back(entry & 0x80 ? -1 : entry);
    }
    const DORIVUPattern& pattern = music_->Pat[p.pattern % module::kPatterns];
    page.lines.resize(kPatternLines);
    for (int l = 0; l < kPatternLines; ++l)
      for (int c = 0; c < kPatternChannels; ++c) page.lines[l][c] = cell_text(pattern.channel[c].line[l], compact);
    return page;
  }

  // The player's gate closed first (its notes keyed off), so that no tick
  // writes to the chip during or after the FM driver's exit reset.
  void end() override { dorivu_stop(); }
  // The timer callback removed, as the library removes its timers after the
  // sound system.
  void after_library() override { platform::machine().remove_int(dorivu_music_handler); }
  void halt() override {
    dorivu_stop();
    if (midi_driver && midi_driver->exit) midi_driver->exit(FALSE);
  }

  std::unique_ptr<RenderSource> render_source(unsigned passes) override { return module_render_source(music_, passes); }

 private:
  DORIVU* music_;
  long length_ms_;  // one pass
  ChannelBars bars_;
  unsigned passes_ = 0;        // 0: loop until the user ends it
  unsigned start_passes_ = 0;  // player::passes at the start
};

// How much music a render plays: until `passes` passes have ended, the end of
// the last one being the tick that would play the next pass's first line; or
// until playback stops by itself. (Without `passes`: until the frame limit.)
struct PassCounter {
  unsigned start = 0;
  unsigned passes = 0;  // 0: no limit by passes

  bool finished() const {
    if (!dorivu_flags.music_is_playing) return true;
    if (passes == 0 || player::passes.load() - start < passes) return false;
    // The last line of the pass plays out whole: stop just before the next
    // line's tick.
    if (platform::machine().frames_to_timer(dorivu_music_handler) != 0) return false;
    const uint8_t next = static_cast<uint8_t>(dorivu_flags.speed_counter + 1);
    return next >= DORIVU_Music->cur_speed;
  }
};

// The module player as a render source: dorivu_play(music, 1), and passes
// counted by the player's pass counter. It also finds the music's loop for
// a VGM register log: where the first pass ends the player goes on at the
// order list's loop target, and the loop starts at the frame where that
// order first began to play.
class ModuleSource : public RenderSource {
 public:
  ModuleSource(DORIVU* music, unsigned passes) : music_(music) { counter_.passes = passes; }
  bool start() override {
    counter_.start = player::passes.load();
    fresh_player_state();
    parts().begin_music(false);
    return dorivu_play(music_, 1) == 0;
  }
  bool finished() override {
    track_loop();
    return counter_.finished();
  }
  void release() override { dorivu_stop(); }
  void stop() override { dorivu_stop(); }  // (already stopped by the render; the gate stays closed)
  unsigned passes() const override { return counter_.passes; }
  unsigned passes_done() const override { return player::passes.load() - counter_.start; }
  double pass_seconds() const override { return static_cast<double>(player::pass_ms(music_)) / 1000.0; }

 private:
  // Asked between two ticks: when the tick due now plays a line, an order
  // seen for the first time begins with it.
  void note_order_start() {
    if (platform::machine().frames_to_timer(dorivu_music_handler) != 0) return;
    if (static_cast<uint8_t>(dorivu_flags.speed_counter + 1) < music_->cur_speed) return;
    if (order_start_.emplace(music_->cur_order, platform::machine().frames()).second)
      platform::machine().mark_register_log_position();
  }
  void track_loop() {
    if (loop_found_) return;
    if (player::passes.load() == counter_.start) {
      note_order_start();
      return;
    }
    loop_found_ = true;
    if (!dorivu_flags.music_is_playing) return;  // the order list ended: no loop
    if (auto it = order_start_.find(music_->cur_order); it != order_start_.end())
      platform::machine().mark_register_log_loop(it->second);
  }

  DORIVU* music_;
  PassCounter counter_;
  std::map<uint8_t, uint64_t> order_start_;  // order index -> frame its first line played
  bool loop_found_ = false;
};

}  // namespace

std::unique_ptr<PlaybackSession> module_session(DORIVU* music) { return std::make_unique<ModuleSession>(music); }

std::unique_ptr<RenderSource> module_render_source(DORIVU* music, unsigned passes) {
  return std::make_unique<ModuleSource>(music, passes);
}

}  // namespace playback
