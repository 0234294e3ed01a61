// A list of renders on all cores (--jobs): each file of the list renders in
// a worker of its own, a copy of the program made (fork) once the library,
// the card and the settings are up and before any file is opened, so that
// every worker starts from the machine state a single render starts from and
// its file comes out byte for byte as it does alone. The list itself (this
// process) starts the workers, N at a time, in the list's order, and
// collects what they say:
//   - their console lines, printed in the list's order whatever order the
//     workers end in (a file's lines as soon as every file before it is
//     done), standard output and standard error each to its own;
//   - their progress: on a terminal one line on standard error, redrawn in
//     place (files done of all, the files being rendered, music rendered,
//     speed, time left); elsewhere each file's "Rendered ..." line as it is
//     printed.
// Ctrl+C, a hang-up, a quit or a kill reach the list alone (the workers have
// a process group of their own) and are handed on to every worker: each
// ends its file as a single render does (completed, or never begun), no
// further file starts, and a second signal hurries them as it hurries one.
// Workers rather than threads: the game library keeps the sound system, the
// MIDI driver it calls and its MIDI player once per process, and every
// file's sound start installs them anew.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"

namespace app {

// The renders of opt's list to run at once: --jobs (default: the processor
// cores this process may use), at most one per file; 1 where the list must
// render in one process: one file, one register log for the whole list
// (--opl-log=FILE), or a thread already running.
int list_jobs(const Options& opt);

// Renders opt's list on `jobs` workers. Returns the exit status, as
// render_list does; *played: how many files were loaded and played.
int render_list_on_workers(const Options& opt, int jobs, int* played);

// The list's progress line on a terminal (standard error), for a list on
// workers and for one rendered in this process alike: files done of all,
// the music rendered, the speed, the time left, the files being rendered.
// Nothing is drawn elsewhere. Clear it before anything else is printed.
class ListProgress {
 public:
  explicit ListProgress(const Options& opt);
  ~ListProgress();  // cleared
  ListProgress(const ListProgress&) = delete;
  ListProgress& operator=(const ListProgress&) = delete;

  bool terminal() const { return terminal_; }
  // File i has started, has made `made` frames of music of `expected` (0:
  // unknown), is done; the list ends before file n.
  void started(size_t i);
  void update(size_t i, uint64_t made, uint64_t expected);
  void done(size_t i);
  void end_at(size_t n);
  // Draws the line (at most every 100 ms unless `now`), or takes it away.
  void draw(bool now);
  void clear();
  std::string text() const;

 private:
  struct Entry {
    bool started = false, done = false;
    uint64_t made = 0, expected = 0;
  };
  std::vector<std::string> files_;
  std::vector<Entry> entries_;
  size_t end_ = SIZE_MAX;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace app
