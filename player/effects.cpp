// Effects: the pending effect of each channel, carried out once per line
// after the line's notes have started.
#include <allegro.h>

#include <algorithm>

#include "player/dorivu_player.h"

RADEffect_List rad_effects[module::kChannels];

namespace {

constexpr uint8_t NO_EFFECT = 255;

enum : uint8_t {
  SLIDE_UP = 1,
  SLIDE_DOWN = 2,
  KEY_ON_3 = 3,  // re-sends the key-on only
  KEY_ON_4 = 4,  // re-sends the key-on only
  VOLUME_SLIDE_KEY_ON = 5,
  VOLUME_SLIDE = 10,
  SET_VOLUME = 12,
};

// A pitch slide stays inside the octave: it never carries into the next block.
constexpr int32_t FREQ_MIN = opl::kNoteFnum[1];
constexpr int32_t FREQ_MAX = opl::kNoteFnum[12];
constexpr int32_t VOL_MAX = 64;
constexpr int32_t BLOCK_MAX = 7;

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
    dorivu_share(adl_channels[i].vol, VOL_MAX);
    dorivu_share(adl_channels[i].freq, int32_t{0});
    rad_effects[i].command = NO_EFFECT;
    rad_effects[i].speed = 255;
  }
}

void dorivu_apply_channels(void) {
  for (int i = 0; i < module::kChannels; ++i) {
    RADEffect_List& fx = rad_effects[i];
    ADLChannels& ch = adl_channels[i];
    const uint8_t cmd = fx.command;
    if (cmd == NO_EFFECT) continue;

    // The new frequency and volume are worked out here and stored once each
    // (the display reads them meanwhile).
    int32_t freq = ch.freq;
    int32_t vol = ch.vol;
    switch (cmd) {
      case SLIDE_UP:
        freq += fx.value;
        break;
      case SLIDE_DOWN:
        freq -= fx.value;
        break;
      case VOLUME_SLIDE_KEY_ON:
      case VOLUME_SLIDE:
        vol = volume_slide(vol, fx.value);
        break;
      case SET_VOLUME:
        vol = fx.value;
        break;
      default:
        break;  // 0, 3, 4, 6-9, 11, 13-15 change nothing
    }

    dorivu_share(ch.freq, std::clamp(freq, FREQ_MIN, FREQ_MAX));
    dorivu_share(ch.vol, std::clamp(vol, int32_t{0}, VOL_MAX));
    if (ch.octave < 0) {
      ch.octave = 0;
    } else if (ch.octave > BLOCK_MAX) {
      ch.octave = BLOCK_MAX;
    }

    if (cmd == VOLUME_SLIDE_KEY_ON || cmd == VOLUME_SLIDE || (cmd == SET_VOLUME && dorivu_flags.use_volume == 1)) {
      midi_driver->set_volume(i, ch.vol);
    }
    if (cmd >= SLIDE_UP && cmd <= VOLUME_SLIDE_KEY_ON) dorivu_keyon(i, ch.freq, ch.octave);

    fx.command = NO_EFFECT;
  }
}
