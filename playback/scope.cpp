// The scope view's traces; see scope.h.
#include "playback/scope.h"

#include "platform/machine.h"
#include "playback/parts.h"

namespace playback {

namespace {
// A crossing must come up from below this: the chip's floor (0 and -1 of
// silent operators) does not trigger.
constexpr int kTriggerBelow = -16;
}  // namespace

void keep_scope_history(bool on) {
  platform::Machine& m = platform::machine();
  platform::Machine::Lock lock(m);
  const size_t want = on ? kScopeHistory : 0;
  if (m.card().part_history_length() != want) m.card().keep_part_history(want);
}

size_t trigger_point(const int16_t* history, size_t size, size_t length) {
  if (size <= length) return 0;
  const size_t latest = size - length;
  for (size_t i = latest; i > 0; --i) {
    if (history[i] < 0) continue;
    // Rising through zero: the samples before it dip below the floor.
    for (size_t j = i; j-- > 0 && j + 8 >= i;) {
      if (history[j] <= kTriggerBelow) return i;
      if (history[j] >= 0) break;
    }
  }
  return latest;
}

std::vector<ScopeTrace> scope_traces(int channels, chip::PartMask muted) {
  std::vector<int> shown;
  for (int p = 0; p < channels && p < chip::kChannelParts; ++p) shown.push_back(p);
  const chip::PartMask struck = parts().parts_keyed() & chip::kDrumParts;
  for (int p = chip::kChannelParts; p < chip::kParts; ++p)
    if (struck & chip::part_bit(p)) shown.push_back(p);

  std::vector<ScopeTrace> traces;
  // Every part's history in one copy, taken under the lock.
  static thread_local std::vector<int16_t> all(static_cast<size_t>(kScopeHistory) * chip::kParts);
  bool kept;
  {
    platform::Machine& m = platform::machine();
    platform::Machine::Lock lock(m);
    kept = m.card().part_history_length() == static_cast<size_t>(kScopeHistory);
    if (kept) m.card().part_history_frames(all.data(), kScopeHistory);
  }
  std::vector<int16_t> history(kScopeHistory);
  for (int p : shown) {
    ScopeTrace t;
    t.part = p;
    t.muted = muted & chip::part_bit(p);
    if (kept) {
      for (int i = 0; i < kScopeHistory; ++i)
        history[static_cast<size_t>(i)] = all[static_cast<size_t>(i) * chip::kParts + p];
      const size_t at = trigger_point(history.data(), history.size(), kScopeSamples);
      t.samples.assign(history.begin() + static_cast<long>(at),
                       history.begin() + static_cast<long>(at) + kScopeSamples);
    } else {
      t.samples.assign(kScopeSamples, 0);
    }
    traces.push_back(std::move(t));
  }
  return traces;
}

}  // namespace playback
