// The terminal session: a playback session with the terminal display; see tty.h.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/info.h"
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
void shut_down(app::PlaybackSession& session, Terminal* terminal, audio::LiveOutput& live) {
  session.end();
  if (terminal) terminal->close();
  platform::stop_library();
  session.after_library();
  live.stop();
}

}  // namespace

int run_terminal(app::PlaybackSession& session, const TerminalSettings& settings) {
  std::fflush(stdout);

  // The bars, playback, and the sound device that from now on moves the
  // machine clock (silently in real time when there is none: the line that
  // says so lands on the console, before the terminal display takes it).
  if (!session.start()) {
    session.end();
    platform::stop_library();
    std::fputs(session.failure_text().c_str(), stdout);
    std::fflush(stdout);
    return kStatusFailure;
  }
  audio::LiveOutput live(platform::machine());
  live.set_volume(settings.volume_percent);
  live.start();

  std::string why;
  std::unique_ptr<Terminal> terminal = Terminal::open(&why);
  if (!terminal) {
    shut_down(session, nullptr, live);
    std::fprintf(stdout, "vozivezivu: %s\n", why.c_str());
    std::fflush(stdout);
    return kStatusFailure;
  }

  const std::string title = base_name(settings.filename);
  std::string description = app::music_title(settings.filename);
  if (description == title) description.clear();

  // The frame loop: the bars and position of this frame, drawn; then the
  // keys until the next frame is due. While paused the bars stand still and
  // the time does not move.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
  platform::Machine& machine = platform::machine();
  uint64_t played_frames = 0;
  uint64_t last_frames = machine.frames();
  app::BarFrame shown;
  bool have_frame = false;
  bool help = false;
  bool quit = false;
  auto next = Clock::now();
  while (!quit && !terminal->stop_requested()) {
    const bool paused = session.paused();
    const uint64_t now_frames = machine.frames();
    if (!paused) played_frames += now_frames - last_frames;
    last_frames = now_frames;
    if (!paused || !have_frame) {
      shown = session.next_frame();
      have_frame = true;
    }
    const app::PlaybackPosition pos = session.position();
    const long seconds = static_cast<long>(played_frames / platform::Machine::kFrameRate);
    terminal->show(lay_out(picture_of(shown, pos, title, description, settings, seconds, help), terminal->width(),
                           terminal->height()));

    next += period;
    const auto now = Clock::now();
    if (next < now - period) next = now;  // after a stall, start afresh rather than hurry
    while (!quit && !terminal->stop_requested() && Clock::now() < next) {
      for (int key : terminal->read_keys(next)) {
        const app::Action action = action_for_terminal_key(key);
        switch (action) {
          case app::Action::pause:
            if (session.paused())
              session.resume();
            else
              session.pause();
            break;
          case app::Action::seek_back:
          case app::Action::seek_forward: {
            const int step = action == app::Action::seek_back ? -1 : 1;
            const app::PlaybackPosition at = session.position();
            session.seek(at.midi ? static_cast<int>(at.seconds) + step * app::kSeekSeconds : at.order + step);
            break;
          }
          case app::Action::quit:
            quit = true;
            break;
          case app::Action::help:
            help = !help;
            break;
          default:  // the file list's and the volume's keys: not in a single file's session
            break;
        }
      }
    }
  }

  shut_down(session, terminal.get(), live);
  std::fputs(app::kClosingNotice, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tty
