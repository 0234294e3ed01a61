// The terminal session: a playback session with the terminal display; see tty.h.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/controls.h"
#include "app/info.h"
#include "app/playlist.h"
#include "app/session.h"
#include "audio/audio.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "screen/window.h"
#include "tty/keys.h"
#include "tty/layout.h"
#include "tty/terminal.h"
#include "tty/tty.h"

namespace tty {

const char* const kChosenByItself = "No display here: playing in the terminal (--tty).\n";

namespace {

constexpr int kStatusFailure = 1;

using Clock = std::chrono::steady_clock;

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock_text(long seconds) {
  char s[32];
  std::snprintf(s, sizeof s, "%ld:%02ld", seconds / 60, seconds % 60);
  return s;
}

// The key help, from the program's key table.
std::vector<std::string> help_lines() {
  std::vector<std::string> lines;
  for (const app::KeyHelp& k : app::kKeyHelp) {
    std::string keys = k.keys;
    keys.resize(18, ' ');
    lines.push_back(keys + k.what);
  }
  return lines;
}

// The picture of one frame: the session's bars and position, the file, the
// time played.
Picture picture_of(const app::BarFrame& frame, const app::PlaybackPosition& pos, const std::string& title,
                   const std::string& description, const TerminalSettings& settings, long module_seconds, bool help) {
  Picture p;
  for (int i = 0; i < frame.count && i < app::BarFrame::kMaxBars; ++i)
    p.bars.push_back({frame.bar[i].marker, frame.bar[i].freq, frame.bar[i].level});
  p.title = title;
  p.description = description;
  p.list = settings.list;
  p.paused = pos.paused;
  p.help = help;
  p.help_lines = help_lines();
  if (pos.midi) {
    p.corner = pos.card;
    p.position = {{"Voices", "V", std::to_string(pos.voices)}, {"Beat", "B", std::to_string(pos.beat < 0 ? 0 : pos.beat)}};
    p.time = clock_text(pos.seconds < 0 ? 0 : pos.seconds) + " / " + clock_text(pos.length);
  } else {
    p.corner = pos.slow_timer ? "18.5Hz" : "50Hz";
    p.position = {{"Line", "L", std::to_string(pos.line)},
                  {"Pattern", "P", std::to_string(pos.pattern)},
                  {"Order", "O", std::to_string(pos.order)},
                  {"Speed", "S", std::to_string(pos.speed)}};
    p.time = clock_text(module_seconds);
  }
  return p;
}

// The shut-down, in the window's order: the music ends (the player writes
// nothing during or after the FM driver's exit reset), the terminal is given
// back, the library shuts down (the chip reset, silent), what the session
// keeps on the clock goes, and the sound device stops once the silent chip
// has been heard.
void shut_down(app::LivePlayer& player, Terminal* terminal, audio::LiveOutput& live) {
  player.end();
  if (terminal) terminal->close();
  platform::stop_library();
  player.after_library();
  live.stop();
}

}  // namespace

int run_terminal(app::LivePlayer& player, const TerminalSettings& given) {
  std::fflush(stdout);

  // The bars, playback, and the sound device that from now on moves the
  // machine clock (silently in real time when there is none: the line that
  // says so lands on the console, before the terminal display takes it).
  if (!player.start()) {
    player.end();
    platform::stop_library();
    std::fflush(stdout);
    return kStatusFailure;
  }
  audio::LiveOutput live(platform::machine());
  live.set_volume(player.volume_percent());
  live.start();
  player.on_volume([&live](double percent) { live.set_volume(percent); });

  std::string why;
  Terminal::set_emergency_silence(platform::silence_fm_chip);
  std::unique_ptr<Terminal> terminal = Terminal::open(&why);
  if (!terminal) {
    shut_down(player, nullptr, live);
    std::fprintf(stdout, "vozivezivu: %s\n", why.c_str());
    std::fflush(stdout);
    return kStatusFailure;
  }

  // The frame loop: the bars and position of this frame, drawn; then the
  // keys until the next frame is due. While paused the bars stand still and
  // the time does not move.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
  TerminalSettings settings = given;
  std::string shown_file;
  std::string title, description;
  app::BarFrame shown;
  const app::PlaybackSession* drawn = nullptr;
  bool quit = false;
  auto next = Clock::now();
  while (!quit && !terminal->stop_requested()) {
    app::PlaybackSession& session = player.session();
    if (player.file() != shown_file) {
      shown_file = player.file();
      settings.filename = shown_file;
      settings.list = player.size() > 1 ? std::to_string(player.position() + 1) + "/" + std::to_string(player.size())
                                        : "";
      title = base_name(shown_file);
      description = app::music_title(shown_file);
      if (description == title) description.clear();
    }
    if (!session.paused() || &session != drawn) shown = session.next_frame();
    drawn = &session;
    const app::PlaybackPosition pos = session.position();
    const long seconds = static_cast<long>(player.seconds());
    terminal->show(lay_out(picture_of(shown, pos, title, description, settings, seconds, player.help_shown()),
                           terminal->width(), terminal->height()));

    next += period;
    const auto now = Clock::now();
    if (next < now - period) next = now;  // after a stall, start afresh rather than hurry
    while (!quit && !terminal->stop_requested() && Clock::now() < next) {
      for (int key : terminal->read_keys(next))
        if (!quit && !player.act(action_for_terminal_key(key))) quit = true;
    }
    if (!quit && !player.update()) quit = true;
  }

  shut_down(player, terminal.get(), live);
  if (!settings.quiet) std::fputs(app::kClosingNotice, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tty
