// vozivezivu: plays a RAD module on the FM chip and shows its channels.
//
// main is the program's whole control flow, in this order:
//   1   no argument: the usage text, status 1, before anything else
//       (then the options: --help, --version, --info, bad options)
//   2   "Initing..."
//   3   the game library (without a display: no keyboard, the machine clock's
//       timer), and the emulated card from the settings
//   4-7 the sound system with the FM driver, and the player
//   8   "Loading music...", the module
//   then either the render to a file (--render), or the graphics phase
//   (steps 9-15: the window, the palette, the bars, playback, the frame loop)
//   16  shut-down: the library, the closing notice, the module.
// A MIDI file (one that starts with "MThd") leaves this flow after step 3 for
// its own branch (app/midi_song.h): the sound system under the automatic id
// 'OPL ', the song read with load_midi, then the render or the window.
//
// Every failure prints one line and ends with status 1 (2 for a bad option).
#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/info.h"
#include "midi/midi_song.h"
#include "app/options.h"
#include "app/render.h"
#include "app/screen.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace {

constexpr int kStatusFailure = 1;

void print_usage() {
  std::printf("\nSyntax:\n");
  std::printf("VOZIVEZIVU filename\n");
  std::printf("\n\"filename\" HAS to be a valid DORIVU module!\n");
}

const char* kNoOpl2 = "You need the base requirement of an OPL2!\n";
const char* kBadModule = "Invalid or corrupted module!\n";
const char* kBadMidi = "Invalid or corrupted MIDI file!\n";

// The emulated card: section "emulator" of the configuration, then --chip.
// Returns false (with one line printed) when a setting is unusable.
bool configure_card(const app::Options& opt) {
  platform::CardConfig card;
  const char* chip = get_config_string("emulator", "chip", "opl3");
  if (opt.chip) chip = opt.chip->c_str();
  if (!platform::parse_chip_kind(chip, &card.chip)) {
    std::printf("Unknown chip \"%s\" in the settings (use opl2, dual, opl3 or none)\n", chip);
    return false;
  }
  card.port = get_config_hex("emulator", "chip_port", 0x388);
  // Without a dsp_version setting the card carries the Sound Blaster that
  // came with its chip: 2.01 beside one OPL2 (the driver reads a DSP of 3.00
  // or later beside an OPL2-family chip as a pair of OPL2s, and would send
  // half of a MIDI song's notes to a second chip that is not there), 3.00
  // beside two, 4.05 beside an OPL3.
  const char* default_dsp = card.chip == platform::CardConfig::Chip::opl2   ? "201"
                            : card.chip == platform::CardConfig::Chip::dual ? "300"
                                                                            : "405";
  const char* dsp = get_config_string("emulator", "dsp_version", default_dsp);
  if (std::string(dsp) == "none") {
    card.dsp_version = -1;
  } else {
    char* end = nullptr;
    long v = std::strtol(dsp, &end, 16);
    if (end == dsp || *end != '\0' || v < 0 || v > 0xFFFF) {
      std::printf("Bad dsp_version \"%s\" in the settings (hexadecimal, or none)\n", dsp);
      return false;
    }
    card.dsp_version = static_cast<int>(v);
  }
  platform::machine().configure(card);
  return true;
}

// Steps 4 to 6: reserve nine MIDI voices, install the sound system with the
// FM driver ('OPL2', then once 'OPL3'), and full MIDI volume, which reaches
// the card's mixer. False when there is no usable FM sound.
bool start_sound() { return fm_start_sound() == 0; }

