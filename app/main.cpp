// vozivezivu: plays a RAD module on the FM chip and shows its channels.
//
// main is the program's whole control flow, in this order: with no argument
// the usage text and status 1, before anything else; the options (--help,
// --version, --info, bad options); "Initing..."; the game library (without a
// display: no keyboard, the machine clock's timer) and the emulated card
// from the settings; then, for each file, the sound system its kind plays on
// with the FM driver, "Loading music..." and the music loaded as a playback
// session (app/playlist.h); then, by the run mode, either the render of each
// file into its output (--render), or the list played live on a display,
// the window or the terminal (app/display_loop.h); and last the shut-down:
// the library, the closing notice, the music released.
//
// A MIDI file (one that starts with "MThd") takes the same steps with its own
// sound start (playback/sound_start.h: the sound system under the automatic
// id 'OPL ') and its song read by the program's reader and loaded from its
// clean copy (midi/library_song.h).
//
// Every failure prints one line and ends with status 1 (2 for a bad option).
#include <allegro.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/causes.h"
#include "app/display_loop.h"
#include "app/inputs.h"
#include "app/options.h"
#include "app/playlist.h"
#include "app/render.h"
#include "audio/audio.h"
#include "base/fault.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "playback/parts.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "playback/formats.h"
#include "screen/window_display.h"
#include "tty/terminal.h"
#include "tty/terminal_display.h"

