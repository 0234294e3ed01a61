// Effects: the pending effect of each channel, carried out once per line
// after the line's notes have started.
#include <allegro.h>

#include <algorithm>

#include "player/dorivu_player.h"

RADEffect_List rad_effects[module::kChannels];

namespace {

enum : uint8_t {
  kSlideUp = 1,
  kSlideDown = 2,
  kKeyOn3 = 3,  // re-sends the key-on only
  kKeyOn4 = 4,  // re-sends the key-on only
  kVolumeSlideKeyOn = 5,
  kVolumeSlide = 10,
  kSetVolume = 12,
};

// A pitch slide stays inside the octave: it never carries into the next block.
constexpr int32_t kFreqMin = chip::kNoteFnum[1];
constexpr int32_t kFreqMax = chip::kNoteFnum[12];
constexpr int32_t kVolMax = 64;
constexpr int32_t kBlockMax = 7;

// 1-49 slide down by the value, 51-99 up by value - 50; 0, 50 and 100 up: no change.
int32_t volume_slide(int32_t vol, int value) {
  if (value >= 1 && value <= 49) return vol - value;
  if (value >= 51 && value <= 99) return vol + value - 50;
  return vol;
}

}  // namespace

void dorivu_reset_channels(void) {
  for (int i = 0; i < module::kChannels; ++i) {
    adl_channels[i].note = 0;
    player::share(adl_channels[i].vol, kVolMax);
    player::share(adl_channels[i].freq, int32_t{0});
    rad_effects[i].command = player::kNoEffect;
    rad_effects[i].speed = 255;
  }
}

void dorivu_apply_channels(void) {
  for (int i = 0; i < module::kChannels; ++i) {
    RADEffect_List& fx = rad_effects[i];
    ADLChannels& ch = adl_channels[i];
    const uint8_t cmd = fx.command;
    if (cmd == player::kNoEffect) continue;

    // The new frequency and volume are worked out here and stored once each
    // (the display reads them meanwhile).
    int32_t freq = ch.freq;
    int32_t vol = ch.vol;
    switch (cmd) {
      case kSlideUp:
        freq += fx.value;
        break;
      case kSlideDown:
        freq -= fx.value;
        break;
      case kVolumeSlideKeyOn:
      case kVolumeSlide:
        vol = volume_slide(vol, fx.value);
        break;
      case kSetVolume:
        vol = fx.value;
        break;
      default:
        break;  // 0, 3, 4, 6-9, 11, 13-15 change nothing
    }

    player::share(ch.freq, std::clamp(freq, kFreqMin, kFreqMax));
    player::share(ch.vol, std::clamp(vol, int32_t{0}, kVolMax));
    if (ch.octave < 0) {
      ch.octave = 0;
    } else if (ch.octave > kBlockMax) {
      ch.octave = kBlockMax;
    }

    if (cmd == kVolumeSlideKeyOn || cmd == kVolumeSlide || (cmd == kSetVolume && dorivu_flags.use_volume == 1)) {
      midi_driver->set_volume(i, ch.vol);
    }
    if (cmd >= kSlideUp && cmd <= kVolumeSlideKeyOn) dorivu_keyon(i, ch.freq, ch.octave);

    fx.command = player::kNoEffect;
  }
}
