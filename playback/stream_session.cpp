// The register stream's play on the machine, its render source and its
// session; see stream_session.h.
#include "playback/stream_session.h"
#include "playback/machine_pause.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"
#include "playback/voice_bars.h"

namespace playback {

namespace {

using Lock = std::lock_guard<platform::MachineMutex>;

const char* card_name(chip::ChipKind kind) {
  switch (kind) {
    case chip::ChipKind::opl2:
      return "OPL2";
    case chip::ChipKind::dual:
      return "OPL2 x2";
    case chip::ChipKind::opl3:
      return "OPL3";
    case chip::ChipKind::none:
      break;
  }
  return "";
}

// One play of a stream on the machine: its schedule on the machine's frames,
// counted from the frame the play started at (`origin_`).
class StreamPlay : public platform::FrameWrites {
 public:
  StreamPlay(const stream::Stream& stream, const platform::CardConfig& card, const platform::CardConfig& program)
      : stream_(stream), card_(card), program_(program), schedule_(stream, 1) {}
  ~StreamPlay() override { stop(); }
  StreamPlay(const StreamPlay&) = delete;
  StreamPlay& operator=(const StreamPlay&) = delete;

  // `passes` passes (0: for ever) on a card fresh from power-on, from the
  // machine's present frame.
  void start(unsigned passes) {
    platform::Machine& m = platform::machine();
    Lock lock(m.mutex());
    m.replace_card(card_);
    voice_registers().clear();
    schedule_ = stream::Schedule(stream_, passes);
    origin_ = m.frames();
    m.set_frame_writes(this);
    playing_ = true;
  }

  // Off the machine for good, the program's own card back in its place.
  void stop() {
    if (!playing_) return;
    platform::Machine& m = platform::machine();
    Lock lock(m.mutex());
    m.set_frame_writes(nullptr);
    m.replace_card(program_);
    voice_registers().clear();
    playing_ = false;
  }

  // The stream's frames played so far.
  uint64_t played() const { return platform::machine().frames() - origin_; }
  bool done() const { return playing_ && played() >= schedule_.frames(); }
  const stream::Schedule& schedule() const { return schedule_; }

  // Plays the stream at full speed to stream frame `target`: on from here,
  // or, when it lies behind, from the start on a card fresh from power-on
  // (the chip and the output stage's filters), as the stream's start has
  // it. Asks `stop` now and then, and ends there when it says so.
  void seek_to(uint64_t target, const StopAsked& stop) {
    platform::Machine& m = platform::machine();
    Lock lock(m.mutex());
    if (!playing_) return;
    uint64_t at = played();
    if (target < at) {
      m.reset_card();
      voice_registers().clear();
      schedule_.rewind();
      at = 0;
    }
    platform::Card& card = m.card();
    // In steps of at most a second, so that a long wait is asked about too.
    constexpr uint64_t kStep = chip::kFrameRate;
    while (at < target && !(stop && stop())) {
      schedule_.play(at, [&](uint16_t reg, uint8_t value) { write(card, reg, value); });
      const uint64_t next = std::min({schedule_.next_frame(), target, at + kStep});
      card.skip(static_cast<size_t>(next - at));
      at = next;
    }
    origin_ = m.frames() - at;
  }

  uint64_t stop_frame() const override {
    const uint64_t end = schedule_.frames();
    return end > UINT64_MAX - origin_ ? UINT64_MAX : origin_ + end;
  }
  uint64_t next_write_frame() const override {
    const uint64_t next = schedule_.next_frame();
    return next > UINT64_MAX - origin_ ? UINT64_MAX : origin_ + next;
  }
  void write_due(uint64_t frame, platform::Card& card) override {
    if (frame < origin_) return;
    schedule_.play(frame - origin_, [&](uint16_t reg, uint8_t value) { write(card, reg, value); });
  }

 private:
  // Once the session is asked to end (a stop signal, a way out of the
  // display), the writes are passed over: the writes of one instant are made
  // in one go, with the machine locked, and millions of them would hold the
  // session's end up for seconds.
  void write(platform::Card& card, uint16_t reg, uint8_t value) {
    if (platform::stopping()) return;
    if (stream::card_takes(card_.chip, stream_.chip, reg)) card.write_register(reg, value);
  }

