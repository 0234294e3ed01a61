// The render branch: the request made from the options, and what a render says; see render.h.
#include "app/render.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "audio/audio.h"
#include "audio/sink.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "playback/formats.h"
#include "base/text.h"
#include "files/files.h"

namespace app {

namespace {

// Both the cap on the tail in render_request and the least release that may_pass_4gib counts, so
// the size estimate follows any change made here.
constexpr double kTailSeconds = 5.0;  // the notes' release after the end, at most

// Rounds to the nearest frame instead of cutting off. The seconds must not be negative: the cast
// to unsigned would turn a small negative count into a huge one.
uint64_t chip_frames(double seconds) { return static_cast<uint64_t>(std::llround(seconds * audio::kChipRate)); }

std::string clock_text(uint64_t frames) { return base::clock_text(static_cast<double>(frames / audio::kChipRate)); }

}  // namespace

// --format wins over the name. Without it, standard output and a folder have no extension to read
// and fall back to WAV, and a single file goes by its ending. An empty result means no render, or
// an ending that names no format, which check_render_options reports.
std::optional<audio::FileFormat> render_format(const Options& opt) {
  if (opt.format) return audio::format_for_name(*opt.format);
  if (!opt.render) return std::nullopt;
  if (*opt.render == audio::kStandardOutput || render_to_folder(opt)) return audio::FileFormat::wav;
  return audio::format_for_path(*opt.render);
}

// A --rate given wins, then the default of the output's format. opt.rate is also the answer when
// no format can be found, so callers get a number even before the options are checked.
int render_rate(const Options& opt) {
  if (opt.rate_given) return opt.rate;
  const auto format = render_format(opt);
  return format ? audio::default_rate(*format) : opt.rate;
}

// Stops at the first conflict and leaves its text in *fault. The pairs that exclude each other
// come first because they hold for live play too. Next come the options that need a render, and
// after that block opt.render is set, so the rest may dereference it.
bool check_render_options(const Options& opt, base::Fault* fault) {
  // Each of them sets the level itself.
  if (opt.loudness && opt.normalize)
    return base::fail(fault, {"--loudness and --normalize do not go together: --loudness sets each file's loudness "
                              "(its true peak at most -1 dBTP), --normalize a render's peak; give one of them"});
  if (opt.gain && opt.loudness)
    return base::fail(fault, {"--gain and --loudness do not go together: --loudness finds each file's gain"});
  if (opt.gain && opt.normalize)
    return base::fail(fault, {"--gain and --normalize do not go together: --normalize finds the render's gain"});
  if (!opt.render) {
    if (opt.rate_given || opt.format) return base::fail(fault, {"--rate and --format apply to --render only"});
    // Live play of a set length fades out as a render does; a loop has no end to fade.
    if (opt.fade > 0 && !opt.seconds) return base::fail(fault, {"--fade applies to --render and to --seconds"});
    if (opt.normalize) return base::fail(fault, {"--normalize applies to --render only (live play takes --volume)"});
    if (opt.stems || opt.release) return base::fail(fault, {"--stems and --release apply to --render only"});
    return true;
  }
  if (opt.stems && !render_to_folder(opt))
    return base::fail(fault, {"--stems writes a file for each part: give a folder (--render=DIR/)"});
  if (opt.stems && opt.normalize)
    return base::fail(
        fault, {"--stems and --normalize do not go together: each file would be scaled on its own, and the stems "
                "would no longer add up to the mix"});
  // Without a folder, render_paths gives every input the same path, so each file of a list would
  // be written over the one before.
  if (opt.files.size() > 1 && !render_to_folder(opt))
    return base::fail(fault,
                      {"--render=" + *opt.render + " names one file; give a folder (--render=DIR/) for several files"});
  // With no --format, a folder and standard output have already become WAV, so what fails here is
  // a single output whose ending is not known.
  const auto format = render_format(opt);
  if (!format)
    return base::fail(fault,
                      {"cannot write '" + *opt.render +
                       "': the file name must end in .wav, .flac, .ogg, .opus, .mp3 or .raw (or give --format)"});
  if (*opt.render == audio::kStandardOutput) {
    if (*format != audio::FileFormat::wav && *format != audio::FileFormat::raw)
      return base::fail(fault, {std::string("standard output takes --format=wav or --format=raw, not ") +
                                audio::format_name(*format)});
    if (isatty(STDOUT_FILENO) == 1)
      return base::fail(
          fault,
          {"--render=- writes sound to standard output, which is a terminal here: send it into a pipe or a file"});
  }
  // The rate tested is the one the render will use, --rate or the format's default. rate_supported
  // fills in the list of rates that the message quotes.
  if (std::string rates; !audio::rate_supported(*format, render_rate(opt), &rates))
    return base::fail(fault, {std::string("--rate=") + std::to_string(render_rate(opt)) + " cannot be written as " +
                              audio::format_name(*format) + " (it takes " + rates + " Hz)"});
  return true;
}

namespace {
int g_sound_fd = STDOUT_FILENO;  // where --render=- writes the sound
}

// Keeps a duplicate of the real standard output for the sound and points descriptor 1 at standard
// error, so that text printed to stdout afterwards cannot land in the middle of the sound. It must
// run before render_tagged makes its sink, which takes g_sound_fd. For any other output it changes
// nothing and returns true.
bool claim_standard_output(const Options& opt) {
  if (!opt.render || *opt.render != audio::kStandardOutput) return true;
  // Text still in stdio's buffer goes where it was meant to go; after dup2 the same buffer would
  // empty into standard error.
  std::fflush(stdout);
  const int fd = dup(STDOUT_FILENO);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "vozivezivu: cannot use standard output: %s\n", std::strerror(errno));
    return false;
  }
  g_sound_fd = fd;
  // A reader that stops reading ends the render with one line, its register
  // log completed, instead of killing the program in the middle of a write.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// A trailing slash is enough, whether or not the folder exists yet; without one, the path must be
