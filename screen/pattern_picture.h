// The window's pattern view (320x200, the visualiser's palette), in a font
// of its own: 3x5-pixel glyphs in 4x6 cells, 80 columns by 33 rows, so that
// nine channels of a RAD pattern fit the picture ("C-41A05": note and
// octave, instrument, effect and parameter; playback/pattern.h):
//   row 0      "VOZIVEZIVU  demo.rad", the tick rate at the right
//   row 1      the order list, the playing order in brackets
//   rows 3-29  the pattern's lines around the playing one, which is drawn
//              bright on a grey band; a MIDI song's channels instead
//   row 31     the position; row 32 the time, "Paused" and what a key did
#pragma once

#include <allegro.h>

#include <string>

#include "playback/display.h"

namespace window {

void draw_pattern(BITMAP* buffer, const playback::View& view);

// The small font: `text` from (x, y) in `colour` (letters in capitals).
void small_text(BITMAP* buffer, int x, int y, const std::string& text, int colour);
inline constexpr int kSmallCellW = 4, kSmallCellH = 6;

}  // namespace window
