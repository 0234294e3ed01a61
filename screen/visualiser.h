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
// The bars come from the session (playback/channel_bars.h), already moved
// for this frame, and the position from the session too: the picture only
// draws them. Bar speeds are counted in frames (70 a second).
//
// A MIDI song's picture (draw_midi_frame), with the same palette and bars:
//   frequency area from row 0: voice i in a band of 6 rows (9 voices) or 4
//                  rows (18 voices), its pitch marker and decaying bar
//   volume area below it: a grey bar per voice
//   right edge of row 0: the card ("OPL2", "OPL2 x2", "OPL3")
//   rows 172-197   "Voices: N", "Time: m:ss / m:ss", "Beat: N"
#pragma once

#include <allegro.h>

#include "playback/bar_frame.h"
#include "playback/session.h"

// Reads the current palette, sets the grey and red ramps, sets it back.
void create_palette(void);

namespace window {

// Colours and places.
constexpr int kTextColour = 60;
constexpr int kBackground = 0;
constexpr int kRedFirst = 64;  // first entry of the red ramp
constexpr int kRedLast = 126;  // last entry of the red ramp
constexpr int kBandHeight = 6;
constexpr int kFreqTop = 0;
constexpr int kVolTop = 70;

// The same ramps written into a palette, without touching the screen.
void make_visualiser_palette(PALETTE pal);

// One frame into buffer (already cleared to colour 0): volume bars, frequency
// markers, frequency bars, status texts, in that order. frame: the bars of
// this frame (the session's next_frame); pos: the module's position shown;
// screen_w: the width by which the tick-rate label is placed (the picture's
// width, 320).
void draw_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos, int screen_w);
// The top row of the volume area for `bars` bars: 70, or with more than nine
// (a MIDI song's 18 voices, in bands of 4 rows) right below the frequency
// area.
int volume_area_top(int bars);
// Volume bars are never wider than this (a level of 64 reaches column 64).
constexpr int kVolMaxWidth = 65;

// The MIDI song's picture of `frame` (one frequency and one volume bar per FM
// voice) and its position into buffer (already cleared).
void draw_midi_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos,
                     int screen_w);

}  // namespace window