// a directory already. So "out/" is a folder and "out" is one only if it is found on disk. The
// error_code keeps a path that cannot be examined from throwing: it counts as no folder.
bool render_to_folder(const Options& opt) {
  if (!opt.render) return false;
  if (!opt.render->empty() && opt.render->back() == '/') return true;
  std::error_code ec;
  return std::filesystem::is_directory(*opt.render, ec);
}

namespace {

// One output in `dir` for each input, named after the input with
// `extension`; a name an earlier file of the list took gets NAME-2, NAME-3, ...
std::vector<std::string> paths_in_folder(std::string dir, const std::string& extension,
                                         const std::vector<std::string>& inputs) {
  // dir is not empty here, since an empty path fails both render_to_folder and opl_log_to_folder,
  // so back() is defined.
  if (dir.back() != '/') dir += '/';
  std::vector<std::string> paths;
  std::set<std::string> taken;
  for (const std::string& input : inputs) {
    std::string name = input == audio::kStandardOutput ? "stdin" : std::filesystem::path(input).filename().string();
    // Only the last extension goes, and a dot at the very front is part of the name: "song.v2.rad"
    // becomes "song.v2", while ".rad" stays ".rad".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    // An input path that ends in a slash has an empty file name, and ".." has just been cut to
    // "."; neither can name an output.
    if (name.empty() || name == "." || name == "..") name = "music";
    std::string path = dir + name + extension;
    // The insert both tests a name and claims it, so numbered names are checked as well. With
    // .wav, the inputs a/x.rad, b/x.mid and x-2.rad give x.wav, x-2.wav and x-2-2.wav. Only names
    // of this list count, not files already in the folder.
    for (int n = 2; !taken.insert(path).second; ++n) path = dir + name + "-" + std::to_string(n) + extension;
    paths.push_back(path);
  }
  return paths;
}

}  // namespace

// One path for each input, in the order of opt.files, so an index into one fits the other. Without
// a folder, each entry is the same single path.
std::vector<std::string> render_paths(const Options& opt) {
  if (!opt.render) return {};
  if (!render_to_folder(opt)) return std::vector<std::string>(opt.files.size(), *opt.render);
  const std::string extension =
      std::string(".") + audio::format_name(render_format(opt).value_or(audio::FileFormat::wav));
  return paths_in_folder(*opt.render, extension, opt.files);
}

// The same test as render_to_folder, for the register log, except that the name for standard
// output is ruled out first, even if a directory has that name.
bool opl_log_to_folder(const Options& opt) {
  if (!opt.opl_log || *opt.opl_log == audio::kStandardOutput) return false;
  if (!opt.opl_log->empty() && opt.opl_log->back() == '/') return true;
  std::error_code ec;
  return std::filesystem::is_directory(*opt.opl_log, ec);
}

