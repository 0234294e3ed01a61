// The module as a playback session: the player's gate, its channel state
// read into the visualiser's bars, and the module's position; see session.h.
#include <allegro.h>

#include <mutex>

#include "app/render.h"
#include "app/session.h"
#include "module/dorivu.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"
#include "screen/visualiser.h"

namespace app {

namespace {

template <typename T>
T read_shared(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

class ModuleSession : public PlaybackSession {
 public:
  explicit ModuleSession(DORIVU* music) : music_(music) {}
  ~ModuleSession() override { free_dorivu(music_); }
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // 12 and 13: the bars, and playback.
  bool start() override {
    bars_.reset();
    paused_ = false;
    start_passes_ = dorivu_passes.load();
    // One pass: the player stops by itself at the end of the order list.
    return dorivu_play(music_, passes_ == 1 ? 0 : 1) == 0;
  }
  void set_passes(unsigned passes) override { passes_ = passes; }
  bool finished() override {
    if (passes_ == 0 || paused_) return false;
    // In the last pass the player stops at the end of the order list
    // instead of looping.
    if (dorivu_flags.DORIVU_Loop && dorivu_passes.load() - start_passes_ + 1 >= passes_) {
      std::lock_guard<std::recursive_mutex> lock(platform::machine().mutex());
      dorivu_flags.DORIVU_Loop = 0;
    }
    return read_shared(dorivu_flags.music_is_playing) == 0;
  }
  std::string failure_text() const override { return "vozivezivu: the music cannot be played\n"; }

  void pause() override { paused_ = dorivu_stop() == 0 || paused_; }
  void resume() override {
    if (dorivu_resume() == 0) paused_ = false;
  }
  bool paused() const override { return paused_; }
  bool seek(int order) override {
    std::lock_guard<std::recursive_mutex> lock(platform::machine().mutex());
    if (order < 0 || order >= music_->num_orders) return false;
    music_->cur_order = static_cast<uint8_t>(order);
    music_->cur_line = 0;
    return true;
  }

  PlaybackPosition position() const override {
    PlaybackPosition p;
    p.order = read_shared(music_->cur_order);
    p.pattern = read_shared(music_->cur_pattern);
    p.line = read_shared(music_->cur_line);
    p.speed = read_shared(music_->cur_speed);
    p.slow_timer = read_shared(music_->slow_timer) != 0;
    p.paused = paused_;
    return p;
  }
  const BarFrame& next_frame() override { return bars_.step(adl_channels); }
  void draw(BITMAP* buffer, const BarFrame& frame, int width) override { draw_frame(buffer, frame, music_, width); }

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

  int render(const Options& opt) override { return render_module(music_, opt); }

 private:
  DORIVU* music_;
  ChannelBars bars_;
  bool paused_ = false;
  unsigned passes_ = 0;        // 0: loop until the user ends it
  unsigned start_passes_ = 0;  // dorivu_passes at the start
};

}  // namespace

std::unique_ptr<PlaybackSession> module_session(DORIVU* music) { return std::make_unique<ModuleSession>(music); }

}  // namespace app
