// The display loop; see display_loop.h.
#include "app/display_loop.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/render.h"
#include "audio/audio.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"
#include "playback/formats.h"
#include "playback/parts.h"

namespace app {

const char* const kClosingNotice = "VOZIVEZIVU - thanks for listening!\n";

namespace {

constexpr int kStatusFailure = 1;

// The player the display-lost hook stops (the hook is a plain function),
// and whether it says goodbye.
LivePlayer* g_running = nullptr;
bool g_quiet = false;

// The display went away in the middle of the session (the platform layer has
// said so in its line): the music is halted and the chip silenced, as at a
// normal end, the register log is finished and the closing notice follows;
// the process then ends with status 1.
void display_lost() {
  platform::ask_to_stop();  // a burst of notes under way is cut short
  if (g_running) g_running->session().halt();
  finish_opl_log();
  if (!g_quiet) std::fputs(kClosingNotice, stdout);
}

void forget_display_lost() {
  platform::on_display_lost(nullptr);
  g_running = nullptr;
}

// For the failures before playback starts: the library shut down (the text
// display back), then the message. The caller releases the music last.
int fail_before_playback(const std::string& message, platform::StopSignals& stops) {
  platform::stop_library();
  stops.take_over_again();
  forget_display_lost();
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  return kStatusFailure;
}

// The music stops first (its notes released), so that the player writes
// nothing during or after the FM driver's exit reset. Then the display is
// given back and the library shuts down: the window goes, the sound system's
// exit resets the chip (silent). What the session keeps on the clock goes
// next, and the sound device stops once the silent chip has been heard. The
// caller releases the music last, when nothing can read it any more.
void shut_down(LivePlayer& player, playback::Display& display, audio::LiveOutput& live, platform::StopSignals& stops) {
  player.on_stop_asked(nullptr);
  player.end();
  display.close();
  platform::stop_library();
  stops.take_over_again();
  forget_display_lost();
  player.after_library();
  live.stop();
}

}  // namespace

int run_display(LivePlayer& player, playback::Display& display, bool quiet) {
  std::fflush(stdout);
  // The stop signals only ask, from here to the closing notice: the display's
  // own guard lives inside this one, and when the library has shut down
  // (which puts its handlers back, or the default ones) they are taken over
  // again, so that a Ctrl+C at any moment of the shut-down meets neither.
  platform::StopSignals stops(platform::silence_fm_chip);

  if (base::Fault why; !display.prepare(&why)) {
    display.close();
    return fail_before_playback(why.what, stops);
  }
  g_running = &player;
  g_quiet = quiet;
  platform::on_display_lost(display_lost);
  // A way out ends a replay at full speed (--start, a seek) or a change of
  // file where it is, as it ends a frame: a stop signal too before the
  // display has its own guard (the terminal's opens after --start's replay).
  player.on_stop_asked([&display, &stops] { return stops.stopped() || display.stop_asked(); });

  if (!player.start()) {
    player.on_stop_asked(nullptr);
    player.end();
    display.close();
    return fail_before_playback("", stops);
  }
  audio::LiveOutput live(platform::machine());
  live.set_volume(player.output_percent());
  live.start();
  player.on_volume([&live](double percent) { live.set_volume(percent); });

  if (base::Fault why; !display.begin(&why)) {
    shut_down(player, display, live, stops);
    std::fputs(why.what.c_str(), stdout);
    std::fflush(stdout);
    return kStatusFailure;
  }

  // The frame loop: the view of this frame shown, then the keys until the
  // next frame. While the music is paused the bars stand still: the last
  // frame is shown again.
  //
  // The sound device's thread holds the machine lock while the music plays
  // each instant of it, in one go however long that takes (a song's burst of
  // millions of notes: seconds). Waiting for the lock meanwhile, the loop
  // still looks at the display's ways out, and one that the user takes
  // cuts the burst short (platform::ask_to_stop), so that the program ends
  // at once.
  std::optional<platform::LookWhileWaiting> look;
  look.emplace([&display] {
    if (display.stop_asked()) platform::ask_to_stop();
  });
  bool list_played = false;
  playback::View view;
  const playback::PlaybackSession* drawn = nullptr;
  const playback::PlaybackSession* paged = nullptr;  // whose pattern page the view holds
  bool playing = true;
  bool history_kept = true;  // as far as the loop knows: let go at the first frame of another view
  while (playing && !display.end_requested()) {
    playback::PlaybackSession& session = player.session();
    if (player.file() != view.file) {
      view.file = player.file();
      view.description = playback::music_title(session, view.file);
    }
    if (!session.paused() || &session != drawn) view.frame = session.next_frame();
    drawn = &session;
    view.position = session.position();
    view.title = player.title();
    view.place = player.position();
    view.count = player.size();
    view.seconds = player.seconds();
    view.paused = player.paused();
    view.help = player.help_shown();
    view.muted = playback::parts().muted_now();
    view.notice = player.notice();
    view.muted_text = player.muted_text();
    view.kind = player.view();
    // The parts' sound is kept by the chip only while the scope is shown:
    // asked for each frame then (a new file's chip starts without it), and
    // let go once when another view follows (a chip keeps none by itself),
    // so that the other views take no machine lock for it.
    if (const bool scope = view.kind == playback::ViewKind::scope; scope || history_kept) {
      playback::keep_scope_history(scope);
      history_kept = scope;
    }
    if (view.kind == playback::ViewKind::scope)
      view.scopes = playback::scope_traces(view.frame.count, view.muted);
    else
      view.scopes.clear();
    // The pattern page is made again when the music has moved to another
    // line (a song's, every frame); it stands still while paused.
    if (view.kind == playback::ViewKind::pattern) {
      const playback::PatternPage& page = view.page;
      const bool moved = &session != paged || view.position.midi || page.lines.empty() || page.midi ||
                         page.line != view.position.line || page.pattern != view.position.pattern ||
                         page.order != view.position.order || page.speed != view.position.speed;
      if (moved && (!session.paused() || &session != paged)) {
        view.page = session.pattern_page(false);
        paged = &session;
      }
    }
    display.show(view);
    if (display.end_requested()) break;
    playing = display.read_keys([&player](playback::Action action) { return player.act(action); });
    if (playing && !player.update()) {
      // The list has played: its last frame is heard before the device stops.
      live.drain();
      playing = false;
      list_played = true;
    }
  }
  look.reset();
  // The user ended it: nothing more is played on the way out.
  if (!list_played) platform::ask_to_stop();

  shut_down(player, display, live, stops);
  // Said once, after the display is given back.
  if (const std::string clipped = audio::clipping_line(live.clipping(), player.volume_percent(), player.gain_db());
      !clipped.empty())
    std::fprintf(stderr, "vozivezivu: %s\n", clipped.c_str());
  if (!quiet) std::fputs(kClosingNotice, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace app