// Built as render_paths is, with a fixed extension. Both number repeated names alike over the same
// list, so in folders x-2.log belongs to the same input as x-2.wav.
std::vector<std::string> opl_log_paths(const Options& opt) {
  if (!opt.opl_log) return {};
  if (!opl_log_to_folder(opt)) return std::vector<std::string>(opt.files.size(), *opt.opl_log);
  return paths_in_folder(*opt.opl_log, ".log", opt.files);
}

namespace {

// Whether two paths name one file: the same name, the same file by another
// name (a link), or the same place once "." and ".." are resolved.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec, ec2;
  // equivalent compares the files themselves and so sees through links, but it needs them to
  // exist; an error makes it false and leaves the decision to the paths below.
  if (a == b || std::filesystem::equivalent(a, b, ec)) return true;
  // weakly_canonical accepts a path whose last parts do not exist yet, as with an output still to
  // be written. Each path has its own error code, so a failure on either side means "not the
  // same".
  const auto ca = std::filesystem::weakly_canonical(a, ec);
  const auto cb = std::filesystem::weakly_canonical(b, ec2);
  return !ec && !ec2 && ca == cb;
}

}  // namespace

// Holds every output, logs and renders alike, against every input and not just its own, because a
// file written early in the list could be the input of a later one. Then each log is held against
// each render. The first clash ends the check with its text in *fault.
bool check_outputs_spare_inputs(const Options& opt, base::Fault* fault) {
  std::vector<std::string> outputs = opl_log_paths(opt);
  const std::vector<std::string> renders = render_paths(opt);
  outputs.insert(outputs.end(), renders.begin(), renders.end());
  for (const std::string& out : outputs) {
    if (out == audio::kStandardOutput) continue;
    for (const std::string& in : opt.files) {
      if (in != audio::kStandardOutput && same_file(out, in))
        return base::fail(fault, {"will not write '" + out + "': it is the input file '" + in + "'"});
    }
  }
  for (const std::string& log : opl_log_paths(opt))
    for (const std::string& out : renders)
      if (log != audio::kStandardOutput && same_file(log, out))
        return base::fail(fault, {"will not write '" + out +
                                  "' twice: it is both the render's output and the register log (--opl-log)"});
  return true;
}

namespace {

// The register log is written under a temporary name beside its place and
// moved there when it is complete, so that a run that fails, or stops before
// the music, leaves nothing behind and never puts a log where a file was
// unless it has a whole one.
struct PendingLog {
  std::string path;           // where the log goes
  files::ReplacingFile file;  // written meanwhile under its temporary name
  bool pending = false;       // a log is being written to the temporary file
  bool in_place = false;      // a log is being written to a device or a pipe, as it is
};
// One log at a time for the whole program. A successful start sets either pending or in_place, a
// failed one sets neither, and finish_opl_log or discard_opl_log clears them.
PendingLog g_log;

}  // namespace

// With a folder nothing starts here and the answer is still true: each file's log then needs its
// own start_opl_log_at with a path from opl_log_paths. A single log takes its title from the first
// file.
bool start_opl_log(const Options& opt) {
  if (!opt.opl_log || opl_log_to_folder(opt)) return true;
  return start_opl_log_at(*opt.opl_log, opt.files.empty() ? "" : playback::music_title(opt.files.front()));
}

