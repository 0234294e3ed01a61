// Several files, one after the other: the order they play in, the sound
// system each needs, and the live player that a display drives.
//
//   Playlist     the files in playing order (--shuffle: a random order,
//                drawn anew each time --repeat starts the list again)
//   MusicLoader  opens one file as a playback session: the sound system for
//                its kind (a module and a MIDI song install the FM driver
//                differently, so it is installed anew when the kind changes),
//                "Loading music...", the load; a file that cannot be loaded
//                gets its two lines (the program's text, and the cause on
//                standard error)
//   LivePlayer   live play of a list: each file one pass (or --loops passes,
//                or --seconds), a single file looping until the user ends it
//                unless --loops or --seconds is given; the keys' actions
//                (playback/controls.h); the title of what plays
//   render_list  --render of every file, each into its own output
#pragma once

#include <cstdint>
#include <chrono>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "audio/audio.h"
#include "playback/controls.h"
#include "playback/formats.h"
#include "playback/display.h"
#include "playback/session.h"

namespace app {

class Playlist {
 public:
  // A shuffled list's orders are drawn from the clock's time.
  Playlist(std::vector<std::string> files, bool shuffle, bool repeat);
  // The same, its orders drawn from `seed`: the same seed, the same orders.
  Playlist(std::vector<std::string> files, bool shuffle, bool repeat, uint64_t seed);
  size_t size() const { return order_.size(); }
  // Where the list is, 0 to size()-1, and that file, and its place in the
  // list as given.
  size_t position() const { return position_; }
  const std::string& current() const { return files_[order_[position_]]; }
  size_t current_index() const { return order_[position_]; }
  // The next file; false after the last (with repeat: the list again).
  bool next();
  // The file before; false at the first (the position stays).
  bool previous();

 private:
  void shuffle();
  std::vector<std::string> files_;
  std::vector<size_t> order_;  // indices into files_
  size_t position_ = 0;
  bool shuffle_, repeat_;
  uint64_t seed_;
};

class MusicLoader {
 public:
  explicit MusicLoader(const Options& opt);
  // The session of `file`, its sound system installed; null after printing
  // why. *sound_failed tells a failed sound start from a bad file.
  // `index` is the file's place in the list as given (its register log's).
  // A load that a stop cut short says nothing: null, *stopped set (when given).
  std::unique_ptr<playback::PlaybackSession> open(const std::string& file, size_t index, bool* sound_failed,
                                                  bool* stopped = nullptr);
  // The machine back in the state `file` started from (see open), its
  // sound system installed again: for a session that plays its music again
  // from the start. False, after printing why, when the sound cannot start.
  bool restart(const std::string& file);
  // Before the session of another file starts: the last one's player off
  // the clock (a module's timer callback removed). With a register log for
  // each file (--opl-log=DIR/), the sound system goes too and the file's log
  // is completed: each log holds its file's sound start, play and exit, as
  // the log of that file played alone does.
  void close(std::unique_ptr<playback::PlaybackSession> session);
  // --loudness's pass: `file` played through once as a render of opt plays
  // it (`passes`, --seconds, --fade, --start, the parts muted now, the card)
  // into a loudness meter at the chip's rate, at full speed and unheard, in
  // a detour the register log does not see. It loads the file on its own
  // and leaves the machine as a file's start finds it, so that the open()
  // that follows plays the file exactly as it plays without the pass. A
  // file that cannot be loaded or played measures nothing (its open() then
  // says why). *stopped: a stop signal ended the pass.
  audio::Loudness measure(const std::string& file, const Options& opt, unsigned passes, bool* stopped,
                          const playback::StopAsked& stop = {});

 private:
  bool ready_for(const playback::Format& format);
  void fresh_machine();
  bool used_ = false;  // a file has been opened on this machine: the next starts it afresh
  void drop_sound();
  void discard_file_log();
  bool quiet_;
  std::vector<std::string> logs_;  // --opl-log=DIR/: each file's log, by its index
  bool log_open_ = false;
  playback::FormatSettings settings_;
  bool (*sound_)() = nullptr;  // the sound start installed (a format's start_sound), null: none
};

class LivePlayer {
 public:
  explicit LivePlayer(const Options& opt);
  ~LivePlayer();
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;

  // Opens the first file that loads (its sound system installed, "Loading
  // music...", the load), to be started once the display is ready. False
  // when none loads (each failure printed); sound_failed() then tells
  // whether the sound start was the reason.
  bool open();
  // Starts its playback; a file that cannot be played gives way to the next
  // that can. False when none can.
  bool start();
  bool sound_failed() const { return sound_failed_; }
  playback::PlaybackSession& session() { return *session_; }

  // Once a display frame: moves on when the file has played what was asked
  // (or ended by itself), starting the next. False once the list has ended.
  bool update();
  // Does what a key asks. False when it ends the program (quit, or "next"
  // after the last file).
  bool act(playback::Action action);

