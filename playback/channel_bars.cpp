// The module's bars; see channel_bars.h.
#include "playback/channel_bars.h"

#include <atomic>

namespace playback {

void ChannelBars::reset() {
  for (int i = 0; i < module::kChannels; ++i) {
    bars_[i].last_freq = 0;
    bars_[i].x = 0;
    vol_bars_[i].last_freq = 0;
    vol_bars_[i].x = kVolumeBarStart;
  }
}

const BarFrame& ChannelBars::step(const ADLChannels* channels) {
  frame_.count = module::kChannels;
  for (int i = 0; i < module::kChannels; ++i) {
    BarFrame::Bar& shown = frame_.bar[i];
    // The channel state is written by the playback callback on another
    // thread, without a lock: each field is read once, as one whole word.
    // Volume: shown where it is, then one step toward the volume.
    shown.level = vol_bars_[i].x;
    const int32_t vol = player::shared(channels[i].vol);
    if (vol > vol_bars_[i].x)
      ++vol_bars_[i].x;
    else if (vol < vol_bars_[i].x)
      --vol_bars_[i].x;
    // Frequency: a changed frequency restarts the bar at the marker; shown,
    // then one column shorter.
    const int32_t freq = player::shared(channels[i].freq);
    shown.marker = freq / 3;
    if (freq != bars_[i].last_freq) {
      bars_[i].last_freq = freq;
      bars_[i].x = shown.marker;
    }
    shown.freq = bars_[i].x;
    if (bars_[i].x > 0) --bars_[i].x;
  }
  return frame_;
}

}  // namespace playback
