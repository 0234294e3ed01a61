// The stems of a render; see stems.h.
#include "app/stems.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "playback/formats.h"

// Renders the stems by running the program itself again, once for each part that sounded.
// render_stems turns the mix's parts into a list of names, builds the arguments that the renders
// share, then keeps up to one child process per hardware thread going until the list is used up.
// The children get this process's environment, and only their exit statuses come back.
extern char** environ;

namespace app {

namespace {

struct Stem {
  std::string name;  // "ch03", "bd", "midi10"
  std::string solo;  // as --solo names it: "3", "bd", "m10"
};

// `format` must take exactly one double. The %.17g of the callers keeps enough digits to carry a
// double through text without loss.
std::string number(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The options of the mix's render that shape its sound, for each stem.
std::vector<std::string> common_arguments(const Options& opt, uint64_t release_frames) {
  std::vector<std::string> args = {"-q"};
  if (opt.format) args.push_back("--format=" + *opt.format);
  if (opt.rate_given) args.push_back("--rate=" + std::to_string(opt.rate));
  if (opt.seconds) args.push_back(number("--seconds=%.17g", *opt.seconds));
  if (opt.loops) args.push_back("--loops=" + std::to_string(*opt.loops));
  if (opt.fade > 0) args.push_back(number("--fade=%.17g", opt.fade));
  if (opt.chip) args.push_back("--chip=" + *opt.chip);
  if (opt.card) args.push_back("--card=" + *opt.card);
  if (opt.filter) args.push_back("--filter=" + *opt.filter);
  if (opt.volume) args.push_back(number("--volume=%.17g", *opt.volume));
  // --loudness: the mix's gain, so that the stems still add up to the mix.
  if (opt.gain) args.push_back(number("--gain=%.17g", *opt.gain));
  if (opt.mute) args.push_back("--mute=" + part_list_text(*opt.mute));
  // Exactly the mix's frames of release: a whole number of chip frames.
  if (release_frames > 0)
    args.push_back(number("--release=%.17g", static_cast<double>(release_frames) / audio::kChipRate));
  return args;
}

// Starts the program on `args`; its process, or -1 (with a line printed).
pid_t start(const std::string& program, const std::vector<std::string>& args) {
  // These pointers borrow the strings of `program` and `args`, so both must stay unchanged until
  // posix_spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the message is made from `err` and not from
  // errno.
  if (const int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
    std::fprintf(stderr, "vozivezivu: cannot start the render of a stem: %s\n", std::strerror(err));
    return -1;
  }
  return pid;
}

}  // namespace

std::string stem_path(const std::string& mix_path, const std::string& name) {
  // Only the last extension is split off: "out/a.b.wav" with "ch03" becomes "out/a.b.ch03.wav".
  const std::filesystem::path mix(mix_path);
  std::string file = mix.stem().string();
  file.push_back('.');
  file.append(name).append(mix.extension().string());
  return (mix.parent_path() / file).string();
}

int render_stems(const Options& opt, const std::string& input, const std::string& mix_path, uint64_t release_frames,
                 chip::PartMask keyed, uint16_t channels) {
  std::vector<Stem> stems;
  if (playback::format_of(input).midi_channels) {
    for (int c = 0; c < kMidiChannelParts; ++c)
      if ((channels >> c) & 1) stems.push_back({number("midi%02.0f", c + 1), midi_part_name(c)});
  } else {
    for (int p = 0; p < chip::kParts; ++p) {
      if (!(keyed & chip::part_bit(p))) continue;
      const std::string name = chip::part_name(p);
      stems.push_back({p < chip::kChannelParts ? number("ch%02.0f", p + 1) : name, name});
    }
  }
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    std::fprintf(stderr, "vozivezivu: cannot render the stems of %s: the program's own file is not to be found\n",
                 input.c_str());
    return 1;
  }
  const std::vector<std::string> common = common_arguments(opt, release_frames);
  // hardware_concurrency may return 0 when the count is unknown; at least one slot is needed for
  // the loop to start anything.
  const size_t at_once = std::max(1u, std::thread::hardware_concurrency());
  std::fflush(nullptr);
  int status = 0;
  size_t next = 0, running = 0;
  while (next < stems.size() || running > 0) {
    while (next < stems.size() && running < at_once) {
      std::vector<std::string> args = common;
      args.push_back("--solo=" + stems[next].solo);
      args.push_back("--render=" + stem_path(mix_path, stems[next].name));
      // Ends the options, so that an input whose name begins with a dash is still taken as a file.
      args.push_back("--");
      args.push_back(input);
      ++next;
      // A stem that can't be started takes no slot, and the ones after it are still tried.
      if (start(program, args) < 0) {
        status = 1;
        continue;
      }
      ++running;
    }
    // Reached with nothing running only when the last starts failed: no child is left to wait for.
    if (running == 0) break;
    int child = 0;
    // Whichever child ends first frees its slot, whatever the order of starting.
    if (waitpid(-1, &child, 0) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    --running;
    // A child killed by a signal has no exit status and counts as failed too.
    if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
  }
  return status;
}

}  // namespace app
