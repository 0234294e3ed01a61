// The window's scope view (320x200, the visualiser's palette): one small
// oscilloscope per part in a grid over rows 0-169 (3x3 for nine channels,
// more for eighteen voices and the drums), each framed in dark grey with
// its name at the top left ("3", "bd", "3 M" when muted), a grey zero line
// and the trace in bright red (grey when muted), a full-scale swing of
// +-8192 filling its height; below them, from row 172, the position in one
// line and the time.
#pragma once

#include <allegro.h>

#include "playback/display.h"

namespace window {

void draw_scopes(BITMAP* buffer, const playback::View& view);

// The grid for `count` scopes: columns and rows.
void scope_grid(int count, int* columns, int* rows);

}  // namespace window
