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

#include <memory>
#include <string>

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
constexpr int kMarkerSize = 6;  // the marker: six squares nested at the top-left corner

// The same ramps written into a palette, without touching the screen.
void make_visualiser_palette(PALETTE pal);

// The pieces the bars' pictures are made of, drawn once with the library's
// line, rectfill and text calls into bitmaps of their own and copied into
// each frame with blit, a copy a row, where drawing them sets each column of
// a bar through the library, six pixels a call: a volume bar's columns (for
// a module and a song), a frequency bar's red ramp, a marker, and each text
// of the picture as it was last drawn (drawn again when what it says
// changes). A frame made of them is the frame drawn with the calls, pixel
// for pixel: what is copied is what the calls would draw there (the blit
// cut at the picture's edges as the drawing is), and in the same order.
class Ink;  // picture_copy.h

class FramePieces {
 public:
  // Null when the library has no memory for the pieces' bitmaps.
  static std::unique_ptr<FramePieces> make(int screen_w);
  ~FramePieces();
  FramePieces(const FramePieces&) = delete;
  FramePieces& operator=(const FramePieces&) = delete;

  // The texts a picture shows, each in a place of its own.
  enum class Text { rate, line, pattern, order, speed, card, voices, time, format, tag };
  static constexpr int kTexts = static_cast<int>(Text::tag) + 1;
  // Columns 0 to `level` of a volume bar in the rows y to y + band - 1:
  // column x in colour x, or with `capped` (a song's) the grey ramp's last
  // colour from 63 on.
  void volume_bar(BITMAP* to, int y, int band, int level, bool capped) const;
  // A marker of size x size pixels at (x, y): the six nested squares' top
  // left corner.
  void marker(BITMAP* to, int x, int y, int size) const;
  // A frequency bar of `length` columns from column 0: the red ramp.
  void frequency_bar(BITMAP* to, int y, int band, int length) const;
  // `s` at (x, y) in the text colour, opaque on colour 0, as the text `which`.
  void text(BITMAP* to, Text which, int x, int y, const char* s);
  // `format` with `value` (printf's), formatted only when one of them changed.
  void text(BITMAP* to, Text which, int x, int y, const char* format, int value);
  // Each piece put into a frame from now on marks where it went in *ink
  // (null: nowhere).
  void mark_into(Ink* ink) { ink_ = ink; }

  // The same drawn with the library's calls (the pieces are drawn so).
  static void draw_volume_bar(BITMAP* to, int y, int band, int level, bool capped);
  static void draw_marker(BITMAP* to, int x, int y, int size);
  static void draw_frequency_bar(BITMAP* to, int y, int band, int length);
  static void draw_text(BITMAP* to, int x, int y, const char* s);

 private:
  FramePieces() = default;
  struct Said {
    std::string s;  // what the piece says; its pixels are those of `s`
    int w = -1;     // its width in pixels; -1: not drawn yet
    // The format and value `s` was made of (null: none).
    const char* format = nullptr;
    int value = 0;
  };
  BITMAP* volume_ = nullptr;         // a band of kBandHeight rows, the picture's width
  BITMAP* capped_volume_ = nullptr;  // the same, a song's
  BITMAP* ramp_ = nullptr;           // the frequency bar
  BITMAP* marker_ = nullptr;         // kMarkerSize square
  BITMAP* texts_ = nullptr;          // one row of the font's height a text
  Said said_[kTexts];
  Ink* ink_ = nullptr;
};

// One frame into buffer (already cleared to colour 0): volume bars, frequency
// markers, frequency bars, status texts, in that order. frame: the bars of
// this frame (the session's next_frame); pos: the module's position shown;
// screen_w: the width by which the tick-rate label is placed (the picture's
// width, 320). With `pieces` the frame is made of them (the same pixels),
// else drawn with the library's calls.
void draw_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos, int screen_w,
                FramePieces* pieces = nullptr);
// The top row of the volume area for `bars` bars: 70, or with more than nine
// (a MIDI song's 18 voices, in bands of 4 rows) right below the frequency
// area.
int volume_area_top(int bars);
// Volume bars are never wider than this (a level of 64 reaches column 64).
constexpr int kVolMaxWidth = 65;

// The MIDI song's picture of `frame` (one frequency and one volume bar per FM
// voice) and its position into buffer (already cleared).
void draw_midi_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos,
                     int screen_w, FramePieces* pieces = nullptr);

}  // namespace window
