// The command line of vozivezivu: see options.h.
#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "playback/controls.h"
#include "stream/stream.h"
#include "audio/audio.h"
#include "platform/platform.h"

namespace app {
namespace {

// Accepts the text when strtod reads it to its end as one finite number: "5s" stops at the "s",
// "abc" converts nothing, "inf" and "nan" fail isfinite. On false *out keeps its old value.
bool parse_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod reports an out-of-range number such as "1e999" through errno and does not reset it on
  // success, so an error left by an earlier call would refuse a good number.
  errno = 0;
  double v = std::strtod(begin, &end);
  if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The whole-number twin of parse_number. Base 10 is fixed, so "010" is ten, "0x10" stops at the
// "x" and is refused, and so is "2.5" at the point. Callers check their range on the long before
// narrowing it to int.
bool parse_integer(const std::string& text, long* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  if (errno != 0 || end == begin || *end != '\0') return false;
  *out = v;
  return true;
}

// "90", "1:30", "1:02:03.5": seconds, minutes and seconds, or hours too.
bool parse_time(const std::string& text, double* out) {
  // Each pass takes one field, left to right, and total carries the fields before it: "1:02:03.5"
  // makes total 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3.5 = 3723.5.
  double total = 0;
  size_t begin = 0;
  int fields = 0;
  for (;;) {
    const size_t colon = text.find(':', begin);
    const std::string field = text.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
    double v = 0;
    // parse_number accepts a sign, so it is refused here by its character: "-0" would pass v < 0.
    // The order matters, as an empty field ("1:" or ":30") fails in parse_number before field[0]
    // is looked at.
    if (!parse_number(field, &v) || v < 0 || field[0] == '+' || field[0] == '-') return false;
    if (++fields > 3) return false;
    if (colon == std::string::npos) {
      // The first field may be of any size, the ones after it must stay below 60: "90" and "90:00"
      // are good, "1:75" is not. The upper limit of the whole time is the caller's to check.
      if (fields > 1 && v >= 60) return false;
      *out = total * 60 + v;
      return true;
    }
    if (fields > 1 && v >= 60) return false;
    if (v != std::floor(v)) return false;  // only the last field has a fraction
    total = total * 60 + v;
    begin = colon + 1;
  }
}

// Decides how parse_options reads the word: a flag refuses "=VALUE", a value option takes what is
// attached to it or else the next argument.
enum class Kind { flag, value };

// The name is written without its dashes and serves twice: find_option matches it against the
// command line, and apply picks its branch by the same string.
struct OptionDef {
  const char* name;
  char short_name;  // 0: long form only
  Kind kind;
};

// A new row needs a branch in apply as well: a name apply does not know falls through its chain
// and returns true with nothing stored. The help text is kept by hand too.
constexpr OptionDef kOptions[] = {
    {"render", 'o', Kind::value},
    {"format", 0, Kind::value},
    {"seconds", 's', Kind::value},
    {"loops", 'l', Kind::value},
    {"fade", 'f', Kind::value},
    {"rate", 0, Kind::value},
    {"opl-log", 0, Kind::value},
    {"chip", 'c', Kind::value},
    {"scale", 0, Kind::value},
    {"shuffle", 'z', Kind::flag},
    {"repeat", 'r', Kind::flag},
    {"quiet", 'q', Kind::flag},
    {"info", 'i', Kind::flag},
    {"help", 'h', Kind::flag},
    {"version", 'V', Kind::flag},
    {"tty", 0, Kind::flag},
    // The card and its output.
    {"card", 0, Kind::value},
    {"filter", 0, Kind::value},
    {"volume", 0, Kind::value},
    {"normalize", 0, Kind::flag},
    {"loudness", 0, Kind::value},
    {"gain", 0, Kind::value},
    // Parts of the music.
    {"mute", 0, Kind::value},
    {"solo", 0, Kind::value},
    {"stems", 0, Kind::flag},
    {"release", 0, Kind::value},
    {"start", 0, Kind::value},
    // A list of renders.
    {"jobs", 'j', Kind::value},
    // Register streams.
    {"imf-rate", 0, Kind::value},
};

// Matches the full name, so a shortened "--rend" is unknown. The pointer returned goes into the
// constant table and stays good for the whole run; null means no such option.
const OptionDef* find_option(const std::string& name) {
  for (const OptionDef& def : kOptions)
    if (name == def.name) return &def;
  return nullptr;
}

// Case counts: 'V' is --version, while 'v' is unknown. Rows with 0 have no short form and are
// passed over.
const OptionDef* find_short(char c) {
  for (const OptionDef& def : kOptions)
    if (def.short_name != 0 && c == def.short_name) return &def;
  return nullptr;
}

// "600" for 600, "36000" for ten hours: the limits as the messages give them.
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

// "--opl-log took 'song.rad' as its value" when `value` came from its own
// argument and is an existing file's name, as a music file would be.
void note_file_value(const std::string& opt, const std::string& value, Options* o) {
  // With an error code given, is_regular_file answers false for a name that does not exist or
  // cannot be looked at, instead of throwing.
  std::error_code ec;
  // The first such value is kept. main hands the line to print_usage when no file is left to play,
  // so that the user sees which option took it.
  if (o->took_file.empty() && value != "-" && std::filesystem::is_regular_file(value, ec))
    o->took_file = opt + " took '" + value + "' as its value";
}

// Stores one option's value; false with the line saying what is wrong in
// *fault.
bool apply(const std::string& name, const std::string& value, Options* o, base::Fault* fault) {
  // Gives fault its line and returns the false that apply passes on. Values stored by earlier
  // options stay in *o, which does no harm because parse_options fills a local copy.
  const auto refuse = [fault](std::string line) { return base::fail(fault, {std::move(line)}); };
  const std::string opt = "--" + name;
  if (name == "render") {
    if (value.empty()) return refuse(opt + " needs a file name");
    o->render = value;
  } else if (name == "format") {
    // The lookup serves as the check alone; the name is stored as typed.
    if (!audio::format_for_name(value))
      return refuse(opt + " wants wav, flac, ogg, opus, mp3 or raw, not '" + value + "'");
    o->format = value;
  } else if (name == "opl-log") {
    if (value.empty()) return refuse(opt + " needs a file name");
    o->opl_log = value;
  } else if (name == "seconds" || name == "fade") {
    // Both take seconds up to the same limit, but zero differs: --seconds=0 is refused as there
    // would be nothing to play, while --fade=0 is a valid way to ask for no fade.
    double v = 0;
    bool ok = parse_number(value, &v);
    if (name == "seconds") {
      if (!ok || v <= 0 || v > kMaxMusicSeconds)
        return refuse(opt + " wants a number of seconds above 0 and at most " + whole(kMaxMusicSeconds) + ", not '" +
                      value + "'");
      o->seconds = v;
      o->loops.reset();  // the last of --seconds and --loops counts
    } else {
      if (!ok || v < 0 || v > kMaxMusicSeconds)
        return refuse(opt + " wants a number of seconds from 0 to " + whole(kMaxMusicSeconds) + ", not '" + value +
                      "'");
      o->fade = v;
    }
  } else if (name == "loops") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 1 || v > kMaxLoops)
      return refuse(opt + " wants a whole number from 1 to " + std::to_string(kMaxLoops) + ", not '" + value + "'");
    o->loops = static_cast<int>(v);
    // The mirror of the reset under --seconds: "--seconds=30 --loops=2" leaves loops at 2 and no
    // seconds, and the other order leaves 30 seconds and no loops, so both are not set together by
    // the command line.
    o->seconds.reset();
  } else if (name == "rate") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 8000 || v > 192000)
      return refuse(opt + " wants a sample rate from 8000 to 192000 Hz, not '" + value + "'");
    o->rate = static_cast<int>(v);
    // Records that the rate came from the command line, which the number by itself cannot tell
    // when it equals a default.
    o->rate_given = true;
  } else if (name == "imf-rate") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 1 || v > stream::kMaxImfRate)
      return refuse(opt + " wants the IMF files' rate in Hz, 1 to " + std::to_string(stream::kMaxImfRate) +
                    " (280, 560 or 700), not '" + value + "'");
    o->imf_rate = static_cast<int>(v);
  } else if (name == "chip") {
    // The parsed kind is dropped: the text is what is kept, and main passes it on as command_chip
    // beside the configuration's own chip setting. --card below works the same way.
    chip::ChipKind kind;
    if (!chip::parse_chip_kind(value, &kind))
      return refuse(opt + " wants opl2, dual, opl3 or none, not '" + value + "'");
    o->chip = value;
  } else if (name == "card") {
    platform::CardModel model;
    if (!platform::parse_card_model(value, &model))
      return refuse(opt + " wants " + platform::card_model_names() + ", not '" + value + "'");
    o->card = value;
  } else if (name == "filter") {
    // Once set, this takes the place of the configuration's "filter" in configure_card;
    // --filter=auto therefore overrides a setting of off.
    if (value != "auto" && value != "off") return refuse(opt + " wants auto or off, not '" + value + "'");
    o->filter = value;
  } else if (name == "volume") {
    double v = 0;
    if (!audio::parse_volume_percent(value, &v))
      return refuse(opt + " wants a percentage from 0 to 400, not '" + value + "'");
    o->volume = v;
  } else if (name == "normalize") {
    o->normalize = true;
  } else if (name == "loudness") {
    if (!audio::parse_loudness(value, &o->loudness))
      return refuse(opt + " wants off or a target in LUFS from " + whole(audio::kMinLoudnessLufs) + " to " +
                    whole(audio::kMaxLoudnessLufs) + " (-18, -23), not '" + value + "'");
    // Set for "off" too. configure_loudness then leaves the configuration unread, so
    // --loudness=off turns off a target set there.
    o->loudness_given = true;
  } else if (name == "gain") {
    double v = 0;
    if (!audio::parse_gain_db(value, &v))
      return refuse(opt + " wants a number of decibels from -" + whole(audio::kMaxGainDb) + " to " +
                    whole(audio::kMaxGainDb) + ", not '" + value + "'");
    o->gain = v;
  } else if (name == "stems") {
    o->stems = true;
  } else if (name == "start") {
    double v = 0;
    // parse_time puts no limit on the first field, so a plain "40000" gets this far and is refused
    // here for being more than ten hours.
    if (!parse_time(value, &v) || v < 0 || v > kMaxMusicSeconds)
      return refuse(opt + " wants a time from 0 to 10:00:00 (seconds, M:SS or H:MM:SS), not '" + value + "'");
    o->start = v;
  } else if (name == "release") {
    double v = 0;
    if (!parse_number(value, &v) || v <= 0 || v > 60)
      return refuse(opt + " wants a number of seconds above 0 and at most 60, not '" + value + "'");
    o->release = v;
  } else if (name == "mute" || name == "solo") {
    // Parsed into a list of its own, so a bad name leaves the option unset. A second --mute
    // replaces the first instead of adding to it; the same goes for --solo. The parser's line does
    // not know the option's name, which is put before it here.
    PartList list;
    if (base::Fault why; !parse_part_list(value, &list, &why)) return refuse(opt + " " + why.what);
    (name == "mute" ? o->mute : o->solo) = list;
  } else if (name == "jobs") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 1 || v > kMaxJobs)
      return refuse(opt + " wants a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'");
    o->jobs = static_cast<int>(v);
  } else if (name == "scale") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 1 || v > 8)
      return refuse(opt + " wants a whole number from 1 to 8, not '" + value + "'");
    o->scale = static_cast<int>(v);
  } else if (name == "shuffle") {
    o->shuffle = true;
  } else if (name == "repeat") {
    o->repeat = true;
  } else if (name == "quiet") {
    o->quiet = true;
  } else if (name == "info") {
    o->info = true;
  } else if (name == "tty") {
    o->tty = true;
  } else if (name == "help") {
    // Noted and no more: main prints the help after the whole line has parsed, so "--help
    // --nosuch" still ends as a bad option.
    o->help = true;
  } else if (name == "version") {
    o->version = true;
  }
  return true;
}

}  // namespace