// The MIDI branch, from the sound start on: the sound system, the song, then
// the render or the window session, and the shut-down.
int play_midi_file(const char* filename, const app::Options& opt) {
  if (!app::start_midi_sound()) {
    std::fputs(kNoOpl2, stdout);
    return kStatusFailure;
  }
  std::printf("Loading music...\n");
  std::fflush(stdout);
  MIDI* song = load_midi(filename);
  if (!song) {
    std::fputs(kBadMidi, stdout);
    return kStatusFailure;
  }
  if (opt.render) {
    const int status = app::render_midi(song, opt);
    platform::stop_library();
    const bool log_ok = app::finish_opl_log();
    destroy_midi(song);
    return status != 0 ? status : (log_ok ? 0 : kStatusFailure);
  }
  app::ScreenSettings screen;
  screen.scale = opt.scale.value_or(1);
  screen.filename = filename;
  const int status = app::run_midi_screen(song, screen);  // destroys the song
  const bool log_ok = app::finish_opl_log();
  return status != 0 ? status : (log_ok ? 0 : kStatusFailure);
}

}  // namespace

int main(int argc, char** argv) {
  // 1. No argument: the usage text and nothing else.
  if (argc < 2) {
    print_usage();
    return kStatusFailure;
  }

  app::Options opt;
  if (std::string err = app::parse_options(argc, argv, &opt); !err.empty()) {
    std::fprintf(stderr, "vozivezivu: %s\n", err.c_str());
    return app::kOptionErrorStatus;
  }
  if (std::string err = app::check_render_options(opt); !err.empty()) {
    std::fprintf(stderr, "vozivezivu: %s\n", err.c_str());
    return app::kOptionErrorStatus;
  }
  if (opt.help) {
    std::fputs(app::help_text(), stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("vozivezivu %s\n", VOZ_VERSION);
    return 0;
  }
  if (!app::claim_standard_output(opt)) return kStatusFailure;
  if (!opt.file) {
    print_usage();
    return kStatusFailure;
  }
  const char* filename = opt.file->c_str();
  const bool midi_file = app::is_midi_file(filename);
  if (opt.info && midi_file) {
    if (app::print_midi_info(filename, stdout) != 0) {
      std::fputs(kBadMidi, stdout);
      return kStatusFailure;
    }
    return 0;
  }
  if (opt.info) {
    if (app::print_module_info(filename, stdout) != 0) {
      std::fputs(kBadModule, stdout);
      return kStatusFailure;
    }
    return 0;
  }

  // 2.
  std::printf("Initing...\n");
  std::fflush(stdout);

  // 3. The library: a window session only when there is a display to show it
  // and nothing to render; without a display its keyboard and timer cannot
  // start, and the machine clock's timer stands in.
  const bool windowed = !opt.render && platform::display_available();
  if (!platform::start_library(windowed)) {
    std::printf("Sorry, the game library could not start!\n");
    return kStatusFailure;
  }
  if (!configure_card(opt)) return kStatusFailure;
  // --opl-log records from the first detection write on.
  if (!app::start_opl_log(opt)) return kStatusFailure;

  // A MIDI file: the library's MIDI player on the FM driver, which the sound
  // system installs under the automatic id 'OPL ' (every voice of the card).
  if (midi_file) return play_midi_file(filename, opt);

  // 4-6.
  if (!start_sound()) {
    std::fputs(kNoOpl2, stdout);
    return kStatusFailure;
  }
  // 7.
  if (dorivu_init() != 0) {
    std::fputs(kNoOpl2, stdout);
    return kStatusFailure;
  }

  // 8.
  std::printf("Loading music...\n");
  std::fflush(stdout);
  DORIVU* music = dorivu_load(filename);
  if (!music) {
    std::fputs(kBadModule, stdout);
    return kStatusFailure;
  }

  // The render to a file, or steps 9-16: the graphics phase and shut-down.
  if (opt.render) {
    const int status = app::render_module(music, opt);
    platform::stop_library();
    const bool log_ok = app::finish_opl_log();
    free_dorivu(music);
    return status != 0 ? status : (log_ok ? 0 : kStatusFailure);
  }

  app::ScreenSettings screen;
  screen.scale = opt.scale.value_or(1);
  screen.filename = filename;
  const int status = app::run_screen(music, screen);  // releases music
  const bool log_ok = app::finish_opl_log();
  return status != 0 ? status : (log_ok ? 0 : kStatusFailure);
}
