// The command line of vozivezivu.
//
//   vozivezivu [OPTIONS] FILE
//
// Options come before the file (getopt style); "--" ends them, and the first
// argument that is not an option is the module file. Arguments after the file
// are ignored. A value is given as "--name=VALUE" or as the next argument
// ("--name VALUE").
//
// A bad option gives one error line and exit status 2 (kOptionErrorStatus),
// the usual status of a usage error; the player's own failures end with 1.
#pragma once

#include <optional>
#include <string>

#include "chip/opl.h"

namespace app {

constexpr int kOptionErrorStatus = 2;
constexpr int kDefaultRate = opl::kFrameRate;  // the chip's own sample rate
constexpr double kMaxRenderSeconds = 600.0;

struct Options {
  std::optional<std::string> render;   // --render=OUT: write the music to OUT ("-": standard output)
  std::optional<std::string> format;   // --format=NAME: wav, flac, ogg, opus, mp3 or raw
  std::optional<double> seconds;       // --seconds=S: render S seconds
  std::optional<int> loops;            // --loops=N: render N passes through the song
  double fade = 0.0;                   // --fade=S: fade out over the last S seconds
  int rate = kDefaultRate;             // --rate=HZ: output sample rate
  bool rate_given = false;
  std::optional<std::string> opl_log;  // --opl-log=FILE: log every FM register write
  std::optional<std::string> chip;     // --chip=KIND: "opl2", "dual", "opl3" or "none"
  std::optional<int> scale;            // --scale=N: window scale, 1 to 8
  bool info = false;                   // --info: print the module and exit
  bool tty = false;                    // --tty: play in the terminal, not in a window
  bool help = false;                   // --help
  bool version = false;                // --version

  std::optional<std::string> file;     // the module file
};

// Parses argv[1 ..]. Returns an empty string on success, else one line (no
// line break) saying what is wrong, e.g. "unknown option '--foo'".
std::string parse_options(int argc, char** argv, Options* out);

// The option summary printed by --help (several lines, ending in a line break).
const char* help_text();

}  // namespace app