// Reads the arguments from argv[1] on, files and options in any order, into a local Options. *out
// is written at the very end, so on false the caller's options are as they were and *fault says
// why.
bool parse_options(int argc, char** argv, Options* out, base::Fault* fault) {
  const auto refuse = [fault](std::string line) { return base::fail(fault, {std::move(line)}); };
  Options o;
  // A null entry reads as an empty string, since a std::string cannot be built from a null
  // pointer.
  auto arg_at = [&](int i) { return std::string(argv[i] ? argv[i] : ""); };
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = arg_at(i);
    // Fewer than two characters cannot be an option, so an empty argument counts as a file just as
    // "-" does. After "--" even a name such as "-x.rad" is a file.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {  // a file ("-" too)
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] != '-') {
      // Short options: flags may be grouped, and the first that takes a
      // value takes the rest of the word, or else the next argument.
      for (size_t k = 1; k < arg.size(); ++k) {
        const OptionDef* def = find_short(arg[k]);
        const std::string opt = std::string("-").append(1, arg[k]);
        if (!def) return refuse("unknown option '" + opt + "' (try --help)");
        std::string value;
        if (def->kind == Kind::value) {
          // "-s30" takes "30" from the word itself; in "-qs30" the q is applied first as a flag
          // and s then takes the "30".
          if (k + 1 < arg.size()) {
            value = arg.substr(k + 1);
          } else {
            if (i + 1 >= argc) return refuse(opt + " needs a value (" + opt + " VALUE)");
            // Advancing i keeps the outer loop from reading the value again as a file. The
            // argument is taken whatever it looks like: "-s -5" hands "-5" to apply, whose range
            // check refuses it.
            value = arg_at(++i);
            note_file_value(opt, value, &o);
          }
          // The rest of the word was the value, or there was none: moving k to the end keeps its
          // characters from being read as more short options.
          k = arg.size();
        }
        // The long name goes in, as apply knows no short ones; a bad "-s 0" is therefore reported
        // as "--seconds wants ...".
        if (!apply(def->name, value, &o, fault)) return false;
      }
      continue;
    }

    std::string body = arg.substr(2);
    std::string name = body;
    std::string value;
    bool has_value = false;
    // The split is at the first "=", so "--render=a=b.wav" gives the value "a=b.wav". has_value is
    // kept apart from the value because "--render=" has an empty one, which apply must refuse; it
    // must not swallow the next argument.
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    const OptionDef* def = find_option(name);
    if (!def) return refuse("unknown option '--" + name + "' (try --help)");
    if (def->kind == Kind::flag) {
      if (has_value) return refuse("--" + name + " takes no value");
    } else if (!has_value) {
      if (i + 1 >= argc) return refuse("--" + name + " needs a value (--" + name + "=VALUE)");
      value = arg_at(++i);
      // Noted for a separate argument alone. In "--opl-log=song.rad" the user tied the name to the
      // option, so there is nothing to explain.
      note_file_value("--" + name, value, &o);
    }
    if (!apply(name, value, &o, fault)) return false;
  }

  *out = std::move(o);
  return true;
}