  const stream::Stream& stream_;
  const platform::CardConfig card_;
  const platform::CardConfig program_;
  stream::Schedule schedule_;
  uint64_t origin_ = 0;  // the machine frame of the stream's first frame
  bool playing_ = false;
};

// The stream as a render source: `passes` passes, nothing after the last.
class StreamSource : public RenderSource {
 public:
  StreamSource(const stream::Stream& stream, const platform::CardConfig& card, const platform::CardConfig& program,
               unsigned passes)
      : stream_(stream), play_(stream, card, program), passes_(passes) {}
  bool start() override {
    play_.start(passes_);
    return true;
  }
  bool finished() override { return play_.done(); }
  void release() override {}
  void stop() override { play_.stop(); }
  unsigned passes() const override { return passes_; }
  unsigned passes_done() const override { return play_.done() ? passes_ : play_.schedule().pass_at(play_.played()); }
  bool has_release() const override { return false; }
  double pass_seconds() const override { return static_cast<double>(stream_.length) / stream_.units; }

 private:
  const stream::Stream& stream_;
  StreamPlay play_;
  unsigned passes_;
};

class StreamSession : public MachinePausedSession {
 public:
  StreamSession(stream::Stream stream, const platform::CardConfig& card, const platform::CardConfig& program)
      : stream_(std::move(stream)), card_(card), program_(program), play_(stream_, card_, program_) {
    format_ = stream::format_name(stream_.format);
    if (!stream_.version.empty()) format_ += " " + stream_.version;
    pos_.midi = true;
    pos_.stream = true;
    pos_.length = static_cast<long>(stream_.length / stream_.units);
    pos_.voices = card.chip == chip::ChipKind::opl2 ? chip::kChannels : 2 * chip::kChannels;
    pos_.card = card_name(card.chip);
    pos_.format = format_.c_str();
    pos_.track = stream_.tag.track.c_str();
    pos_.game = stream_.tag.game.c_str();
  }
  ~StreamSession() override { end(); }
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  bool start(base::Fault* fault) override {
    if (card_.chip == chip::ChipKind::none) return base::fail(fault, {"the card has no FM chip to play the stream on"});
    bars_.reset();
    voice_registers().attach(platform::machine());
    paused_ = false;
    play_.start(passes_);
    return true;
  }
  void set_passes(unsigned passes) override { passes_ = passes; }
  bool finished() override { return passes_ != 0 && !paused_ && play_.done(); }

  bool seek(int seconds, const StopAsked& stop) override {
    if (seconds < 0 || seconds > pos_.length) return false;
    const stream::Schedule& schedule = play_.schedule();
    uint64_t target = schedule.frame_in_pass(schedule.pass_at(play_.played()), uint64_t(seconds) * stream_.units);
    if (passes_ != 0) target = std::min(target, schedule.frames());
    play_.seek_to(target, stop);
    return true;
  }

  PlaybackPosition position() const override {
    PlaybackPosition p = pos_;
    p.seconds = static_cast<long>(play_.schedule().time_at(play_.played()) / stream_.units);
    p.paused = paused_;
    return p;
  }
  // A register stream has no notes of its own: the page lists the chip's
  // channels, each with the note it sounds now (from its pitch) and its level.
  PatternPage pattern_page(bool) const override {
    PatternPage page;
    page.midi = true;
    for (int i = 0; i < pos_.voices; ++i) {
      const MidiVoice v = voice_registers().voice(i);
      char line[48];
      const int key = (v.pitch_x + 1) / 3 + 12;  // 3 columns a semitone, key 12 at column 0
      if (v.keyed)
        std::snprintf(line, sizeof line, "%2d  %s%d  level %d", i + 1, kKeyNames[key % 12],
                      std::clamp(key / 12 - 1, 0, 9), v.level);
      else
        std::snprintf(line, sizeof line, "%2d  ---", i + 1);
      page.channels.push_back(line);
    }
    return page;
  }
  const BarFrame& next_frame() override {
    for (int i = 0; i < pos_.voices; ++i) voices_[i] = voice_registers().voice(i);
    return bars_.step(voices_, pos_.voices, kPictureWidth);
  }

