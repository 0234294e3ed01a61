// The terminal as a display; see terminal_display.h.
#include "tty/terminal_display.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/allegro_system.h"
#include "base/text.h"
#include "tty/keys.h"
#include "tty/layout.h"

namespace tty {

// Turns each playback view into a picture, lays it out for the terminal's current size and draws
// it, then passes keys to the program until the next frame is due. The picture, clock values, grid
// and layout texts are members reused from frame to frame. begin must have succeeded before show
// or read_keys, which use terminal_ directly; end_requested, stop_asked and close also work
// without a terminal. Keys that stop_asked takes early stay in waiting_ until read_keys acts on
// them.
const char* const kChosenByItself = "No display here: playing in the terminal (--tty).\n";

namespace {

using Clock = std::chrono::steady_clock;
// Integer division: at 30 frames a second the period is 33,333,333 ns.
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);

// The key help, from the program's key table (made once).
const std::vector<std::string>& help_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> made;
    for (const playback::KeyHelp& k : playback::kKeyHelp) {
      std::string keys = k.keys;
      // Padding to 18 characters lines up the descriptions; longer key names are cut there.
      keys.resize(18, ' ');
      made.push_back(keys + k.what);
    }
    return made;
  }();
  return lines;
}

}  // namespace

void picture_of(const playback::View& view, Picture& p, PictureTexts& kept) {
  const playback::BarFrame& frame = view.frame;
  const playback::PlaybackPosition& pos = view.position;
  p.bars.assign(frame.bar, frame.bar + std::clamp(frame.count, 0, playback::BarFrame::kMaxBars));
  // The texts are assigned in place (their memory kept) and the clock's
  // made again only when its whole seconds change.
  const std::string_view file = view.file;
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept; "a/b.mod" gives "b.mod".
  const std::string_view title = file.substr(file.find_last_of('/') + 1);
  if (p.title != title) p.title.assign(title);
  if (view.description == p.title)
    p.description.clear();
  else
    p.description = view.description;
  if (view.count > 1)
    p.list.assign(std::to_string(view.place + 1)).append("/").append(std::to_string(view.count));
  else
    p.list.clear();
  p.paused = pos.paused;
  p.help = view.help;
  if (!view.help)
    p.help_lines.clear();
  else if (p.help_lines.empty())
    p.help_lines = help_lines();
  p.muted.assign(p.bars.size(), false);
  // Bit i belongs to bar i: a mask of 5 mutes bars 0 and 2.
  for (size_t i = 0; i < p.bars.size(); ++i) p.muted[i] = (view.muted >> i) & 1;
  p.notice = view.notice.empty() ? view.muted_text : view.notice;
  p.scope = view.kind == playback::ViewKind::scope;
  p.scopes = view.scopes;
  p.pattern = view.kind == playback::ViewKind::pattern;
  p.page = p.pattern ? &view.page : nullptr;
  const double seconds = pos.midi ? static_cast<double>(pos.seconds) : view.seconds;
  const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  const long length = pos.length > 0 ? static_cast<long>(pos.length) : 0;
  // Going from 3.2 to 3.9 seconds keeps the text, as both are whole second 3. The -1 that kept
  // starts with matches no clamped value, so a first frame builds it.
  if (whole != kept.seconds || length != kept.length || p.time.empty()) {
    kept.seconds = whole;
    kept.length = length;
    p.time.assign(base::clock_text(seconds)).append(" / ").append(base::clock_text(static_cast<double>(pos.length)));
  }
  if (pos.midi) {
    p.corner = pos.card;
    if (pos.stream) {
      p.position = {{"Voices", "V", std::to_string(pos.voices)}, {"Format", "", pos.format}};
      // The tag's track and game where the module's description stands.
      std::string tag = pos.track;
      // An empty track leaves the game alone, without the dash. The result replaces the
      // description set above.
      if (*pos.game) tag += std::string(tag.empty() ? "" : " - ") + pos.game;
      if (!tag.empty() && tag != p.title) p.description = tag;
    } else {
      p.position = {{"Voices", "V", std::to_string(pos.voices)},
                    {"Beat", "B", std::to_string(pos.beat < 0 ? 0 : pos.beat)}};
    }
  } else {
    p.corner = pos.slow_timer ? "18.5Hz" : "50Hz";
    p.position = {{"Line", "L", std::to_string(pos.line)},
                  {"Pattern", "P", std::to_string(pos.pattern)},
                  {"Order", "O", std::to_string(pos.order)},
                  {"Speed", "S", std::to_string(pos.speed)}};
  }
}

Picture picture_of(const playback::View& view) {
  Picture p;
  PictureTexts kept;
  picture_of(view, p, kept);
  return p;
}

TerminalDisplay::~TerminalDisplay() { close(); }

bool TerminalDisplay::begin(base::Fault* fault) {
  base::Fault why;
  Terminal::set_emergency_silence(platform::silence_fm_chip);
  terminal_ = Terminal::open(&why);
  if (!terminal_) return base::fail(fault, {base::fault_line(why) + "\n"});
  return true;
}

void TerminalDisplay::show(const playback::View& view) {
  picture_of(view, picture_, kept_);
  picture_.message = terminal_->recent_line();
  lay_out(picture_, terminal_->width(), terminal_->height(), grid_, texts_);
  terminal_->show(grid_);
}

bool TerminalDisplay::read_keys(const std::function<bool(playback::Action)>& act) {
  // The frames' pace: after a stall it starts afresh rather than hurry.
  const auto now = Clock::now();
  // Deadlines advance from the previous deadline, not from now, so drawing time does not slow the
  // frame rate. Lateness of up to one period is caught up; beyond that the schedule restarts at
  // now.
  next_ = paced_ ? next_ + kPeriod : now + kPeriod;
  paced_ = true;
  if (next_ < now - kPeriod) next_ = now;
  const std::vector<int> waiting = std::move(waiting_);
  waiting_.clear();
  for (int key : waiting)
    if (!act(action_for_terminal_key(key))) return false;
  // The terminal may return early with keys, so the wait repeats until the deadline. A stop signal
  // ends it but still returns true; end_requested reports the stop.
  while (!terminal_->stop_requested() && Clock::now() < next_) {
    for (int key : terminal_->read_keys(next_))
      if (!act(action_for_terminal_key(key))) return false;
  }
  return true;
}

bool TerminalDisplay::end_requested() const { return terminal_ && terminal_->stop_requested(); }

bool TerminalDisplay::stop_asked() {
  if (!terminal_) return false;
  if (terminal_->stop_requested()) return true;
  // A deadline of now takes pending input without waiting. A quit key stays queued, so the answer
  // remains true until read_keys consumes it.
  for (int key : terminal_->read_keys(Clock::now())) waiting_.push_back(key);
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [](int key) { return action_for_terminal_key(key) == playback::Action::quit; });
}

void TerminalDisplay::close() {
  // terminal_ is kept after closing, so the destructor closes it again, which Terminal::close
  // permits.
  if (terminal_) terminal_->close();
}

}  // namespace tty