// Collects notes and changes nothing in opt. main prints them on standard error and carries on. It
// calls this before the configuration is read, so the volume and loudness seen here are those of
// the command line.
std::vector<std::string> option_conflicts(const Options& opt) {
  std::vector<std::string> lines;
  if (opt.render) {
    if (opt.repeat) lines.push_back("--repeat is ignored with --render: a render plays the list once");
    if (opt.tty) lines.push_back("--tty is ignored with --render: a render shows no music");
    if (opt.scale) lines.push_back("--scale is ignored with --render: a render opens no window");
    if (opt.loudness && opt.volume)
      lines.push_back("--volume is ignored with --loudness in a render: each file is written at the target");
  } else if (opt.jobs) {
    lines.push_back("--jobs is ignored without --render: only a list of renders runs on several cores");
  }
  // Equal lengths draw no line: with --seconds=10, --fade=10 is silent and --fade=12 is noted.
  if (opt.seconds && opt.fade > *opt.seconds) {
    char line[160];
    // %g prints 5 as "5" and 2.5 as "2.5", where std::to_string would add zeros; snprintf keeps
    // the line within the buffer.
    std::snprintf(line, sizeof line, "--fade=%g is longer than --seconds=%g: the fade takes the whole %g seconds",
                  opt.fade, *opt.seconds, *opt.seconds);
    lines.push_back(line);
  }
  return lines;
}

