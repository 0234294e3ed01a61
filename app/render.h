// The render branch of the program (--render) and the register log (--opl-log):
// the options' checks, the render's request made from them, the lines it
// prints; the render itself is the playback room's render loop
// (playback/render_loop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/fault.h"
#include "audio/audio.h"
#include "playback/render_loop.h"
#include "playback/session.h"

namespace app {

// Checks the render settings before anything starts: the output's format
// (--format, or OUT's extension: .wav, .flac, .ogg, .opus, .mp3 or .raw;
// WAV or raw on standard output, which must not be a terminal), a folder for
// several files, that the format takes the rate, and that --fade, --rate
// and --format come with --render. False when they are not usable, with one
// line saying why in *fault.
bool check_render_options(const Options& opt, base::Fault* fault);

// The render's format (nullopt when none is usable) and rate: --rate, or
// the format's own default (48000 Hz for Opus and MP3, else the chip's).
std::optional<audio::FileFormat> render_format(const Options& opt);
int render_rate(const Options& opt);

// --render=-: from here on the program's console lines go to standard error,
// and standard output carries only the sound. Call it before anything is
// printed; true without --render=-, false (one line printed) when it fails.
bool claim_standard_output(const Options& opt);

// True when --render names a folder (it ends in "/" or is one): one output
// file for each input.
bool render_to_folder(const Options& opt);
// Where the render of each of opt.files goes, in their order: opt.render, or
// in a folder the input's name with the extension of --format (default
// wav): "DIR/demo.wav". No two files of a list get one output: a name an
// earlier file took gets "-2", "-3", ... ("DIR/demo-2.wav"). A file that
// existed before the run is replaced, as a single render replaces its OUT.
std::vector<std::string> render_paths(const Options& opt);

// An output (the render, the register log) that is one of the input files,
// by name or by being the same file, or a render's output that is the
// register log too: false, with one line saying so in *fault.
bool check_outputs_spare_inputs(const Options& opt, base::Fault* fault);

// Passes a render of opt plays: --loops (default 1), or 0 (no limit by
// passes) with --seconds.
unsigned render_passes(const Options& opt);

// How a render of `source` with opt plays: the output rate, --seconds (or
// the ten-hour limit), --fade, --volume and --gain, --normalize, --release.
audio::RenderRequest render_request(const playback::RenderSource& source, const Options& opt);

// Plays `source` into the file opt.render: one pass or opt.loops passes (a
// pass ends where the order list loops or ends, or the song's tracks end),
// faded over the last opt.fade seconds or else followed by the notes' own
// release; or exactly opt.seconds (a fade inside them). At most
// kMaxMusicSeconds of music, and a render that reaches that says so. Ctrl+C,
// a hang-up or a kill end the music where it is with the file completed.
// Leaves the player stopped and the chip silent. On a terminal a progress
// line is kept on stderr. Returns the exit status: 0, or 1 after printing
// one line.
// `result` (may be null) receives what was written.
int render_to_file(playback::RenderSource& source, const Options& opt, audio::RenderResult* result = nullptr);
// The same for the music of `session` (its render source for opt's passes).
int render_music(playback::PlaybackSession& session, const Options& opt, audio::RenderResult* result = nullptr);
// How renders talk to the console. By default a render draws its progress
// line on standard error when that is a terminal, and says "Rendered ... to
// OUT" there. A list of renders asks for that line on any console
// (completion_lines: one line per file as it completes), and a list's worker
// hands its progress to the list, which draws one line for all of them
// (own_progress_line false; `progress`, when set, is called as the render
// starts, now and then while it runs and once at its end, with the music
// frames made and the frames of music expected, 0 when unknown).
struct RenderConsole {
  bool own_progress_line = true;
  bool completion_lines = false;
  std::function<void(uint64_t made, uint64_t expected)> progress;
  std::function<void()> ended;  // after the render, before its lines (may be empty)
};
void set_render_console(RenderConsole console);
// True once a render has been ended by Ctrl+C, a hang-up or a kill: a list
// of renders ends there too.
bool render_was_stopped();
// A stop signal ended the loudness pass of `file` (--loudness) before its
// render to `out` began: says so, and from then on render_was_stopped().
// Returns the exit status, 1.
int loudness_pass_stopped(const std::string& file, const std::string& out);
// The same for a stop that cut the load of `file` short.
int load_stopped(const std::string& file, const std::string& out);
// --info's lines of what a loudness pass measured, after a blank line, each
// ending in a line break: "Loudness:  -21.0 LUFS integrated, true peak
// -8.5 dBTP", and with a target the gain --loudness gives the file.
std::string loudness_info(const audio::Loudness& loudness, std::optional<double> target);

// --opl-log: starts the register log of the emulated card as configured now;
// call it before the first detection write. The log is written under a
// temporary name beside its place until finish_opl_log moves it there, so
// that a run that ends before that leaves no log behind (the temporary file
// is removed at exit). True without --opl-log; false, after printing one
// line, when the file cannot be created.
// With --opl-log=DIR/ (or an existing folder) nothing starts here: each
// file of the list gets its own log (start_opl_log_at, opl_log_paths).
bool start_opl_log(const Options& opt);
// The same for one log at `path`, titled `title`.
bool start_opl_log_at(const std::string& path, const std::string& title);
// True when --opl-log names a folder (it ends in "/" or is one): one log
// for each file of the list.
bool opl_log_to_folder(const Options& opt);
// Where the register log of each of opt.files goes: opt.opl_log, or in a
// folder the input's name by the rule of render_paths with ".log":
// "DIR/demo.log", "DIR/demo-2.log".
std::vector<std::string> opl_log_paths(const Options& opt);
// Completes the register log at the current frame and puts it in its place;
// false, after printing one line, when it could not be written.
bool finish_opl_log();
// Ends the register log without putting it in its place (its file did not play).
void discard_opl_log();

}  // namespace app
