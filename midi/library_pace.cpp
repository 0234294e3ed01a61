// The song written again at the library's pace; see library_song.h.
//
// The library's player keeps a tempo in whole milliseconds a beat and a
// tick in whole timer ticks (library_tick_timer_ticks), so a song written as
// its file says plays a little fast: 416667 us a beat as 416 ms, and at large
// divisions the whole timer ticks a tick lose up to one in twenty. Its clock
// itself is exact while it meets each tempo on time: it arms its interrupt
// for the time to the next event (at least kShortestInterrupt), and an event
// is due when the timer ticks of the ticks before it have passed.
//
// So the song handed to the library keeps the file's ticks, each made `k`
// ticks of the library's, and tempo events of its own: at the ticks the
// player comes to on time, the tempo to the next such tick is set, when it
// must change, to the one whose whole timer ticks bring that tick nearest
// the time the file's tempo map gives it, and a second tempo late in a long
// gap makes up the rest. An event the player comes to on time then comes
// within kTolerance of its own time (or, when the gap before it leaves no
// room for a second tempo, as near as one tempo brings it), and errors never
// add up. Events closer together than a shortest interrupt are played
// together by the player whatever the song says; between two ticks met on
// time they drift by what one tempo misses. The beats stay the file's
// beats (a beat is still `division` ticks), so the library's beat counter
// and its seek by beats mean what they meant. `k` is chosen so that one
// tempo fits the song's main tempo best, which keeps the tempo events few.
//
// Memory: a list of the song's distinct ticks and their times (16 bytes
// each) while it is written; the song grows by at most two tempo events (14
// bytes) for each tick met on time, and those are a shortest interrupt apart.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "chip/opl.h"
#include "midi/library_song.h"
#include "midi/smf_bytes.h"

namespace midi {

namespace {

constexpr int kMaxDivision = 0x7FFF;  // bit 15 would mean SMPTE timing
constexpr uint32_t kMaxMs = 0xFFFFFF / 1000;
constexpr double kTimerTicksPerUs = static_cast<double>(chip::kPcTimerClock) / 1e6;
// The library's player arms its interrupt for the time to the next event,
// but never for less than this (timer ticks: 25 ms); the events that fall due
// meanwhile come together at its end.
constexpr double kShortestInterrupt = 29829;
// How far an event may come from its time before the tempo is set again, in
// timer ticks (a chip frame is 24).
constexpr double kTolerance = 12;
// How much sooner than the file's clock says an event may come at the
// library's, in timer ticks, when the ticks that come on time are foretold
// (1 ms).
constexpr double kMargin = 1193;

// One event of a clean track (as read_song writes them: every event with its
// status byte), its bytes after the delta time.
struct Event {
  uint64_t tick = 0;
  size_t begin = 0, end = 0;
  bool tempo = false;
  uint32_t tempo_us = 0;
  bool last = false;  // the end-of-track event
};

class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& track) : t_(track) { next(); }
  bool done() const { return done_; }
  const Event& event() const { return ev_; }

  void next() {
    if (ev_.last || p_ >= t_.size()) {
      done_ = true;
      return;
    }
    uint32_t delta = 0;
    if (!vlq(&delta) || p_ >= t_.size()) {
      done_ = true;
      return;
    }
    ev_ = Event();
    tick_ += delta;
    ev_.tick = tick_;
    ev_.begin = p_;
    const uint8_t st = t_[p_++];
    if (st == kMeta || st == kSysEx || st == kSysExContinued) {
      const uint8_t type = st == kMeta && p_ < t_.size() ? t_[p_++] : 0;
      uint32_t len = 0;
      if (!vlq(&len) || len > t_.size() - p_) {
        done_ = true;
        return;
      }
      if (st == kMeta && type == kMetaTempo && len == 3) {
        ev_.tempo = true;
        ev_.tempo_us = uint32_t{t_[p_]} << 16 | uint32_t{t_[p_ + 1]} << 8 | t_[p_ + 2];
      }
      ev_.last = st == kMeta && type == kMetaEndOfTrack;
      p_ += len;
    } else {
      const int kind = st & 0xF0;
      p_ = std::min(t_.size(), p_ + ((kind == kProgramChange || kind == kChannelPressure) ? 1 : 2));
    }
    ev_.end = p_;
  }