bool start_opl_log_at(const std::string& path, const std::string& title) {
  const std::filesystem::path target(path);
  std::error_code ec;
  // status follows links, so a link to a device counts as the device. Only a regular file or a
  // free name goes through the temporary file; moving a finished log onto a device's name would
  // put a plain file in the device's place.
  const auto type = std::filesystem::status(target, ec).type();
  if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular) {
    // A device or a pipe (/dev/null, a named pipe) is written as it is.
    if (!platform::machine().start_register_log(path, title)) {
      std::fprintf(stderr, "vozivezivu: cannot write the register log '%s': %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    g_log.path = path;
    g_log.in_place = true;
    return true;
  }
  // (The temporary name keeps the extension, which chooses the log's form.)
  std::string cause;
  if (base::Fault fault; !g_log.file.open(path, &fault)) {
    cause = fault.cause;
  } else if (!platform::machine().start_register_log(g_log.file.write_path(), title)) {
    // Taken before discard(), whose own system calls may change errno. An empty cause afterwards
    // means that both the opening and the start succeeded.
    cause = std::strerror(errno);
    g_log.file.discard();
  }
  if (!cause.empty()) {
    std::fprintf(stderr, "vozivezivu: cannot write the register log '%s': %s\n", path.c_str(), cause.c_str());
    return false;
  }
  g_log.path = path;
  g_log.pending = true;
  return true;
}

// The recorder is finished first, so that nothing still writes to the temporary file when it is
// dropped. A regular file already at the log's path stays as it was.
void discard_opl_log() {
  platform::machine().finish_register_log();
  g_log.file.discard();
  g_log.pending = false;
  g_log.in_place = false;
}

// Finishes the recording, then settles where the log ends up. The flags are cleared before the
// result is judged, so a second call cannot commit or report the same log again.
bool finish_opl_log() {
  const bool written = platform::machine().finish_register_log();
  if (g_log.in_place) {
    g_log.in_place = false;
    if (!written)
      std::fprintf(stderr, "vozivezivu: the register log could not be written completely to '%s'\n",
                   g_log.path.c_str());
    return written;
  }
  // No log was started through start_opl_log_at, so there is no file to move and the platform's
  // own answer is passed on.
  if (!g_log.pending) return written;
  g_log.pending = false;
  if (!written) {
    g_log.file.discard();
    std::fprintf(stderr, "vozivezivu: the register log could not be written completely; '%s' was not written\n",
                 g_log.path.c_str());
    return false;
  }
  if (base::Fault fault; !g_log.file.commit(&fault)) {
    std::fprintf(stderr, "vozivezivu: cannot write the register log '%s': %s\n", g_log.path.c_str(),
                 fault.cause.c_str());
    return false;
  }
  return true;
}

namespace {
bool g_render_stopped = false;  // a render ended by a stop signal
RenderConsole g_console;
}  // namespace

// render_tagged reads this console before, during and after a render and keeps a reference to its
// progress function, so it must be set before a render starts and not replaced while one runs.
void set_render_console(RenderConsole console) { g_console = std::move(console); }

// Set by a stop during the loudness pass, the load or the render itself, and never cleared: after
// one stop the answer stays true for the rest of the process.
bool render_was_stopped() { return g_render_stopped; }

std::string loudness_info(const audio::Loudness& loudness, std::optional<double> target) {
  if (!loudness.played) return "\nLoudness:  not measured: the music cannot be played\n";
  if (!loudness.measured) return "\nLoudness:  none (the music makes no sound)\n";
  char line[200];
  std::snprintf(line, sizeof line, "\nLoudness:  %.1f LUFS integrated, true peak %.1f dBTP\n", loudness.integrated_lufs,
                loudness.true_peak_dbtp);
  std::string text = line;
  if (target) {
    const double gain = audio::loudness_gain_db(loudness, *target);
    const double reached = loudness.integrated_lufs + gain;
    // 0.05 is half of the last digit printed, so a shortfall that rounding would hide counts as
    // reached. With -20 LUFS measured and a target of -14, a gain of 5.97 dB reaches -14.03 and
    // prints "+6.0 dB to -14 LUFS"; a gain of 4 dB reaches only -16 and prints the held-back line.
    if (reached < *target - 0.05)
      std::snprintf(line, sizeof line,
                    "Gain:      %+.1f dB toward %g LUFS (held back by the true peak at %g dBTP: %.1f LUFS)\n", gain,
                    *target, audio::kTruePeakLimitDbtp, reached);
    else
      std::snprintf(line, sizeof line, "Gain:      %+.1f dB to %g LUFS\n", gain, *target);
    text += line;
  }
  return text;
}

// Returns the exit status for the caller to pass on, and sets the flag so that render_was_stopped
// can tell this from an ordinary failure. load_stopped does the same for a stop during the load.
int loudness_pass_stopped(const std::string& file, const std::string& out) {
  g_render_stopped = true;
  std::fprintf(stderr, "vozivezivu: render stopped while measuring the loudness of %s; %s was not written\n",
               file.c_str(), out.c_str());
  return 1;
}

int load_stopped(const std::string& file, const std::string& out) {
  g_render_stopped = true;
  std::fprintf(stderr, "vozivezivu: render stopped while loading %s; %s was not written\n", file.c_str(),
               out.c_str());
  return 1;
}

namespace {

// Whether a WAV render may pass 4 GiB: its most music (exactly --seconds,
// else the passes of the music's known length with room to spare, at most
// the ten-hour limit), its release, at the output rate. Music of unknown
// length is written as a plain WAV.
bool may_pass_4gib(const playback::RenderSource& source, const Options& opt) {
  uint64_t music = 0;
  if (opt.seconds) {
    music = chip_frames(*opt.seconds);
  } else if (source.pass_seconds() > 0) {
    // The estimate must err on the long side, so it adds 5% and ten seconds: three passes of 180 s
    // count as 540 * 1.05 + 10 = 577 s. A source that counts no passes is taken as one pass.
    const double seconds = source.pass_seconds() * std::max(1u, source.passes()) * 1.05 + 10;
    music = chip_frames(std::min(seconds, kMaxMusicSeconds));
  } else {
    return false;
  }
  // The longer of the two, not their sum: a --release of 8 s counts as 8, one of 2 s as 5.
  const uint64_t chip = music + chip_frames(std::max(kTailSeconds, opt.release.value_or(0)));
  // Multiplying before dividing keeps the precision, and the extra frame covers a fraction that
  // the division drops.
  const uint64_t out = chip * static_cast<uint64_t>(render_rate(opt)) / audio::kChipRate + 1;
  return audio::wav_may_pass_4gib(out);
}

}  // namespace

audio::RenderRequest render_request(const playback::RenderSource& source, const Options& opt) {
  audio::RenderRequest request;
  request.rate = render_rate(opt);
  request.max_music_frames = chip_frames(opt.seconds.value_or(kMaxMusicSeconds));
  request.fade_frames = chip_frames(opt.fade);
  request.volume_percent = opt.volume.value_or(audio::kDefaultVolumePercent);
  // The gain scales the volume and does not replace it: at volume 50, a gain that gain_percent
  // turns into 200 asks for 100 percent.
  if (opt.gain) request.volume_percent *= audio::gain_percent(*opt.gain) / 100.0;
  request.normalize = opt.normalize;
  request.max_tail_frames = chip_frames(kTailSeconds);
  request.exact_length = opt.seconds.has_value();
  request.release_frames = chip_frames(opt.release.value_or(0));
  request.release_tail = source.has_release() || request.release_frames > 0;  // a stream: only when asked
  return request;
}

namespace {

// render_to_file, the title and copyright notice given.
int render_tagged(playback::RenderSource& source, const Options& opt, const std::string& title,
                  const std::string& copyright, audio::RenderResult* written) {
  // Options without --render can pass check_render_options, but only when --format is absent too,
  // and then there is no format. Past this test both *format and *opt.render can therefore be
  // dereferenced.
  const auto format = render_format(opt);
  if (base::Fault fault; !check_render_options(opt, &fault) || !format) {
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    return 1;
  }
  const bool to_stdout = *opt.render == audio::kStandardOutput;
  const std::string path = to_stdout ? "standard output" : *opt.render;

  // The sound goes into the file, or to standard output, tagged with the
  // music's title and copyright notice where the format has tags.
  const std::unique_ptr<audio::Sink> sink =
      to_stdout ? audio::standard_output_sink(g_sound_fd, *format, title, copyright)
                : audio::file_sink(*opt.render, *format, title, copyright, may_pass_4gib(source, opt));
  const audio::RenderRequest request = render_request(source, opt);

  const bool terminal = g_console.own_progress_line && isatty(STDERR_FILENO) == 1;
  const auto& report = g_console.progress;
  // The music expected: --seconds, or the passes of the music's known length.
  uint64_t expected = 0;
  // Unlike may_pass_4gib, no room is added, since this is what the listener is shown: two passes
  // of 120 s are 240 s. It stays 0 when the length is not known.
  if (opt.seconds)
    expected = chip_frames(*opt.seconds);
  else if (source.pass_seconds() > 0)
    expected = chip_frames(std::min(source.pass_seconds() * std::max(1u, source.passes()), kMaxMusicSeconds));
  if (report) report(0, expected);
  // Set one second back so that the first call gets past the 100 ms limit and shows something at
  // once.
  auto last_shown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::function<void(uint64_t)> progress;
  if (terminal || report) {
    // Captures this function's locals by reference, so it must not be kept beyond the render call
    // below.
    progress = [&](uint64_t frames) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_shown < std::chrono::milliseconds(100)) return;
      last_shown = now;
      // A progress function takes the place of the terminal line; the two are never both written.
      if (report) {
        report(frames, expected);
        return;
      }
      std::fprintf(stderr, "\rRendering %s: %s", path.c_str(), clock_text(frames).c_str());
      // Once the last pass is done, passes_done() + 1 would be one too many, as in "pass 3 of 2"
      // during the release, hence the cap.
      if (const unsigned passes = source.passes(); passes > 0)
        std::fprintf(stderr, ", pass %u of %u", std::min(source.passes_done() + 1, passes), passes);
      // Erases what a longer line before this one left to the right.
      std::fprintf(stderr, "\033[K");
      std::fflush(stderr);
    };
  }

  const playback::RenderOutcome outcome = playback::render(source, request, *sink, progress, chip_frames(opt.start));
  // Leaves before *written is filled in, so the caller's result stays as it was.
  if (!outcome.started) {
    std::fprintf(stderr, "vozivezivu: the music cannot be played\n");
    return 1;
  }
  if (opt.start > 0 && outcome.skipped < chip_frames(opt.start))
    std::fprintf(stderr, "vozivezivu: %s ends at %s, before --start: %s holds only the notes' release\n",
                 opt.files.empty() ? "the music" : opt.files.front().c_str(), clock_text(outcome.skipped).c_str(),
                 path.c_str());
  const audio::RenderResult& result = outcome.result;
  // Filled in before the checks below, so the caller gets the result even of a render that was
  // stopped or could not be written whole.
  if (written) *written = result;
  // The last report gives the real length as both numbers, so the progress ends full even where
  // the expected length was unknown or differed.
  if (report) report(result.music_frames + result.tail_frames, result.music_frames + result.tail_frames);
  if (g_console.ended) g_console.ended();

  // Clears the progress line first, so that the messages below start on an empty one.
  if (terminal) std::fprintf(stderr, "\r\033[K");
  // A failed write is judged before a stop, because the stop's message states how much music the
  // output holds.
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", base::fault_line(result.fault).c_str());
    return 1;
  }
  if (outcome.stopped) {
    g_render_stopped = true;
    std::fprintf(stderr, "vozivezivu: render stopped; %s holds the first %s of music\n", path.c_str(),
                 clock_text(result.music_frames).c_str());
    return 1;
  }
  // From here on the render counts as done: silence, clipping and the length limit each get a
  // line, but the status is still 0.
  if (!result.heard) {
    std::fprintf(stderr, "vozivezivu: %s plays no notes: %s holds silence only\n",
                 opt.files.empty() ? "the music" : opt.files.front().c_str(), path.c_str());
  }
  if (const std::string clipped = audio::clipping_line(
          result.clipping, opt.volume.value_or(audio::kDefaultVolumePercent), opt.gain.value_or(0));
      !clipped.empty())
    std::fprintf(stderr, "vozivezivu: %s: %s\n", path.c_str(), clipped.c_str());
  // This line replaces "Rendered ..." and is printed even with --quiet, since the music was cut
  // off at the limit.
  if (result.limit_reached) {
    std::fprintf(stderr, "vozivezivu: the render reached its limit of %s of music; %s holds that much\n",
                 clock_text(result.music_frames).c_str(), path.c_str());
  } else if ((terminal || g_console.completion_lines) && !opt.quiet) {
    std::fprintf(stderr, "Rendered %s of music to %s\n", clock_text(result.music_frames + result.tail_frames).c_str(),
                 path.c_str());
  }
  return 0;
}

}  // namespace

int render_to_file(playback::RenderSource& source, const Options& opt, audio::RenderResult* written) {
  const std::string title = opt.files.empty() ? "" : playback::music_title(opt.files.front());
  const std::string copyright = opt.files.empty() ? "" : playback::music_copyright(opt.files.front());
  return render_tagged(source, opt, title, copyright, written);
}

// 0 with --seconds, where the length ends the music and not a count of passes. Otherwise --loops,
// or a single pass without it.
unsigned render_passes(const Options& opt) { return opt.seconds ? 0 : static_cast<unsigned>(opt.loops.value_or(1)); }

// The source comes from the session, which must stay alive until this returns. As in
// render_to_file, the first entry of opt.files has to be the session's own file; with no files,
// the title comes from the session's tags alone.
int render_music(playback::PlaybackSession& session, const Options& opt, audio::RenderResult* result) {
  const std::unique_ptr<playback::RenderSource> source = session.render_source(render_passes(opt));
  // The tags from the file as it was loaded, not read again.
  const std::string title = opt.files.empty() ? session.tags().title : playback::music_title(session, opt.files.front());
  return render_tagged(*source, opt, title, session.tags().copyright, result);
}

}  // namespace app