  void end() override { play_.stop(); }
  void after_library() override {}
  void halt() override { play_.stop(); }

  std::unique_ptr<RenderSource> render_source(unsigned passes) override {
    return std::make_unique<StreamSource>(stream_, card_, program_, passes);
  }

 private:
  static constexpr int kPictureWidth = 320;
  stream::Stream stream_;
  platform::CardConfig card_;
  platform::CardConfig program_;
  StreamPlay play_;
  std::string format_;
  PlaybackPosition pos_;  // what stays: the length, the voices, the card, the format and the tag
  VoiceBars bars_;
  MidiVoice voices_[kMidiMaxVoices];
  unsigned passes_ = 0;  // 0: loop until the user ends it
};

}  // namespace

platform::CardConfig stream_card(const stream::Stream& stream, const platform::CardConfig& program, bool chosen) {
  if (chosen) return program;
  platform::CardConfig card = platform::card_config(platform::card_model_for_chip(stream.chip));
  card.filter = program.filter;
  card.muted = program.muted;
  return card;
}

uint64_t writes_dropped_on(const stream::Stream& stream, chip::ChipKind card) {
  return static_cast<uint64_t>(std::count_if(stream.writes.begin(), stream.writes.end(), [&](const stream::Write& w) {
    return !stream::card_takes(card, stream.chip, static_cast<uint16_t>(w.reg));
  }));
}

std::unique_ptr<PlaybackSession> stream_session(stream::Stream stream, const platform::CardConfig& card,
                                                const platform::CardConfig& program) {
  return std::make_unique<StreamSession>(std::move(stream), card, program);
}

// ---- the row of the table of formats --------------------------------------------------------------

namespace {

stream::ReadOptions read_options(const std::string& path, const FormatSettings& settings) {
  stream::ReadOptions options;
  options.name = path;
  options.imf_rate = settings.imf_rate;
  return options;
}

}  // namespace

bool is_stream_data(const uint8_t* head, size_t size, const std::string& path) {
  return stream::find_reader(head, size, read_options(path, {})) != nullptr;
}

std::unique_ptr<PlaybackSession> open_stream(const std::string& path, const FormatSettings& settings,
                                             base::Fault* fault, base::Fault* notice) {
  stream::Stream music;
  if (!stream::read_stream_file(path, read_options(path, settings), &music, fault)) {
    fault->file = path;
    return nullptr;
  }
  const platform::CardConfig program = platform::machine().card().config();
  const platform::CardConfig card = stream_card(music, program, settings.card_chosen);
  if (card.chip == chip::ChipKind::none) {
    *fault = {"cannot be played: the card has no FM chip (--chip=none)", "", path};
    return nullptr;
  }
  // What was dropped, in one line: what the file could not give, and what the card cannot take.
  std::string said;
  for (const std::string& line : music.dropped) said += (said.empty() ? "was read in part: " : "; ") + line;
  if (const uint64_t dropped = writes_dropped_on(music, card.chip); dropped > 0)
    said += (said.empty() ? "" : "; and it ") + std::string("plays without ") + std::to_string(dropped) +
            " of its writes, for " +
            (card.chip == chip::ChipKind::opl2 ? "a second bank or chip that an OPL2 does not have"
                                              : "registers that the card's chips do not have");
  if (!said.empty()) *notice = {said, "", path};
  std::string title = base::unquoted(base::trimmed(music.tag.track));
  std::unique_ptr<PlaybackSession> session = stream_session(std::move(music), card, program);
  session->set_tags({std::move(title), ""});
  return session;
}

std::string stream_title(const std::string& path) {
  stream::Stream music;
  base::Fault fault;
  if (!stream::read_stream_file(path, read_options(path, {}), &music, &fault)) return "";
  return base::unquoted(base::trimmed(music.tag.track));
}

}  // namespace playback
