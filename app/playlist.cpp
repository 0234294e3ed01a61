// Several files, one after the other: see playlist.h.
#include "app/playlist.h"
#include "app/stems.h"
#include "playback/parts.h"

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "app/causes.h"
#include "app/jobs.h"
#include "app/render.h"
#include "playback/render_loop.h"
#include "audio/audio.h"
#include "audio/sink.h"
#include "platform/machine.h"
#include "playback/formats.h"
#include "base/text.h"

namespace app {

namespace {

const char* const kNoOpl2 = "You need the base requirement of an OPL2!\n";

using base::base_name;
using base::clock_text;
using playback::PlaybackSession;

}  // namespace

// ---- the order of the files -----------------------------------------------------------------------

Playlist::Playlist(std::vector<std::string> files, bool shuffle, bool repeat)
    : Playlist(std::move(files), shuffle, repeat,
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

Playlist::Playlist(std::vector<std::string> files, bool shuffle, bool repeat, uint64_t seed)
    : files_(std::move(files)), order_(files_.size()), shuffle_(shuffle), repeat_(repeat), seed_(seed) {
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  if (shuffle_) this->shuffle();
}

void Playlist::shuffle() {
  std::mt19937_64 random(seed_++);
  std::shuffle(order_.begin(), order_.end(), random);
}

bool Playlist::next() {
  if (position_ + 1 < order_.size()) {
    ++position_;
    return true;
  }
  if (!repeat_) return false;
  position_ = 0;
  if (shuffle_) shuffle();
  return true;
}

bool Playlist::previous() {
  if (position_ == 0) return false;
  --position_;
  return true;
}

// ---- loading one file -----------------------------------------------------------------------------

MusicLoader::MusicLoader(const Options& opt) : quiet_(opt.quiet), settings_(format_settings(opt)) {
  if (!opl_log_to_folder(opt)) return;
  logs_ = opl_log_paths(opt);
}

void MusicLoader::drop_sound() {
  if (sound_) remove_sound();
  sound_ = nullptr;
}

// A file that does not play leaves no log.
void MusicLoader::discard_file_log() {
  if (log_open_) discard_opl_log();
  log_open_ = false;
}

bool MusicLoader::ready_for(const playback::Format& format) {
  if (sound_ == format.start_sound) return true;
  // The other kind's driver goes first (its exit resets the chip).
  drop_sound();
  if (!format.start_sound()) {
    std::fputs(kNoOpl2, stdout);
    std::fflush(stdout);
    if (const std::string why = sound_failure_line(); !why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  sound_ = format.start_sound;
  return true;
}

void MusicLoader::fresh_machine() {
  if (sound_) remove_sound();
  sound_ = nullptr;
  platform::machine().reset_card();
}

bool MusicLoader::restart(const std::string& file) {
  fresh_machine();
  return ready_for(playback::format_of(file));
}

std::unique_ptr<PlaybackSession> MusicLoader::open(const std::string& file, size_t index, bool* sound_failed,
                                                   bool* stopped) {
  *sound_failed = false;
  if (stopped) *stopped = false;
  const playback::Format& format = playback::format_of(file);
  // Each file starts from the machine state a single file starts from: the
  // sound system removed (its exit silences the chip), the card fresh from
  // power-on, then the sound system installed again as at the start.
  if (used_) fresh_machine();
  used_ = true;
  // A pause or a set length's end may hold the machine still (the last
  // file's end, heard to its last frame, stays so): the next file, and the
  // sound system's start, run on a moving clock, the sound faded in. The
  // chip is fresh by then, so that a live device never hears the last
  // file's notes again as the machine moves on.
  platform::machine().clear_sound_end();
  platform::machine().resume();
  if (index < logs_.size()) {
    const std::string& log = logs_[index];
    // The file's own log, from its sound start on.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ec);
    if (!start_opl_log_at(log, playback::music_title(file))) return nullptr;
    log_open_ = true;
  }
  if (!ready_for(format)) {
    *sound_failed = true;
    discard_file_log();
    return nullptr;
  }
  if (!quiet_) std::printf("Loading music...\n");
  std::fflush(stdout);
  base::Fault fault, notice;
  std::unique_ptr<PlaybackSession> session = format.open(file, settings_, &fault, &notice);
  if (!notice.what.empty()) std::fprintf(stderr, "%s\n", base::fault_line(notice).c_str());
  if (!session && fault.kind == base::Fault::Kind::stopped) {
    if (stopped) *stopped = true;
    discard_file_log();
  } else if (!session) {
    std::fputs(format.invalid_text, stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", base::fault_line(fault).c_str());
    discard_file_log();
  }
  return session;
}

audio::Loudness MusicLoader::measure(const std::string& file, const Options& opt, unsigned passes, bool* stopped,
                                     const playback::StopAsked& stop) {
  *stopped = false;
  platform::Machine& machine = platform::machine();
  // The last file's sound goes first, as open() would take it away (and as
  // the register log records it), before a pause or a set length's end that
  // holds the machine still lets a live device hear that sound again.
  if (used_) fresh_machine();
  used_ = true;
  machine.clear_sound_end();
  machine.resume();
  machine.begin_log_detour();
  audio::Loudness loudness;
  const playback::Format& format = playback::format_of(file);
  if (sound_ != format.start_sound) {
    drop_sound();
    if (format.start_sound()) sound_ = format.start_sound;
  }
  base::Fault fault, notice;
  std::unique_ptr<PlaybackSession> session = sound_ ? format.open(file, settings_, &fault, &notice) : nullptr;
  if (!session && fault.kind == base::Fault::Kind::stopped) *stopped = true;
  if (session) {
    const std::unique_ptr<playback::RenderSource> source = session->render_source(passes);
    Options pass = opt;
    pass.rate = audio::kChipRate;
    pass.rate_given = true;
    pass.normalize = false;
    pass.volume.reset();
    pass.gain.reset();
    audio::RenderRequest request = render_request(*source, pass);
    audio::LoudnessMeter meter;
    {
      // A live sound device waits meanwhile, and hears nothing of it: the
      // chip is fresh from power-on again before the device has it back.
      std::lock_guard<platform::MachineMutex> lock(machine.mutex());
      const playback::RenderOutcome outcome = playback::render(
          *source, request, meter, {}, static_cast<uint64_t>(std::llround(opt.start * audio::kChipRate)), stop);
      *stopped = outcome.stopped;
      if (outcome.started && outcome.result.ok) {
        loudness = meter.loudness();
        loudness.played = true;
      }
      session->end();
      machine.reset_card();
    }
    session->after_library();
    session.reset();
  }
  fresh_machine();
  machine.end_log_detour();
  return loudness;
}

void MusicLoader::close(std::unique_ptr<PlaybackSession> session) {
  if (!session) return;
  session->end();
  session->after_library();
  session.reset();
  if (log_open_) {
    drop_sound();
    finish_opl_log();
    log_open_ = false;
  }
}

// ---- live play of the list ------------------------------------------------------------------------

LivePlayer::LivePlayer(const Options& opt)
    : opt_(opt),
      list_(opt.files, opt.shuffle, opt.repeat),
      loader_(opt),
      // A single file loops until the user ends it, unless told otherwise.
      passes_(opt.seconds                          ? 0
              : opt.loops                          ? static_cast<unsigned>(*opt.loops)
              : opt.files.size() > 1 || opt.repeat ? 1
                                                   : 0),
      volume_(opt.volume.value_or(audio::kDefaultVolumePercent)) {}

LivePlayer::~LivePlayer() = default;

uint64_t LivePlayer::now() const { return platform::machine().frames(); }

bool LivePlayer::open_current(bool start_it) {
  const size_t first = list_.position();
  for (;;) {
    if (stopping()) return false;
    set_gain();
    bool sound_failed = false, stopped = false;
    session_ = loader_.open(list_.current(), list_.current_index(), &sound_failed, &stopped);
    if (stopped) {
      stopped_ = true;
      return false;
    }
    if (session_) {
      session_->set_passes(passes_);
      base::Fault why;
      if (!start_it || begin(&why)) return true;
      std::fprintf(stderr, "%s\n", base::fault_line(why).c_str());
      loader_.close(std::move(session_));
    }
    failed_ = true;
    sound_failed_ = sound_failed_ || sound_failed;
    // A list that comes round again to where it began without a file that
    // plays ends.
    if (!list_.next() || list_.position() == first) return false;
  }
}

bool LivePlayer::begin(base::Fault* fault) {
  if (!session_->start(fault)) return false;
  // --start: the music before it played at full speed, unheard, counted
  // from the music's start, as a render counts it: the frames the start-up's
  // port accesses made are not music, and do not count in what is skipped.
  // The register log's sound starts there, as a render's does, so that a
  // VGM log keeps the time of the part skipped and replays to the same sound.
  if (opt_.start > 0) platform::machine().discard_pending_frames();
  offset_ = opt_.start > 0
                ? static_cast<int64_t>(playback::play_unheard(
                      static_cast<uint64_t>(std::llround(opt_.start * platform::Machine::kFrameRate)), replay_ends()))
                : 0;
  started_ = now();
  // A set length ends as a render of it does: the music stops at exactly
  // that length, its last quarter second (or --fade) faded out.
  if (opt_.seconds) {
    const uint64_t length = length_frames();
    const uint64_t fade = opt_.fade > 0 ? static_cast<uint64_t>(std::llround(opt_.fade * platform::Machine::kFrameRate))
                                        : platform::Machine::kFrameRate / 4;
    platform::machine().set_sound_end(started_ + length, std::min(fade, length));
  }
  return true;
}

uint64_t LivePlayer::length_frames() const {
  return static_cast<uint64_t>(std::llround(*opt_.seconds * platform::Machine::kFrameRate));
}

bool LivePlayer::open() { return list_.size() > 0 && open_current(false); }

bool LivePlayer::start() {
  if (!session_) return false;
  base::Fault why;
  if (begin(&why)) return true;
  std::fprintf(stderr, "%s\n", base::fault_line(why).c_str());
  loader_.close(std::move(session_));
  failed_ = true;
  return list_.next() && open_current(true);
}

bool LivePlayer::go_next() {
  loader_.close(std::move(session_));
  return list_.next() && open_current(true);
}

bool LivePlayer::stopping() {
  if (stop_seen_ || !stop_asked_) return stop_seen_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_stop_look_) return false;
  next_stop_look_ = now + std::chrono::milliseconds(5);
  stop_seen_ = stop_asked_();
  return stop_seen_;
}

playback::StopAsked LivePlayer::replay_ends() {
  return [this] { return session_->finished() || stopping(); };
}

// The machine stands still while paused, so its frames are the time played.
double LivePlayer::seconds() const {
  return static_cast<double>(static_cast<int64_t>(now() - started_) + offset_) / platform::Machine::kFrameRate;
}

void LivePlayer::skip(int step) {
  if (session_->paused()) return;
  const playback::PlaybackPosition p = session_->position();
  if (p.midi) {
    session_->seek(static_cast<int>(std::clamp<long>(p.seconds + step * playback::kSeekSeconds, 0, p.length)),
                   [this] { return stopping(); });
    return;
  }
  const playback::StopAsked finished = replay_ends();
  const auto rate = platform::Machine::kFrameRate;
  if (step > 0) {
    playback::play_unheard(static_cast<uint64_t>(playback::kSeekSeconds) * rate, finished);
    return;
  }
  // Back: the module from the machine state its start had (the card fresh
  // from power-on, the sound system and the player as at the start), played
  // unheard up to the time asked for, so that the chip is where playing up
  // to there leaves it.
  const double target = std::max(0.0, seconds() - playback::kSeekSeconds);
  session_->end();
  session_->after_library();
  if (!loader_.restart(list_.current())) {
    failed_ = true;
    go_next();
    return;
  }
  // The sound device waits from the music's start to the time asked for;
  // the sound system's port time before it is not music, as at the start.
  std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
  if (!session_->start(nullptr)) return;
  platform::machine().drop_pending_frames();
  const int64_t played =
      static_cast<int64_t>(playback::play_unheard(static_cast<uint64_t>(std::llround(target * rate)), finished));
  offset_ = played - static_cast<int64_t>(now() - started_);
}

bool LivePlayer::update() {
  if (!session_) return false;
  const bool time_up = opt_.seconds && now() - started_ >= length_frames();
  if (time_up || session_->finished()) return go_next();
  return true;
}

bool LivePlayer::act(playback::Action action) {
  using playback::Action;
  if (!session_) return false;
  switch (action) {
    case Action::none:
      return true;
    case Action::quit:
      return false;
    case Action::pause:
      if (session_->paused())
        session_->resume();
      else
        session_->pause();
      return true;
    case Action::seek_back:
    case Action::seek_forward: {
      const int step = action == Action::seek_back ? -1 : 1;
      const playback::PlaybackPosition p = session_->position();
      const playback::StopAsked stop = [this] { return stopping(); };
      if (p.midi)
        session_->seek(static_cast<int>(std::clamp<long>(p.seconds + step * playback::kSeekSeconds, 0, p.length)),
                       stop);
      else
        session_->seek(std::max(0, p.order + step), stop);
      return true;
    }
    case Action::skip_back:
    case Action::skip_forward:
      skip(action == Action::skip_back ? -1 : 1);
      return true;
    case Action::next_file:
      return go_next();
    case Action::previous_file: {
      loader_.close(std::move(session_));
      list_.previous();  // at the first file: that file again from its start
      return open_current(true);
    }
    case Action::volume_up:
      set_volume(volume_ + playback::kVolumeStepPercent);
      return true;
    case Action::volume_down:
      set_volume(volume_ - playback::kVolumeStepPercent);
      return true;
    case Action::help:
      help_ = !help_;
      return true;
    case Action::all_parts_on:
      solo_next_ = false;
      playback::parts().set_muted(0, 0);
      say("All parts on");
      return true;
    case Action::next_view:
      view_ = (view_ + 1) % playback::kViewCount;
      return true;
    case Action::solo_next:
      solo_next_ = !solo_next_;
      say(solo_next_ ? "Solo: press a part's key" : "");
      return true;
    default:
      if (const int part = playback::part_of(action); part >= 0) toggle_part(part);
      return true;
  }
  return true;
}

void LivePlayer::say(std::string text) {
  notice_ = std::move(text);
  notice_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

const std::string& LivePlayer::notice() const {
  // Asked once a frame: the clock is read only while a notice is shown.
  if (!notice_.empty() && std::chrono::steady_clock::now() >= notice_until_) notice_.clear();
  return notice_;
}

// A part key: the numbered keys are a MIDI song's channels while a song
// plays, else the chip's channels; the drum keys are the chip's drums.
void LivePlayer::toggle_part(int key) {
  playback::Parts& parts = playback::parts();
  const bool midi = session_ && session_->position().midi;
  const bool channel = midi && key < playback::kMidiChannels;
  if (midi && !channel && key < chip::kChannelParts) return;  // no MIDI channel 17 or 18
  constexpr chip::PartMask kAllChip = (chip::PartMask{1} << chip::kParts) - 1;
  chip::PartMask chip_parts = parts.muted_chip_parts();
  uint16_t channels = parts.muted_midi_channels();
  const std::string name = channel ? midi_part_name(key) : chip::part_name(key);
  if (solo_next_) {
    solo_next_ = false;
    if (channel) {
      channels = static_cast<uint16_t>(~(1u << key));
      chip_parts = 0;
    } else {
      chip_parts = kAllChip & ~chip::part_bit(key);
      channels = 0;
    }
    parts.set_muted(chip_parts, channels);
    say("Solo: " + name);
    return;
  }
  if (channel)
    channels = static_cast<uint16_t>(channels ^ (1u << key));
  else
    chip_parts ^= chip::part_bit(key);
  parts.set_muted(chip_parts, channels);
  const std::string muted = muted_text();
  say(muted.empty() ? "All parts on" : muted);
}

std::string LivePlayer::muted_text() const {
  PartList muted;
  muted.chip = playback::parts().muted_chip_parts();
  muted.midi = playback::parts().muted_midi_channels();
  std::string list = part_list_text(muted);
  if (list.empty()) return list;
  for (char& c : list)
    if (c == ',') c = ' ';
  return "Muted: " + list;
}

void LivePlayer::set_gain() {
  gain_db_ = opt_.gain.value_or(0);
  if (opt_.loudness) {
    const size_t index = list_.current_index();
    auto found = gains_.find(index);
    if (found == gains_.end()) {
      // A file that loops until the user ends it is measured over one pass.
      // A stop signal or a way out that ends the pass ends the session too
      // (the display loop sees it).
      bool stopped = false;
      const audio::Loudness loudness =
          loader_.measure(list_.current(), opt_, passes_ > 0 ? passes_ : 1, &stopped, [this] { return stopping(); });
      found = gains_.emplace(index, audio::loudness_gain_db(loudness, *opt_.loudness)).first;
    }
    gain_db_ = found->second;
  }
  if (volume_hook_) volume_hook_(output_percent());
}

double LivePlayer::output_percent() const { return volume_ * audio::gain_percent(gain_db_) / 100.0; }

void LivePlayer::set_volume(double percent) {
  volume_ = std::clamp(percent, 0.0, audio::kMaxVolumePercent);
  char text[32];
  std::snprintf(text, sizeof text, "Volume %.0f%%", volume_);
  say(text);
  if (volume_hook_) volume_hook_(output_percent());
}

const std::string& LivePlayer::title() const {
  // Asked once a frame, and it changes once a second at most: made again
  // only when one of the things it shows has changed.
  TitleSays says;
  says.place = position();
  says.count = size();
  const double played = seconds();
  says.seconds = played > 0 ? static_cast<long>(played) : 0;
  says.length = session_ ? session_->position().length : -1;
  says.paused = paused();
  if (!title_.empty() && says == title_says_ && file() == title_file_) return title_;
  std::string t = "VOZIVEZIVU - " + base_name(file());
  if (list_.size() > 1)
    t.append(" (").append(std::to_string(position() + 1)).append("/").append(std::to_string(size())).append(")");
  t.append(" ").append(clock_text(played));
  if (session_) t.append(" / ").append(clock_text(static_cast<double>(says.length)));
  if (says.paused) t += " - paused";
  title_says_ = says;
  title_file_ = file();
  title_ = std::move(t);
  return title_;
}

void LivePlayer::end() {
  if (session_) session_->end();
}

void LivePlayer::after_library() {
  if (session_) session_->after_library();
  session_.reset();
}

// ---- the render of the list -----------------------------------------------------------------------

bool render_list_entry(const Options& opt, MusicLoader& loader, const std::vector<std::string>& outputs, size_t i,
                       int* status, int* played) {
  const std::string& file = opt.files[i];
  // --loudness: the file's gain, from a pass of it before its render.
  std::optional<double> gain;
  if (opt.loudness) {
    bool stopped = false;
    const audio::Loudness loudness = loader.measure(file, opt, render_passes(opt), &stopped);
    if (stopped) {
      *status = loudness_pass_stopped(file, outputs[i]);
      return false;
    }
    gain = audio::loudness_gain_db(loudness, *opt.loudness);
  }
  bool sound_failed = false, stopped = false;
  std::unique_ptr<PlaybackSession> session = loader.open(file, i, &sound_failed, &stopped);
  if (stopped) {
    *status = load_stopped(file, outputs[i]);
    return false;
  }
  if (!session) {
    *status = 1;
    return !sound_failed;  // the same sound start would fail for the rest
  }
  // The folder is made when the first file is ready to go into it (by any of
  // a list's workers: one that finds it made by another goes on).
  if (render_to_folder(opt)) {
    std::error_code ec;
    std::filesystem::create_directories(*opt.render, ec);
    if (ec && !std::filesystem::is_directory(*opt.render)) {
      std::fprintf(stderr, "vozivezivu: cannot make the folder %s: %s\n", opt.render->c_str(), ec.message().c_str());
      *status = 1;
      return false;
    }
  }
  Options one = opt;
  one.render = outputs[i];
  one.files = {file};
  one.stems = false;
  if (gain) {
    // The file at the target: the volume plays no part.
    one.gain = *gain;
    one.loudness.reset();
    one.volume = audio::kDefaultVolumePercent;
  }
  ++*played;
  audio::RenderResult mix;
  const int rendered = render_music(*session, one, &mix);
  if (rendered != 0) *status = 1;
  if (opt.stems && rendered == 0 && !render_was_stopped()) {
    // The parts the mix played; the stems' renders end as the mix did.
    const bool released = !opt.seconds && opt.fade <= 0;
    if (render_stems(one, file, outputs[i], released ? mix.tail_frames : 0, playback::parts().parts_keyed(),
                     playback::parts().channels_heard()) != 0)
      *status = 1;
  }
  loader.close(std::move(session));
  return !render_was_stopped();  // Ctrl+C ends the whole list
}

int render_list(const Options& opt, int* played) {
  if (const int jobs = list_jobs(opt); jobs > 1) return render_list_on_workers(opt, jobs, played);
  // A list says each file's line as it completes, and on a terminal keeps
  // the list's progress line while a file renders.
  ListProgress progress(opt);
  size_t current = 0;
  RenderConsole console;
  console.completion_lines = opt.files.size() > 1;
  if (opt.files.size() > 1 && progress.terminal()) {
    console.own_progress_line = false;
    console.progress = [&](uint64_t made, uint64_t expected) {
      progress.update(current, made, expected);
      progress.draw(false);
    };
    console.ended = [&] { progress.clear(); };
  }
  set_render_console(console);
  MusicLoader loader(opt);
  int status = 0;
  *played = 0;
  const std::vector<std::string> outputs = render_paths(opt);
  for (; current < opt.files.size(); ++current) {
    progress.started(current);
    const bool goes_on = render_list_entry(opt, loader, outputs, current, &status, played);
    progress.done(current);
    if (!goes_on) break;
  }
  set_render_console(RenderConsole{});
  return status;
}

}  // namespace app