// Turns names into two bit masks, one for the chip's parts and one for MIDI channels, so order and
// repeats do not matter. *out is written once the whole text is good; one bad name refuses the
// list.
bool parse_part_list(const std::string& text, PartList* out, base::Fault* fault) {
  const auto refuse = [fault](const std::string& bad) {
    return base::fail(
        fault, {"wants parts: 1 to 18, bd sd tt cy hh, or m1 to m16 for a MIDI song's channels, not '" + bad + "'"});
  };
  PartList list;
  size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    // A comma or a space ends a name. In "2, bd" the first name ends at 1 and i becomes 2, the
    // space there gives an empty name that is skipped, and "bd" runs to the end, which sets i to
    // the size and ends the loop.
    const size_t end = text.find_first_of(", ", i);
    const std::string name = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? text.size() : end + 1;
    if (name.empty()) continue;
    any = true;
    long channel = 0;
    // The chip's names are tried first, a negative part meaning no match; the "m" form is looked
    // at after that. Its length is tested before name[1], and a leading zero ("m01") is refused.
    if (const int part = chip::parse_part(name); part >= 0) {
      list.chip |= chip::part_bit(part);
    } else if (name.size() > 1 && name[0] == 'm' && name[1] != '0' && parse_integer(name.substr(1), &channel) &&
               channel >= 1 && channel <= kMidiChannelParts) {
      // Channels are counted from 1 in the text and from bit 0 in the mask: "m1" sets bit 0, "m10"
      // sets 1 << 9 = 0x200, "m16" the top bit of the 16. The cast is there because | works in a
      // wider type.
      list.midi = static_cast<uint16_t>(list.midi | (1u << (channel - 1)));
    } else {
      return refuse(name);
    }
  }
  // Text with no name in it, such as "" or ",", is an error, so that an empty --solo or --mute
  // does not pass unnoticed as a list of nothing.
  if (!any) return refuse(text);
  *out = list;
  return true;
}