namespace {

constexpr int kStatusFailure = 1;

// The usage text; then, on standard error, what to try, after the option
// that took the file's name as its value when that is why no file is left.
void print_usage(const std::string& took_file = "") {
  std::printf("\nSyntax:\n");
  std::printf("VOZIVEZIVU filename\n");
  std::printf("\n\"filename\" HAS to be a valid DORIVU module!\n");
  std::fflush(stdout);
  if (!took_file.empty()) std::fprintf(stderr, "vozivezivu: no file to play: %s\n", took_file.c_str());
  std::fprintf(stderr, "Try 'vozivezivu --help'\n");
}

// The emulated card: section "emulator" of the configuration (and sb_port of
// section "sound"), then --card, --chip and --filter. Returns false (with one
// line printed) when a setting is unusable.
bool configure_card(const app::Options& opt) {
  auto setting = [](const char* section, const char* key) {
    const char* v = get_config_string(section, key, nullptr);
    return std::string(v ? v : "");
  };
  platform::CardChoice choice;
  choice.card = setting("emulator", "card");
  choice.chip = setting("emulator", "chip");
  choice.command_card = opt.card.value_or("");
  choice.command_chip = opt.chip.value_or("");
  choice.chip_port = setting("emulator", "chip_port");
  choice.dsp_version = setting("emulator", "dsp_version");
  choice.sb_port = setting("sound", "sb_port");
  choice.filter = opt.filter ? *opt.filter : setting("emulator", "filter");
  choice.place = platform::setting_place;
  platform::CardConfig card;
  if (base::Fault fault; !platform::resolve_card(choice, &card, &fault)) {
    std::printf("%s\n", base::fault_text(fault).c_str());
    return false;
  }
  const app::PartList muted = app::muted_parts(opt);
  card.muted = muted.chip;
  platform::machine().configure(card);
  playback::parts().attach(platform::machine());
  playback::parts().set_muted(muted.chip, muted.midi);
  return true;
}

// What a run does, chosen once from the options and the machine: print the
// file (--info), write it to a file (--render), play it in the terminal
// (--tty; or by itself, saying so, where there is no display and standard
// input and output are a terminal), or else play it in the window (which
// says "Sorry, VGA is required!" where there is no display).
enum class RunMode { info, render, window, terminal };

// The listener's volume: --volume, else "volume" of section "sound" (in
// percent), else 100. False (with one line printed) when the setting is unusable.
bool configure_volume(app::Options* opt) {
  if (opt->volume) return true;
  const char* v = get_config_string("sound", "volume", nullptr);
  if (!v || !*v) return true;
  double percent = 0;
  if (!audio::parse_volume_percent(v, &percent)) {
    std::printf("Bad volume \"%s\" in %s (a percentage from 0 to 400)\n", v,
                platform::setting_place("sound", "volume").c_str());
    return false;
  }
  opt->volume = percent;
  return true;
}

// The loudness each file plays at: --loudness, else "loudness" of section
// "sound" ("off" or a target in LUFS), else off. --normalize and --gain on
// the command line set the level themselves: the setting then does not
// count. False (with one line printed) when the setting is unusable.
bool configure_loudness(app::Options* opt) {
  if (opt->loudness_given || opt->normalize || opt->gain) return true;
  const char* v = get_config_string("sound", "loudness", nullptr);
  if (!v || !*v) return true;
  if (!audio::parse_loudness(v, &opt->loudness)) {
    std::printf("Bad loudness \"%s\" in %s (off, or a target in LUFS from %.0f to %.0f)\n", v,
                platform::setting_place("sound", "loudness").c_str(), audio::kMinLoudnessLufs, audio::kMaxLoudnessLufs);
    return false;
  }
  return true;
}

// *terminal_cannot_draw: the window was chosen without a display, in a
// terminal the terminal display cannot use (TERM=dumb).
RunMode run_mode(const app::Options& opt, bool* chosen_by_itself, bool* terminal_cannot_draw) {
  *chosen_by_itself = false;
  *terminal_cannot_draw = false;
  if (opt.info) return RunMode::info;
  if (opt.render) return RunMode::render;
  if (opt.tty) return RunMode::terminal;
  if (!platform::display_available() && tty::stdio_is_terminal()) {
    if (tty::terminal_available(nullptr)) {
      *chosen_by_itself = true;
      return RunMode::terminal;
    }
    *terminal_cannot_draw = true;
  }
  return RunMode::window;
}

// --info: the file's contents, as its format prints them.
int print_info(const std::string& file, const playback::FormatSettings& settings) {
  const playback::Format& format = playback::format_of(file);
  base::Fault fault;
  if (!format.info(file.c_str(), settings, stdout, &fault)) {
    std::fputs(format.invalid_text, stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    return kStatusFailure;
  }
  return 0;
}

// --info's loudness: the settings checked, the library started without a
// display, the card and the loudness set, quietly; false (with one line
// printed) when one of them cannot be.
bool start_for_info(app::Options* opt) {
  if (base::Fault fault; !platform::check_settings(&fault)) {
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    return false;
  }
  if (!platform::start_library(false)) {
    std::printf("Sorry, the game library could not start!\n");
    return false;
  }
  return configure_card(*opt) && configure_loudness(opt);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (a pipe closed, "| head -c 100") makes the next
  // write fail with EPIPE, which the render reports in its line, finishing
  // the register log; SIGPIPE would end the program there without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // No argument: the usage text and nothing else.
  if (argc < 2) {
    print_usage();
    return kStatusFailure;
  }

  app::Options opt;
  if (base::Fault fault; !app::parse_options(argc, argv, &opt, &fault) || !app::check_render_options(opt, &fault) ||
                         !app::check_outputs_spare_inputs(opt, &fault)) {
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    return app::kOptionErrorStatus;
  }
  if (opt.help) {
    std::fputs(app::help_text().c_str(), stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("vozivezivu %s\n", VOZ_VERSION);
    return 0;
  }
  if (!app::claim_standard_output(opt)) return kStatusFailure;
  if (opt.files.empty()) {
    print_usage(opt.took_file);
    return kStatusFailure;
  }
  for (const std::string& line : app::option_conflicts(opt)) std::fprintf(stderr, "vozivezivu: %s\n", line.c_str());
  if (base::Fault fault; !app::hold_piped_inputs(&opt.files, &fault)) {
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    return kStatusFailure;
  }
  bool terminal_by_itself = false, terminal_cannot_draw = false;
  const RunMode mode = run_mode(opt, &terminal_by_itself, &terminal_cannot_draw);
  // A session to play live: from here a stop signal (Ctrl+C, SIGTERM,
  // SIGQUIT, SIGHUP) is counted and ends the session as soon as it begins,
  // however early it comes (the library's start holds them meanwhile).
  if (mode == RunMode::window || mode == RunMode::terminal) platform::count_stop_signals();
  if (mode == RunMode::info) {
    // Each file's contents; with --loudness, then its loudness and gain,
    // measured by a pass of it as a render plays it (the library and the
    // card started for the first file that is read). Without it --info
    // plays nothing: a pass of a long song takes a while.
    int status = 0;
    bool started = false;
    std::unique_ptr<app::MusicLoader> loader;
    for (size_t i = 0; i < opt.files.size(); ++i) {
      if (i > 0) std::fputs("\n", stdout);
      if (print_info(opt.files[i], app::format_settings(opt)) != 0) {
        status = kStatusFailure;
        continue;
      }
      if (!opt.loudness) continue;
      if (!started) {
        started = true;
        if (!start_for_info(&opt)) {
          status = kStatusFailure;
          break;
        }
        loader = std::make_unique<app::MusicLoader>(opt);
      }
      bool stopped = false;
      const audio::Loudness loudness = loader->measure(opt.files[i], opt, app::render_passes(opt), &stopped);
      if (stopped) {
        status = kStatusFailure;
        break;
      }
      std::fputs(app::loudness_info(loudness, opt.loudness).c_str(), stdout);
      std::fflush(stdout);
    }
    loader.reset();
    if (started) platform::stop_library();
    return status;
  }
  if (mode == RunMode::terminal) {
    // Before anything starts: a terminal the display can draw on.
    if (base::Fault fault; !tty::terminal_available(&fault)) {
      std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
      return kStatusFailure;
    }
    if (terminal_by_itself && !opt.quiet) std::fputs(tty::kChosenByItself, stdout);
  }

  if (!opt.quiet) std::printf("Initing...\n");
  std::fflush(stdout);

  // The library: a window session only when there is a display to show it
  // and nothing to render; without a display its keyboard and timer cannot
  // start, and the machine clock's timer stands in.
  // The settings files are checked first: the library reads its own as it
  // starts, and its parser cannot be trusted with every text.
  if (base::Fault fault; !platform::check_settings(&fault)) {
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    return kStatusFailure;
  }
  const bool windowed = mode == RunMode::window && platform::display_available();
  if (!platform::start_library(windowed)) {
    std::printf("Sorry, the game library could not start!\n");
    return kStatusFailure;
  }
  if (!configure_card(opt) || !configure_volume(&opt) || !configure_loudness(&opt)) return kStatusFailure;
  // --opl-log records from the first detection write on.
  if (!app::start_opl_log(opt)) return kStatusFailure;

  // Each file's sound start and load, then its render (several files: one
  // output each), or the list played live on the window or the terminal. The
  // music is released after the library, when nothing can read it.
  int status = 0;
  if (mode == RunMode::render) {
    int played = 0;
    status = app::render_list(opt, &played);
    platform::stop_library();
    // Nothing played: no register log either (its temporary file goes at exit).
    if (played == 0) return status;
  } else {
    app::LivePlayer player(opt);
    if (!player.open()) {
      // A stop while the first file loaded ends the program as one in the
      // music does.
      if (!player.stopped()) return kStatusFailure;
      if (!opt.quiet) std::fputs(app::kClosingNotice, stdout);
      return 0;
    }
    if (mode == RunMode::terminal) {
      tty::TerminalDisplay terminal;
      status = app::run_display(player, terminal, opt.quiet);
    } else {
      window::ScreenSettings screen;
      screen.scale = opt.scale.value_or(0);  // 0: the size that suits the screen
      screen.filename = player.file();       // the first that loaded
      screen.program = window::command_name(argv[0]);
      screen.terminal_cannot_draw = terminal_cannot_draw;
      window::WindowDisplay display(screen);
      status = app::run_display(player, display, opt.quiet);
    }
    if (status == 0 && player.any_failed()) status = kStatusFailure;
  }
  const bool log_ok = app::finish_opl_log();
  return status != 0 ? status : (log_ok ? 0 : kStatusFailure);
}
