// The visualiser: what the 320x200 window shows while a module plays.
//
//   rows   0- 53   frequency area: channel i in rows 6i..6i+5, a red bar from
//                  column 0 (a peak indicator that restarts whenever the
//                  channel's frequency changes and then shrinks one column a
//                  frame) and a 6x6 marker at column freq / 3
//   rows   0-  7   the tick-rate label at the right edge: "50Hz" or "18.5Hz"
//   rows  70-123   volume area: channel i in rows 70+6i..75+6i, a grey bar
//                  that glides one column a frame toward the channel's volume
//   rows 181-188   "Speed: %d"
//   rows 190-197   "Line: %d", "Pattern: %d", "Order: %d"
//
// Palette (create_palette), components 0-63:
//   0- 63  grey ramp, n n n        (volume bars, text 60, background 0)
//  64-126  red ramp, n-64 0 0      (frequency bars and markers)
// 127-255  left as they were
//
// The visualiser only reads the channel state and the module's position; it
// never writes either. Bar speeds are counted in frames (70 a second).
#pragma once

#include <allegro.h>
#include <cstdint>

#include "module/dorivu.h"
#include "player/dorivu_player.h"
#include "screen/bar_frame.h"

// The state of one bar.
struct Bars {
  int32_t last_freq;  // frequency bar: the channel frequency when the bar last restarted
  int32_t x;          // bar length in pixels (frequency) or displayed level (volume)
};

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
  const app::BarFrame& step(const ADLChannels* channels);
  const Bars& freq_bar(int channel) const { return bars_[channel]; }
  const Bars& vol_bar(int channel) const { return vol_bars_[channel]; }

 private:
  Bars bars_[DORIVU_CHANNELS];      // frequency bars
  Bars vol_bars_[DORIVU_CHANNELS];  // volume bars (only x is used)
  app::BarFrame frame_;
};

// Colours and places.
constexpr int VIS_TEXT_COLOUR = 60;
constexpr int VIS_BACKGROUND = 0;
constexpr int VIS_RED_FIRST = 64;  // first entry of the red ramp
constexpr int VIS_RED_LAST = 126;  // last entry of the red ramp
constexpr int VIS_BAND_HEIGHT = 6;
constexpr int VIS_FREQ_TOP = 0;
constexpr int VIS_VOL_TOP = 70;
constexpr int VIS_VOL_START = 64;  // every volume bar's level after reset_bars

// Reads the current palette, sets the grey and red ramps, sets it back.
void create_palette(void);
// The same ramps written into a palette, without touching the screen.
void make_visualiser_palette(PALETTE pal);

// One frame into buffer (already cleared to colour 0): volume bars, frequency
// markers, frequency bars, status texts, in that order. frame: the bars of
// this frame (ChannelBars::step); music: the module whose position is shown;
// screen_w: the width by which the tick-rate label is placed (the picture's
// width, 320).
void draw_frame(BITMAP* buffer, const app::BarFrame& frame, const DORIVU* music, int screen_w);