// Takes the channel counted from 0 and names it from 1, as parse_part_list reads it: channel 9
// gives "m10".
std::string midi_part_name(int channel) {
  char name[16];
  std::snprintf(name, sizeof name, "m%d", channel + 1);
  return name;
}

// The way back from masks to text, in bit order with the chip's parts before the MIDI channels,
// whatever order they were given in: "m3,m1,m3" comes back as "m1,m3". An empty list gives an
// empty string.
std::string part_list_text(const PartList& list) {
  std::string text;
  auto add = [&text](const std::string& name) {
    if (!text.empty()) text.push_back(',');
    text.append(name);
  };
  for (int p = 0; p < chip::kParts; ++p)
    if (list.chip & chip::part_bit(p)) add(chip::part_name(p));
  for (int c = 0; c < kMidiChannelParts; ++c)
    if ((list.midi >> c) & 1) add(midi_part_name(c));
  return text;
}

PartList muted_parts(const Options& opt) {
  // A one in each of the lowest kParts bits, so that inverting a solo mask sets no bit beyond the
  // real parts.
  constexpr chip::PartMask kAllChip = (chip::PartMask{1} << chip::kParts) - 1;
  PartList muted;
  if (opt.solo) {
    // Chip and MIDI are inverted separately, and a side that --solo does not name is left alone:
    // --solo=m1 mutes the other MIDI channels and no chip part.
    if (opt.solo->chip) muted.chip = kAllChip & ~opt.solo->chip;
    if (opt.solo->midi) muted.midi = static_cast<uint16_t>(~opt.solo->midi);
  }
  // Applied after --solo and added to it, so a part named in both is silent: --solo=m1,m2 gives
  // 0xFFFC, --mute=m2 adds 0x0002, and 0xFFFE leaves m1 alone.
  if (opt.mute) {
    muted.chip |= opt.mute->chip;
    muted.midi = static_cast<uint16_t>(muted.midi | opt.mute->midi);
  }
  return muted;
}

playback::FormatSettings format_settings(const Options& opt) {
  playback::FormatSettings settings;
  settings.imf_rate = opt.imf_rate;
  // Either option counts as a choice of card. A card set in the configuration does not, since opt
  // holds just what the command line gave.
  settings.card_chosen = opt.card.has_value() || opt.chip.has_value();
  return settings;
}

