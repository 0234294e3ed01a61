// What of a frame reaches the window: the rectangles of the picture that
// changed since the frame shown before, and the picture enlarged for a
// window `scale` times its size.
#pragma once

#include <cstddef>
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
// The same into *rects (emptied first), whose room is kept from frame to
// frame. With `reach`, row y is compared in its columns 0 to reach[y] - 1
// only: past those both pictures hold the same (colour 0, see Ink).
void changed_rects(const unsigned char* const* rows, const unsigned char* shown, int w, int h,
                   std::vector<Rect>* rects, const int* reach = nullptr);

// Where a frame drew in a picture of h rows of w columns: in each row, the
// columns from 0 up to the row's ink (not included), past which the frame
// put nothing. A picture cleared to colour 0 and then drawn holds colour 0
// past each row's ink, so only the columns up to the ink can differ from
// another frame drawn so, and only they need clearing for the next one.
class Ink {
 public:
  Ink() = default;
  // Every column of every row, until told otherwise.
  Ink(int w, int h) : w_(w), rows_(static_cast<size_t>(h), w) {}
  int w() const { return w_; }
  int h() const { return static_cast<int>(rows_.size()); }
  int operator[](int y) const { return rows_[static_cast<size_t>(y)]; }
  const int* rows() const { return rows_.data(); }
  // The frame drew in the rectangle at (x, y) of w x h (cut at the picture's edges).
  void mark(int x, int y, int w, int h);
  // It drew anywhere; nowhere.
  void mark_all();
  void clear();

 private:
  int w_ = 0;
  std::vector<int> rows_;
};

// The columns of `b` (8-bit) up to each row's ink to colour 0: the whole
// picture cleared, when it held nothing past its ink.
void clear_inked(BITMAP* b, const Ink& ink);

// The rectangle r of the 8-bit `from` into the 8-bit `to`, `scale` times
// larger at r's place times `scale`: each pixel a square of scale x scale
// pixels, as stretch_blit gives for the whole picture.
void enlarge(const BITMAP* from, BITMAP* to, int scale, const Rect& r);

}  // namespace window
