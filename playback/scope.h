// The scope view's traces: each part's own sound (muted or not) as the chip
// keeps it while the view is shown (chip::Synth::keep_part_history), cut
// where it rises through zero so that a steady tone stands still.
#pragma once

#include <cstdint>
#include <vector>

#include "chip/synth.h"

namespace playback {

// A trace: kScopeSamples samples, one every chip::Synth::kPartHistoryStep
// chip frames (about 20 ms), from a rising zero crossing when there is one.
inline constexpr int kScopeSamples = 256;
// The history kept while the scope is shown: room to find a crossing.
inline constexpr int kScopeHistory = 1024;

struct ScopeTrace {
  int part = 0;  // chip part (chip/synth.h)
  bool muted = false;
  std::vector<int16_t> samples;
};

// Starts or stops keeping the parts' history on the machine's card (which
// costs chip time only while it is kept).
void keep_scope_history(bool on);
// The traces of the first `channels` channel parts, and of the drums that
// have been struck since the music began; `muted` marks them.
std::vector<ScopeTrace> scope_traces(int channels, chip::PartMask muted);
// Where a trace of `length` samples starts in `history`: at the last rising
// zero crossing that leaves room for it, else as late as it can.
size_t trigger_point(const int16_t* history, size_t size, size_t length);

}  // namespace playback
