// The command line of vozivezivu: see options.h.
#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"

namespace app {
namespace {

bool parse_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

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

enum class Kind { flag, value };

struct OptionDef {
  const char* name;
  Kind kind;
};

constexpr OptionDef kOptions[] = {
    {"render", Kind::value}, {"seconds", Kind::value}, {"loops", Kind::value},
    {"fade", Kind::value},   {"rate", Kind::value},    {"opl-log", Kind::value},
    {"chip", Kind::value},   {"scale", Kind::value},   {"info", Kind::flag},
    {"help", Kind::flag},    {"version", Kind::flag},  {"format", Kind::value},
    {"tty", Kind::flag},
};

const OptionDef* find_option(const std::string& name) {
  for (const OptionDef& def : kOptions)
    if (name == def.name) return &def;
  return nullptr;
}

// Stores one option's value; returns an error line or "".
std::string apply(const std::string& name, const std::string& value, Options* o) {
  const std::string opt = "--" + name;
  if (name == "render") {
    if (value.empty()) return opt + " needs a file name";
    o->render = value;
  } else if (name == "format") {
    if (!audio::format_for_name(value))
      return opt + " wants wav, flac, ogg, opus, mp3 or raw, not '" + value + "'";
    o->format = value;
  } else if (name == "opl-log") {
    if (value.empty()) return opt + " needs a file name";
    o->opl_log = value;
  } else if (name == "seconds" || name == "fade") {
    double v = 0;
    bool ok = parse_number(value, &v);
    if (name == "seconds") {
      if (!ok || v <= 0 || v > kMaxRenderSeconds)
        return opt + " wants a number of seconds above 0 and at most 600, not '" + value + "'";
      o->seconds = v;
    } else {
      if (!ok || v < 0 || v > kMaxRenderSeconds)
        return opt + " wants a number of seconds from 0 to 600, not '" + value + "'";
      o->fade = v;
    }
  } else if (name == "loops") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 1 || v > 100)
      return opt + " wants a whole number from 1 to 100, not '" + value + "'";
    o->loops = static_cast<int>(v);
  } else if (name == "rate") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 8000 || v > 192000)
      return opt + " wants a sample rate from 8000 to 192000 Hz, not '" + value + "'";
    o->rate = static_cast<int>(v);
    o->rate_given = true;
  } else if (name == "chip") {
    if (value != "opl2" && value != "dual" && value != "opl3" && value != "none")
      return opt + " wants opl2, dual, opl3 or none, not '" + value + "'";
    o->chip = value;
  } else if (name == "scale") {
    long v = 0;
    if (!parse_integer(value, &v) || v < 1 || v > 8)
      return opt + " wants a whole number from 1 to 8, not '" + value + "'";
    o->scale = static_cast<int>(v);
  } else if (name == "info") {
    o->info = true;
  } else if (name == "tty") {
    o->tty = true;
  } else if (name == "help") {
    o->help = true;
  } else if (name == "version") {
    o->version = true;
  }
  return "";
}

}  // namespace

std::string parse_options(int argc, char** argv, Options* out) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // the module file
    if (arg[1] != '-') return "unknown option '" + arg + "' (options are spelt --name; try --help)";

    std::string body = arg.substr(2);
    std::string name = body;
    std::string value;
    bool has_value = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    const OptionDef* def = find_option(name);
    if (!def) return "unknown option '--" + name + "' (try --help)";
    if (def->kind == Kind::flag) {
      if (has_value) return "--" + name + " takes no value";
    } else if (!has_value) {
      if (i + 1 >= argc) return "--" + name + " needs a value (--" + name + "=VALUE)";
      value = argv[++i] ? argv[i] : "";
    }
    if (std::string err = apply(name, value, &o); !err.empty()) return err;
  }
  if (i < argc && argv[i]) o.file = argv[i];

  if (o.seconds && o.loops) return "give --seconds or --loops, not both";
  *out = std::move(o);
  return "";
}

const char* help_text() {
  return "Usage: vozivezivu [OPTIONS] FILE\n"
         "Plays the RAD module or General MIDI file FILE on an emulated FM chip and\n"
         "shows its channels; Escape ends playback.\n"
         "\n"
         "Options (before FILE; \"--\" ends them):\n"
         "  --render=OUT   write the music to OUT (.wav, .flac, .ogg, .opus, .mp3 or .raw)\n"
         "                 instead of playing it, as fast as the machine allows; OUT \"-\"\n"
         "                 is standard output (WAV, or raw with --format=raw)\n"
         "  --format=NAME  the render's format, whatever OUT's name: wav, flac, ogg,\n"
         "                 opus, mp3 or raw\n"
         "  --seconds=S    render S seconds (at most 600)\n"
         "  --loops=N      render N passes through the song (default 1)\n"
         "  --fade=S       fade out over the last S seconds of a render\n"
         "  --rate=HZ      output sample rate (default 49716, the chip's own; 48000 for\n"
         "                 .opus and .mp3)\n"
         "  --opl-log=FILE also write every FM register write, with its timing, to FILE\n"
         "                 (a VGM file when FILE ends in .vgm)\n"
         "  --chip=KIND    the emulated card: opl2, dual, opl3 (default) or none\n"
         "  --scale=N      window scale, 1 to 8 (the picture is 320x200)\n"
         "  --tty          play in the terminal instead of a window (chosen by itself\n"
         "                 where there is no display and the program runs in a terminal)\n"
         "  --info         print what FILE holds (a module's header, description,\n"
         "                 instruments, order list and patterns; a MIDI file's timing,\n"
         "                 length and channels) and exit\n"
         "  --help         print this text and exit\n"
         "  --version      print the program's version and exit\n"
         "\n"
         "Settings are read from ~/.config/vozivezivu/vozivezivu.cfg, /etc/vozivezivu.cfg,\n"
         "then allegro.cfg or ~/.allegrorc (sections \"sound\" and \"emulator\"; see\n"
         "vozivezivu(1)).\n"
         "Exit status: 0 after Escape or a finished render, 1 when the module or the\n"
         "sound cannot be used, 2 for a bad option.\n";
}

}  // namespace app