// The ranges and defaults below are written out by hand, such as 0 to 400 for --volume and 1 to 8
// for --scale. A limit changed in apply has to be changed here and in its refusal line too.
std::string help_text() {
  std::string text =
      "Usage: vozivezivu [OPTIONS] FILE...\n"
      "Plays RAD modules, General MIDI files and the chip's register streams (VGM,\n"
      "VGZ, DOSBox DRO, id IMF and WLF) on an emulated FM chip, one after the other,\n"
      "and shows their channels. With one file the music loops until Escape; with\n"
      "several, each plays once (or as --loops or --seconds say).\n"
      "\n"
      "Options (anywhere among the files; \"--\" ends them):\n"
      "  -o, --render=OUT   write the music to OUT (.wav, .flac, .ogg, .opus, .mp3 or\n"
      "                     .raw) instead of playing it, as fast as the machine allows;\n"
      "                     OUT \"-\" is standard output (WAV, or raw with --format=raw);\n"
      "                     with several files OUT is a folder (OUT/), one file each,\n"
      "                     named after it (a name taken before: x-2.wav, x-3.wav);\n"
      "                     a file that was there before is replaced\n"
      "  -j, --jobs=N       with several files, render N of them at once (default: one\n"
      "                     for each core); each file comes out as it does alone\n"
      "      --format=NAME  the render's format, whatever OUT's name: wav (the default\n"
      "                     in a folder), flac, ogg, opus, mp3 or raw\n"
      "  -s, --seconds=S    play or render S seconds of each file (fade included)\n"
      "  -l, --loops=N      play or render N passes through each file (a render: 1);\n"
      "                     of --seconds and --loops the last given counts\n"
      "  -f, --fade=S       fade out over the last S seconds of a render or of --seconds\n"
      "      --rate=HZ      output sample rate of a render (default 49716, the chip's\n"
      "                     own; 48000 for .opus and .mp3)\n"
      "      --opl-log=FILE also write every FM register write, with its timing, to FILE\n"
      "                     (a VGM file when FILE ends in .vgm); a folder (DIR/): one\n"
      "                     log for each file, DIR/NAME.log; one FILE: the whole list\n"
      "  -c, --chip=KIND    the emulated chip: opl2 (on an sb2), dual (sbpro), opl3\n"
      "                     (sb16) or none\n"
      "      --card=MODEL   the emulated card: adlib, sb2, sbpro, sbpro2 or sb16 (default)\n"
      "      --filter=F     the card's analogue output: auto (its DC block and low-pass,\n"
      "                     the default) or off (the chip's exact samples)\n"
      "      --volume=PCT   loudness in percent of the card's output, 0 to 400 (default\n"
      "                     100; 200 is +6 dB)\n"
      "      --normalize    scale a render so that its peak is at -1 dBFS\n"
      "      --loudness=T   play and render each file at T LUFS (EBU R128; -60 to -5,\n"
      "                     or off, the default), its gain found by a fast pass of the\n"
      "                     file as it will play, and lowered so that its true peak\n"
      "                     stays at or below -1 dBTP; live, --volume and +/- set the\n"
      "                     level from there (100: the target); a render plays at the\n"
      "                     target itself (--volume plays no part); with --stems, every\n"
      "                     stem of a file takes the mix's gain, so they still add up\n"
      "      --gain=DB      a fixed gain in dB, -60 to 60, on top of --volume\n"
      "      --mute=LIST    parts kept silent: channels 1 to 18, the drums bd sd tt cy\n"
      "                     hh, a MIDI song's channels m1 to m16 (\"2,5,bd\")\n"
      "      --solo=LIST    only these parts are heard (as --mute names them)\n"
      "      --stems        with -o DIR/: also one file for each part that sounds\n"
      "                     (NAME.ch03.wav, NAME.bd.wav, NAME.midi10.wav) beside the mix\n"
      "      --release=S    a render's release after the music: exactly S seconds\n"
      "      --start=TIME   begin each file at TIME (seconds, M:SS or H:MM:SS), live and\n"
      "                     in renders; the music before it is played at full speed\n"
      "                     (--opl-log keeps it, with its time: the log replays to the\n"
      "                     music from its start, of which what is heard is the end)\n"
      "      --imf-rate=HZ  the rate of id IMF files (default 560, 700 for .wlf; some\n"
      "                     games' run at 280)\n"
      "      --scale=N      window scale, 1 to 8 (the picture is 320x200; default: the\n"
      "                     largest that fits in half the screen, at least 2)\n"
      "      --tty          play in the terminal instead of a window (chosen by itself\n"
      "                     where there is no display and the program runs in a terminal)\n"
      "  -z, --shuffle      play the files in a random order\n"
      "  -r, --repeat       play the whole list again when it ends, until Escape\n"
      "  -q, --quiet        print only errors\n"
      "  -i, --info         print what each FILE holds (a module's header, description,\n"
      "                     instruments, order list and patterns; a MIDI file's timing,\n"
      "                     length and channels; a stream's format, chips, length,\n"
      "                     loop, tag and writes) and exit; with --loudness, each file's\n"
      "                     loudness, true peak and gain too (a pass of each file)\n"
      "  -h, --help         print this text and exit\n"
      "  -V, --version      print the program's version and exit\n"
      "\n"
      "Keys while playing:\n";
  // The keys' lines come from the playback code at run time, which is why the text is put together
  // in a string instead of being one literal.
  text += playback::key_help_text(2, 18);
  // The exit statuses restate what main returns, so the two have to change together.
  text +=
      "\n"
      "Settings are read from ~/.config/vozivezivu/vozivezivu.cfg, /etc/vozivezivu.cfg,\n"
      "then allegro.cfg or ~/.allegrorc (sections \"sound\" and \"emulator\"; see\n"
      "vozivezivu(1)).\n"
      "Exit status: 0 after Escape or when every file played, 1 when a file or the\n"
      "sound cannot be used, 2 for a bad option.\n";
  return text;
}

}  // namespace app
