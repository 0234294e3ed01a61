// The command line of vozivezivu.
//
//   vozivezivu [OPTIONS] FILE...
//
// Options and files may come in any order (the usual GNU permutation); "--"
// ends the options, and every argument after it is a file. A long option's
// value is given as "--name=VALUE" or as the next argument ("--name VALUE");
// a short option's as "-sVALUE" or "-s VALUE", and short flags may be
// grouped ("-qz"). An option given twice takes its last value.
//
// A bad option gives one error line and exit status 2 (kOptionErrorStatus),
// the usual status of a usage error; the player's own failures end with 1.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/fault.h"
#include "chip/opl.h"
#include "chip/synth.h"
#include "playback/formats.h"

namespace app {

constexpr int kOptionErrorStatus = 2;
constexpr int kDefaultRate = chip::kFrameRate;  // the chip's own sample rate
// The longest music a render or a timed play makes: ten hours. --seconds and
// --fade cannot ask for more, and a render that reaches it (--loops of a long
// song) stops there and says so.
constexpr double kMaxMusicSeconds = 10 * 3600.0;
constexpr long kMaxLoops = 100000;
// The most renders of a list that --jobs runs at once.
constexpr int kMaxJobs = 256;

// Parts of the music named on the command line: chip parts ("1".."18", "bd"
// "sd" "tt" "cy" "hh") and a MIDI song's channels ("m1".."m16").
inline constexpr int kMidiChannelParts = 16;
struct PartList {
  chip::PartMask chip = 0;
  uint16_t midi = 0;  // bit c: MIDI channel c + 1
};

struct Options {
  std::optional<std::string>
      render;  // --render=OUT (-o): write the music to OUT ("-": standard output), or into the folder OUT/
  std::optional<std::string>
      format;  // --format=NAME: wav, flac, ogg, opus, mp3 or raw; default from OUT's name (a folder: wav)
  std::optional<double> seconds;  // --seconds=S (-s): S seconds of each file
  std::optional<int> loops;       // --loops=N (-l): N passes through each file
  double fade = 0.0;              // --fade=S (-f): fade out over the last S seconds of a render
  int rate = kDefaultRate;        // --rate=HZ: output sample rate
  bool rate_given = false;
  std::optional<int> imf_rate;         // --imf-rate=HZ: id IMF files' units a second
  std::optional<std::string> opl_log;  // --opl-log=FILE: log every FM register write
  std::optional<std::string> chip;     // --chip=KIND (-c): "opl2", "dual", "opl3" or "none"
  std::optional<std::string> card;     // --card=MODEL: adlib, sb2, sbpro, sbpro2 or sb16
  std::optional<std::string> filter;   // --filter=auto|off: the card's output filter
  std::optional<double> volume;        // --volume=PERCENT: 0 to 400, 100 as the card gives it
  bool normalize = false;              // --normalize: a render's peak brought to -1 dBFS
  // --loudness=TARGET: each file played and rendered at TARGET LUFS (nullopt:
  // off); loudness_given: said on the command line ("off" too), so that the
  // setting "loudness" does not count.
  std::optional<double> loudness;
  bool loudness_given = false;
  std::optional<double> gain;  // --gain=DB: a fixed gain in dB, with --volume
  std::optional<int> scale;            // --scale=N: window scale, 1 to 8
  bool shuffle = false;                // --shuffle (-z): the files in a random order
  bool repeat = false;                 // --repeat (-r): the whole list again and again
  bool quiet = false;                  // --quiet (-q): only errors on the console
  bool info = false;                   // --info (-i): print each file and exit
  bool tty = false;                    // --tty: play in the terminal, not in a window
  std::optional<PartList> mute;        // --mute=LIST: parts muted at the start
  bool stems = false;                  // --stems: with -o DIR/, a file for each part that sounds, and the mix
  double start = 0.0;                  // --start=TIME: seconds into each file where play and renders begin
  std::optional<double> release;       // --release=S: a render's release after the music, exactly S seconds
  std::optional<PartList> solo;        // --solo=LIST: parts heard alone at the start
  std::optional<int> jobs;             // --jobs=N (-j): a list's renders N at a time (default: the cores)
  bool help = false;                   // --help (-h)
  bool version = false;                // --version (-V)

  std::vector<std::string> files;  // the files, in the order given
  // An option that took its value from the next argument when that argument
  // names an existing file ("--opl-log song.rad"): "--opl-log took
  // 'song.rad' as its value", for the usage text when no file is left.
  std::string took_file;
};

// Parses argv[1 ..]. False when an option is unusable, with one line (no
// line break) in *fault saying what is wrong, e.g. "unknown option '--foo'".
bool parse_options(int argc, char** argv, Options* out, base::Fault* fault);

// Options that contradict each other without making the run impossible,
// one line each (no line break) saying what is ignored: --repeat, --tty or
// --scale with --render, a --fade longer than --seconds.
std::vector<std::string> option_conflicts(const Options& opt);

// The parts muted when a file starts: with --solo every part of each kind it
// names (chip parts, MIDI channels) that it does not name, then those --mute names.
PartList muted_parts(const Options& opt);
// "1,3,bd" or "m10 m2": false for a name that is no part, with *fault
// saying so as the phrase that follows the option's name ("wants parts: ...,
// not 'x'").
bool parse_part_list(const std::string& text, PartList* out, base::Fault* fault);
// "m1".."m16" for MIDI channel 0-15.
std::string midi_part_name(int channel);
// The list as --mute and --solo take it: "1,3,bd,m10".
std::string part_list_text(const PartList& list);

// The option summary printed by --help (several lines, ending in a line break).
std::string help_text();

// What the table of formats needs of the options: --imf-rate, and whether
// --card or --chip chose the card.
playback::FormatSettings format_settings(const Options& opt);

}  // namespace app