 private:
  bool vlq(uint32_t* v) {
    *v = 0;
    for (int i = 0; i < 4 && p_ < t_.size(); i++) {
      const uint8_t b = t_[p_++];
      *v = (*v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  const std::vector<uint8_t>& t_;
  size_t p_ = 0;
  uint64_t tick_ = 0;
  Event ev_;
  bool done_ = false;
};

// Writes events at absolute ticks: each delta time from the one before, a
// gap longer than one delta can say bridged with empty text events.
class TrackWriter {
 public:
  explicit TrackWriter(std::vector<uint8_t>& out) : out_(out) {}
  void delta_to(uint64_t tick) {
    put_delta(out_, tick_, tick);
    tick_ = tick;
  }
  void tempo(uint64_t tick, uint32_t ms) {
    const uint32_t us = ms * 1000;
    delta_to(tick);
    out_.insert(out_.end(), {kMeta, kMetaTempo, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t tick_ = 0;
};

// A tempo the library keeps: whole milliseconds a beat and the timer ticks
// that make a tick of `division`.
struct Pace {
  uint32_t ms = 0;
  uint64_t ticks = 0;
};

Pace pace_of(uint32_t ms, int division) { return {ms, library_tick_timer_ticks(ms * 1000, division)}; }

// The slowest tempo the library keeps whose ticks are `ticks` timer ticks or
// more, at `division` (none: ms 0).
Pace pace_at_least(uint64_t ticks, int division) {
  const uint64_t ms = std::max<uint64_t>(
      1, (ticks * static_cast<uint64_t>(division) + kLibraryTimerTicksPerMs - 1) / kLibraryTimerTicksPerMs);
  return ms > kMaxMs ? Pace{} : pace_of(static_cast<uint32_t>(ms), division);
}

// Of the tempos the library keeps at `division`, the one whose timer ticks a
// tick, times `ticks`, come nearest `want` timer ticks.
Pace nearest_pace(double want, uint64_t ticks, int division) {
  const double per_tick = std::max(1.0, want / static_cast<double>(ticks));
  Pace best;
  double best_error = 0;
  for (int step = -1; step <= 2; step++) {
    const double at_least = std::floor(per_tick) + step;
    if (at_least < 1) continue;
    const Pace p = pace_at_least(static_cast<uint64_t>(at_least), division);
    if (p.ms == 0) continue;
    const double error = std::abs(static_cast<double>(p.ticks * ticks) - want);
    if (best.ms == 0 || error < best_error) best = p, best_error = error;
  }
  if (best.ms == 0) best = pace_of(kMaxMs, division);  // slower than any: the slowest
  return best;
}

// The file's tempo map: where each tempo starts, in ticks and in timer ticks.
struct TempoMap {
  struct Change {
    uint64_t tick;
    uint32_t tempo;
    double at = 0;  // timer ticks
  };
  std::vector<Change> changes;  // from tick 0, in order
  int division = 1;

  TempoMap(std::vector<Change> file, int div) : division(div) {
    std::stable_sort(file.begin(), file.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
    changes.push_back({0, kDefaultTempo, 0});
    for (const Change& c : file) {
      if (c.tick == changes.back().tick) {
        changes.back().tempo = c.tempo;
        continue;
      }
      const Change& b = changes.back();
      changes.push_back({c.tick, c.tempo, b.at + static_cast<double>(c.tick - b.tick) * per_tick(b.tempo)});
    }
  }
  double per_tick(uint32_t tempo) const { return tempo * kTimerTicksPerUs / division; }

  // The time of `tick` in timer ticks; ticks asked for in order.
  double at(uint64_t tick) {
    while (next_ < changes.size() && changes[next_].tick <= tick) next_++;
    const Change& c = changes[next_ - 1];
    return c.at + static_cast<double>(tick - c.tick) * per_tick(c.tempo);
  }

  // The tempo the song spends the most time in up to `end`, and the fastest
  // it plays at.
  void main_and_fastest(uint64_t end, uint32_t* main, uint32_t* fastest) const {
    *main = *fastest = changes.front().tempo;
    std::vector<std::pair<uint32_t, double>> time;  // (tempo, microseconds spent in it)
    for (size_t i = 0; i < changes.size(); i++) {
      const uint64_t to = i + 1 < changes.size() ? std::min(changes[i + 1].tick, end) : end;
      if (to <= changes[i].tick) continue;
      const uint32_t tempo = changes[i].tempo;
      const double spent = static_cast<double>(to - changes[i].tick) * tempo;
      auto it = std::find_if(time.begin(), time.end(), [&](const auto& t) { return t.first == tempo; });
      if (it == time.end()) {
        *fastest = time.empty() ? tempo : std::min(*fastest, tempo);
        time.push_back({tempo, spent});
      } else {
        it->second += spent;
      }
    }
    double most = -1;
    for (const auto& [tempo, spent] : time)
      if (spent > most) *main = tempo, most = spent;
  }

 private:
  size_t next_ = 1;
};

// How many of the library's ticks make a tick of the file: the one for which
// one tempo the library keeps comes nearest the main tempo, while one timer
// tick a tick still fits the fastest (and the division stays below SMPTE's
// bit, and the song's `end` in the library's ticks times their timer ticks
// well inside 64 bits).
int ticks_a_tick(int division, uint32_t main, uint32_t fastest, uint64_t end) {
  const double main_tick = main * kTimerTicksPerUs / division;
  const double fastest_tick = fastest * kTimerTicksPerUs / division;
  constexpr uint64_t kMostTicks = uint64_t{1} << 38;  // times the slowest tick's 2^25 timer ticks: 2^63
  const uint64_t fit = std::max<uint64_t>(1, kMostTicks / std::max<uint64_t>(end, 1));
  const int most = std::max(1, std::min({kMaxDivision / division, static_cast<int>(fastest_tick),
                                         static_cast<int>(std::min<uint64_t>(fit, kMaxDivision))}));
  int best = 1;
  double best_error = -1;
  for (int k = 1; k <= most; k++) {
    const Pace p = nearest_pace(main_tick, static_cast<uint64_t>(k), division * k);
    const double error = std::abs(static_cast<double>(p.ticks) * k - main_tick);
    if (best_error < 0 || error < best_error - 1e-9) best = k, best_error = error;
  }
  return best;
}

}  // namespace

Song song_for_library(const Song& song, const std::function<bool()>& stop) {
  // Asked every 65536 events, in each pass over them.
  uint32_t events = 0;
  const auto stopped = [&] { return stop && ++events % (1u << 16) == 0 && stop(); };
  Song out;
  out.summary.format = song.summary.format;
  out.summary.tracks = song.summary.tracks;
  if (song.tracks.empty() || song.division <= 0) return song;

  // The file's tempo map and the song's end, from the clean tracks.
  std::vector<TempoMap::Change> tempos;
  uint64_t end = 0;
  for (const auto& track : song.tracks) {
    for (Cursor c(track); !c.done(); c.next()) {
      if (stopped()) return Song();
      if (c.event().tempo) tempos.push_back({c.event().tick, c.event().tempo_us});
      end = std::max(end, c.event().tick);
    }
  }
  TempoMap map(std::move(tempos), song.division);
  uint32_t main = kDefaultTempo, fastest = kDefaultTempo;
  map.main_and_fastest(end, &main, &fastest);
  const int k = ticks_a_tick(song.division, main, fastest, end);
  const int division = song.division * k;
  out.division = division;

  // The ticks where events are (the file's tempo events left out), from 0.
  std::vector<uint64_t> ticks{0};
  {
    std::vector<Cursor> cursors;
    for (const auto& track : song.tracks) cursors.emplace_back(track);
    auto skip_tempos = [](Cursor& c) {
      while (!c.done() && c.event().tempo) c.next();
    };
    for (Cursor& c : cursors) skip_tempos(c);
    for (;;) {
      uint64_t tick = UINT64_MAX;
      for (const Cursor& c : cursors)
        if (!c.done()) tick = std::min(tick, c.event().tick);
      if (tick == UINT64_MAX) break;
      for (Cursor& c : cursors) {
        while (!c.done() && c.event().tick == tick) {
          if (stopped()) return Song();
          c.next();
          skip_tempos(c);
        }
      }
      if (tick != ticks.back()) ticks.push_back(tick);
    }
  }
  std::vector<double> due(ticks.size());  // each one's time in timer ticks
  for (size_t i = 0; i < ticks.size(); i++) due[i] = std::round(map.at(ticks[i]));

  // The library's tempos (library tick, whole ms). The player comes to an
  // event on time when its interrupt was armed for exactly the time to it:
  // when the event is at least a shortest interrupt after the interrupt
  // before; events closer than that are played together at the end of a
  // shortest interrupt. A tempo is set only at a tick it comes to on time (a
  // tempo met late loses the time it was late by at the new tempo). From
  // each such tick to the next, one tempo, the nearest; and when the gap
  // before the next is long enough, a second tempo in it, at a tick of its
  // own that comes on time and leaves the next on time, to make up what the
  // first left over.
  const auto lib = [k](uint64_t tick) { return tick * static_cast<uint64_t>(k); };
  const size_t last = ticks.size() - 1;
  std::vector<std::pair<uint64_t, uint32_t>> paces;
  Pace pace =
      nearest_pace(map.per_tick(map.changes.front().tempo) * song.division, static_cast<uint64_t>(division), division);
  paces.push_back({0, pace.ms});
  auto set_pace = [&](uint64_t at, Pace p) {
    if (p.ms == pace.ms) return;
    pace = p;
    if (paces.back().first == at)
      paces.back().second = p.ms;
    else
      paces.push_back({at, p.ms});
  };
  // The next tick after ticks[i] that comes on time by the file's clock,
  // with a margin for the little the library's may differ by.
  const auto next_on_time = [&](size_t i) {
    double interrupt = due[i];
    for (size_t m = i + 1; m < last; m++) {
      if (due[m] >= interrupt + kShortestInterrupt + kMargin) return m;
      if (due[m] > interrupt) interrupt = std::max(due[m], interrupt + kShortestInterrupt);
    }
    return last;
  };
  // The last interrupt before ticks[j] when ticks[i] comes on time at
  // `start` and each tick after it takes `per_tick` timer ticks.
  const auto interrupt_before = [&](size_t i, size_t j, double start, uint64_t per_tick) {
    double interrupt = start;
    for (size_t m = i + 1; m < j; m++) {
      const double at = start + static_cast<double>(lib(ticks[m] - ticks[i]) * per_tick);
      if (at > interrupt) interrupt = std::max(at, interrupt + kShortestInterrupt);
    }
    return interrupt;
  };

  double now = 0;  // the library's time at ticks[i], which comes on time
  for (size_t i = 0; i < last;) {
    const size_t j = next_on_time(i);
    const uint64_t span = lib(ticks[j] - ticks[i]);
    const double want = due[j] - now;
    // The plan: `a` from ticks[i], and, if `part`, `b` for the last `part` ticks.
    struct Plan {
      Pace a, b;
      uint64_t part = 0;
      double before = 0;  // the last interrupt before ticks[j]
    } best;
    double best_score = -1;
    const auto consider = [&](const Plan& plan, double error) {
      const double end =
          now + static_cast<double>(span * plan.a.ticks) +
          static_cast<double>(plan.part) * (static_cast<double>(plan.b.ticks) - static_cast<double>(plan.a.ticks));
      const bool on_time = end >= plan.before + kShortestInterrupt;
      // The next tick on time before all; then nearest, a tempo event
      // weighing half kTolerance (so that two of them are written when they
      // bring the tick from farther than kTolerance to its time).
      const double events = (plan.a.ms != pace.ms ? 1 : 0) + (plan.part > 0 ? 1 : 0);
      const double score = (on_time ? 0 : 1e18) + error + events * kTolerance / 2;
      if (best_score < 0 || score < best_score) best = plan, best_score = score;
    };
    const double per_tick = std::max(1.0, want / static_cast<double>(span));
    std::vector<Pace> near{pace};
    for (int step = -2; step <= 2; step++) {
      const double at_least = std::floor(per_tick) + step;
      if (at_least < 1) continue;
      const Pace p = pace_at_least(static_cast<uint64_t>(at_least), division);
      if (p.ms != 0 && std::none_of(near.begin(), near.end(), [&](const Pace& q) { return q.ms == p.ms; }))
        near.push_back(p);
    }
    for (const Pace& a : near) {
      const double before = interrupt_before(i, j, now, a.ticks);
      const double left = want - static_cast<double>(span * a.ticks);
      consider({a, a, 0, before}, std::abs(left));
      if (std::abs(left) <= kTolerance) continue;
      // A second tempo a little faster or slower for the gap's last part:
      // the nearest that makes up `left` in a part that fits.
      for (uint32_t step = 1; step <= 64; step++) {
        const int64_t ms = static_cast<int64_t>(a.ms) + (left > 0 ? step : -static_cast<int64_t>(step));
        if (ms < 1 || ms > kMaxMs) break;
        const Pace b = pace_of(static_cast<uint32_t>(ms), division);
        const double diff = static_cast<double>(b.ticks) - static_cast<double>(a.ticks);
        if (b.ticks == 0 || diff == 0) continue;
        const uint64_t part = static_cast<uint64_t>(std::llround(left / diff));
        const double length = static_cast<double>(part * b.ticks);
        const double split = now + static_cast<double>(span * a.ticks) + static_cast<double>(part) * diff - length;
        if (part == 0 || part >= lib(ticks[j] - ticks[j - 1]) || length < kShortestInterrupt + kTolerance ||
            split < before + kShortestInterrupt + kTolerance)
          continue;
        consider({a, b, part, before}, std::abs(left - static_cast<double>(part) * diff));
        break;
      }
    }
    set_pace(lib(ticks[i]), best.a);
    double end = now + static_cast<double>(span * best.a.ticks);
    if (best.part > 0) {
      set_pace(lib(ticks[j]) - best.part, best.b);
      end += static_cast<double>(best.part) * (static_cast<double>(best.b.ticks) - static_cast<double>(best.a.ticks));
    }
    if (end >= best.before + kShortestInterrupt || j == last) {
      now = end;
      i = j;
      continue;
    }
    // ticks[j] comes late after all: on at this tempo to the next tick that
    // comes on time.
    double interrupt = end <= best.before ? best.before : best.before + kShortestInterrupt;
    size_t m = j;
    double at = end;
    while (m < last) {
      m++;
      at = end + static_cast<double>(lib(ticks[m] - ticks[j]) * pace.ticks);
      if (at >= interrupt + kShortestInterrupt) break;
      if (at > interrupt) interrupt += kShortestInterrupt;
    }
    now = at;
    i = m;
  }

  // The tracks: every tick made k ticks, the file's tempo events left out,
  // the library's tempos in the first track (whose end moves to the last of
  // them, if it came before).
  for (size_t i = 0; i < song.tracks.size(); i++) {
    const std::vector<uint8_t>& in = song.tracks[i];
    out.tracks.emplace_back();
    std::vector<uint8_t>& bytes = out.tracks.back();
    bytes.reserve(in.size() + (i == 0 ? paces.size() * 8 : 0));
    TrackWriter w(bytes);
    size_t next_pace = 0;
    for (Cursor c(in); !c.done(); c.next()) {
      if (stopped()) return Song();
      const Event& e = c.event();
      uint64_t tick = e.tick * static_cast<uint64_t>(k);
      if (i == 0) {
        for (; next_pace < paces.size() && (paces[next_pace].first <= tick || e.last); next_pace++)
          w.tempo(paces[next_pace].first, paces[next_pace].second);
        if (e.last && !paces.empty()) tick = std::max(tick, paces.back().first);
      }
      if (e.tempo) continue;
      w.delta_to(tick);
      bytes.insert(bytes.end(), in.begin() + static_cast<long>(e.begin), in.begin() + static_cast<long>(e.end));
    }
  }
  return out;
}

}  // namespace midi
