// What of a frame reaches the window: the rectangles of the picture that
// changed since the frame shown before, and the picture enlarged for a
// window `scale` times its size.
#pragma once

#include <vector>

struct BITMAP;  // the game library's bitmap

namespace window {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Rectangles that together cover every pixel where the picture `rows` (h
// rows of w bytes) differs from `shown` (the picture shown before, row after
// row; null: nothing shown yet, the whole picture). A row's changes make one
// span from its first changed pixel to its last, and the spans of
// neighbouring rows share one rectangle when that copies fewer pixels than
// a rectangle more would cost. In the order of their rows.
std::vector<Rect> changed_rects(const unsigned char* const* rows, const unsigned char* shown, int w, int h);
// The same into *rects (emptied first), whose room is kept from frame to frame.
void changed_rects(const unsigned char* const* rows, const unsigned char* shown, int w, int h,
                   std::vector<Rect>* rects);

// The rectangle r of the 8-bit `from` into the 8-bit `to`, `scale` times
// larger at r's place times `scale`: each pixel a square of scale x scale
// pixels, as stretch_blit gives for the whole picture.
void enlarge(const BITMAP* from, BITMAP* to, int scale, const Rect& r);

}  // namespace window
