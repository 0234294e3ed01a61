// The module's bars: the nine channels' volume and frequency bars from one
// display frame to the next, read from the player's channel state.
//
// The bars only read the channel state; they never write it. Bar speeds are
// counted in frames: the bars move one step each time a frame is made.
#pragma once

#include <cstdint>

#include "playback/bar_frame.h"
#include "player/dorivu_player.h"

// The state of one bar.
struct Bars {
  int32_t last_freq;  // frequency bar: the channel frequency when the bar last restarted
  int32_t x;          // bar length in pixels (frequency) or displayed level (volume)
};

namespace playback {

// Every volume bar's level after a reset.
constexpr int kVolumeBarStart = 64;

// The nine channels' bars from one frame to the next: frequency bars and
// volume bars (of which only x is used).
class ChannelBars {
 public:
  ChannelBars() { reset(); }
  // Frequency bars empty, volume bars at 64.
  void reset();
  // One frame: reads each channel's volume and frequency once, returns what
  // the frame shows (a changed frequency restarts its bar at the marker),
  // then moves the bars one step: each volume bar one column toward the
  // volume, each frequency bar one column shorter.
  const BarFrame& step(const ADLChannels* channels);
  const Bars& freq_bar(int channel) const { return bars_[channel]; }
  const Bars& vol_bar(int channel) const { return vol_bars_[channel]; }

 private:
  Bars bars_[module::kChannels];      // frequency bars
  Bars vol_bars_[module::kChannels];  // volume bars (only x is used)
  BarFrame frame_;
};

}  // namespace playback
