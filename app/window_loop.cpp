// The window loop that plays a list of files; see session.h.
#include <allegro.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/controls.h"
#include "app/playlist.h"
#include "app/render.h"
#include "app/session.h"
#include "audio/audio.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "screen/visualiser.h"
#include "screen/window.h"

namespace app {

namespace {

constexpr int kStatusFailure = 1;
constexpr int kTextRows = 8;  // the built-in font's height

// The player the display-lost hook stops (the hook is a plain function).
LivePlayer* g_running = nullptr;

// The display went away in the middle of the session: the music is halted
// and the chip silenced, as at a normal end, and the register log is
// finished; the process then ends with status 1.
void display_lost() {
  if (g_running) g_running->session().halt();
  finish_opl_log();
}

// For the failures before playback starts: the library shut down (the text
// display back), then the message. The caller releases the music last.
int fail_before_playback(const std::string& message) {
  platform::stop_library();
  platform::on_display_lost(nullptr);
  g_running = nullptr;
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  return kStatusFailure;
}

// A key from the library's keyboard buffer (readkey: the scan code in the
// high byte, the character in the low byte) as an action of the key table.
Action window_action(int k) {
  switch (k >> 8) {
    case KEY_SPACE: return action_for_key(Key::space);
    case KEY_LEFT: return action_for_key(Key::left);
    case KEY_RIGHT: return action_for_key(Key::right);
    case KEY_PGUP: return action_for_key(Key::page_up);
    case KEY_PGDN: return action_for_key(Key::page_down);
    case KEY_ESC: return action_for_key(Key::escape);
    case KEY_F1: return action_for_key(Key::f1);
    case KEY_PLUS_PAD: return Action::volume_up;
    case KEY_MINUS_PAD: return Action::volume_down;
    default: return action_for_char(k & 0xFF);
  }
}

void text(BITMAP* b, int x, int y, const char* s) { textout_ex(b, font, s, x, y, VIS_TEXT_COLOUR, VIS_BACKGROUND); }

// "Paused" and the key help, in the rows the picture leaves empty: between
// the volume area and the position texts (a module, or a song on nine
// voices); with eighteen voices the help stands right of the volume bars,
// which are never wider than 65 columns.
void draw_overlay(BITMAP* b, const LivePlayer& player, int voices) {
  const bool wide = voices > 9;
  int y = wide ? 158 : 124;
  if (player.paused()) text(b, 0, y, "Paused");
  if (!player.help_shown()) return;
  int x = 0;
  if (wide) {
    x = 80;
    y = 82;
  } else {
    y += kTextRows;
  }
  for (const KeyHelp& row : kKeyHelp) {
    char line[64];
    std::snprintf(line, sizeof line, "%-16s%s", row.keys, row.what);
    text(b, x, y, line);
    y += kTextRows;
  }
}

}  // namespace

int run_window(LivePlayer& player, const ScreenSettings& settings) {
  std::fflush(stdout);

  // 9. The graphics mode; without it the library is shut down first, so that
  // the message lands on the text console.
  std::unique_ptr<ScreenWindow> window = ScreenWindow::open(settings);
  if (!window) return fail_before_playback(no_window_text(settings.filename, settings.program));
  g_running = &player;
  platform::on_display_lost(display_lost);
  const int W = window->width();

  // 10.
  create_palette();

  // 11.
  if (!window->create_buffer()) {
    window->close();
    return fail_before_playback("Sorry, there is not enough memory for the screen buffer!\n");
  }
  BITMAP* buffer = window->buffer();

  // 12 and 13. The bars, playback, and the sound device that from now on
  // moves the machine clock (silently in real time when there is no device).
  if (!player.start()) {
    player.end();
    window->close();
    return fail_before_playback("");
  }
  audio::LiveOutput live(platform::machine());
  live.set_volume(player.volume_percent());
  live.start();
  player.on_volume([&live](double percent) { live.set_volume(percent); });

  // 14. Text is drawn opaque on colour 0: the visualisers draw every text
  // with background colour 0, which is what text_mode(0) selected.

  // 15. The frame loop: clear, draw, wait for the frame and copy, test. While
  // the music is paused the bars stand still: the last frame is drawn again.
  BarFrame frame;
  const PlaybackSession* drawn = nullptr;
  std::string title;
  bool playing = true;
  while (playing) {
    PlaybackSession& session = player.session();
    if (!session.paused() || &session != drawn) frame = session.next_frame();
    drawn = &session;
    clear_bitmap(buffer);
    session.draw(buffer, frame, W);
    const PlaybackPosition pos = session.position();
    draw_overlay(buffer, player, pos.midi ? pos.voices : 9);
    window->show();
    if (const std::string t = player.title(); t != title) {
      title = t;
      set_window_title(title.c_str());
    }
    if (window->end_requested()) break;
    while (playing && keypressed()) playing = player.act(window_action(readkey()));
    playing = playing && player.update();
  }

  // 16. The music stops first (its notes released), so that the player writes
  // nothing during or after the FM driver's exit reset. Then the library
  // shuts down: the window goes, the sound system's exit resets the chip
  // (silent). What the session keeps on the clock goes next, and the sound
  // device stops once the silent chip has been heard. Only then the closing
  // notice, on the console; the caller releases the music last, when nothing
  // can read it any more.
  player.end();
  window->close();
  platform::stop_library();
  platform::on_display_lost(nullptr);
  g_running = nullptr;
  player.after_library();
  live.stop();
  if (!settings.quiet) std::fputs(kClosingNotice, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace app