  const std::string& file() const { return list_.current(); }
  size_t position() const { return list_.position(); }
  size_t size() const { return list_.size(); }
  bool paused() const { return session_ && session_->paused(); }
  bool help_shown() const { return help_; }
  playback::ViewKind view() const { return playback::kViews[view_].kind; }
  // What the last volume, mute or solo key did, for a second after it
  // ("Volume 120%", "Muted: 2 5 bd", "Solo: m10", "All parts on"); else "".
  const std::string& notice() const;
  // The parts muted as the listener named them: "Muted: 2 5 bd", or "".
  std::string muted_text() const;
  double volume_percent() const { return volume_; }
  // What the live sound plays at: the volume with the file's gain (--gain,
  // or what --loudness found for it), in percent of the card's output.
  double output_percent() const;
  // The gain of the file playing now, in dB (0 without --gain and --loudness).
  double gain_db() const { return gain_db_; }
  // Seconds of the file played so far (pauses not counted).
  double seconds() const;
  // "VOZIVEZIVU - demo.rad (2/3) 0:12", and " - paused" while paused.
  const std::string& title() const;
  // Whether any file of the list could not be played.
  bool any_failed() const { return failed_; }
  // Whether a stop (a stop signal, a way out) cut a file's load short: the
  // list ends there, as when the user ends it.
  bool stopped() const { return stopped_; }
  // Where the volume goes (the live sound's volume in percent, 100 = the
  // card's own output: output_percent()), called when the volume or the
  // file's gain changes, the gain before the file's sound starts.
  void on_volume(std::function<void(double)> hook) { volume_hook_ = std::move(hook); }
  // What tells that the program is to end (the display's ways out, a stop
  // signal): asked during the replays at full speed (--start, a seek) and
  // between two files, which then stop where they are; the program ends
  // from there as from any frame.
  void on_stop_asked(playback::StopAsked asked) { stop_asked_ = std::move(asked); }

  // Before the library shuts down: the music stops for good. Then, after
  // it, what the session keeps on the clock goes.
  void end();
  void after_library();

 private:
  // The file at the list's position, or else the next that loads (and,
  // with start_it, plays). False when the list ends first.
  bool open_current(bool start_it);
  bool begin(base::Fault* fault);  // starts the session opened; false with why in *fault
  bool go_next();
  // The gain of the file at the list's position, from its loudness pass the
  // first time it plays (--loudness), given to the volume hook.
  void set_gain();
  void set_volume(double percent);
  void toggle_part(int part);  // a part key: mute / unmute, or solo after 'o'
  void say(std::string text);  // the notice, from now for a second
  // Shift+Left/Right: 10 s back (-1) or on (1).
  void skip(int step);
  uint64_t now() const;
  uint64_t length_frames() const;  // --seconds in machine frames
  // Whether the program is to end (stop_asked_, looked at every few
  // milliseconds at most: a replay asks between two of the player's ticks).
  bool stopping();
  // The session's end, or the program's: what a replay at full speed asks.
  playback::StopAsked replay_ends();

  Options opt_;
  Playlist list_;
  MusicLoader loader_;
  std::unique_ptr<playback::PlaybackSession> session_;
  unsigned passes_;       // per file; 0: until the user moves on
  uint64_t started_ = 0;  // machine frame at the file's start
  int64_t offset_ = 0;    // frames of the file played unheard (--start, a skip back) before started_
  double volume_;
  double gain_db_ = 0;
  std::map<size_t, double> gains_;  // --loudness: each file's gain, by its place in the list as given
  bool help_ = false;
  bool solo_next_ = false;  // 'o' was pressed: the next part key solos
  int view_ = 0;            // in playback::kViews
  mutable std::string notice_;  // emptied once its second is over
  std::chrono::steady_clock::time_point notice_until_{};
  bool failed_ = false;
  bool sound_failed_ = false;
  bool stopped_ = false;
  std::function<void(double)> volume_hook_;
  playback::StopAsked stop_asked_;
  bool stop_seen_ = false;
  std::chrono::steady_clock::time_point next_stop_look_{};
  // What the last title made showed (the time in whole seconds), its
  // file, and the title.
  struct TitleSays {
    size_t place = 0, count = 0;
    long seconds = 0, length = 0;
    bool paused = false;
    bool operator==(const TitleSays&) const = default;
  };
  mutable TitleSays title_says_;
  mutable std::string title_file_;
  mutable std::string title_;
};

// --render with one or more files: each file's session rendered into its
// output (render_paths). Returns the exit status: 0 when every file was
// written, 1 when any could not be (its lines printed), the rest still
// rendered. *played: how many files were loaded and played into their
// outputs (whether or not the output could be written whole).
// With more than one file and --jobs above 1 the files render on workers
// (app/jobs.h), each as it does alone, their console lines in the list's order.
int render_list(const Options& opt, int* played);

// One file of a render list, opt.files[i], into outputs[i], on `loader`'s
// machine: its lines printed, *status set to 1 when it fails, *played
// counted when it played. False when the list ends with it: its sound could
// not start, the folder could not be made, or a stop signal ended it.
bool render_list_entry(const Options& opt, MusicLoader& loader, const std::vector<std::string>& outputs, size_t i,
                       int* status, int* played);

}  // namespace app
