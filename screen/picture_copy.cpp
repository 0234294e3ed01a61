// The changed rectangles of a frame and their enlargement; see picture_copy.h.
#include "screen/picture_copy.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace window {

namespace {
// What one more rectangle costs, in pixels copied: the copy's set-up in the
// library and the request that takes it to the display.
constexpr long kRectCost = 512;

uint64_t word_at(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The span [*x0, *x1) from the first pixel where two rows differ to the last;
// false when they are the same. Eight pixels at a time, then the pixel.
bool changed_span(const unsigned char* now, const unsigned char* was, int w, int* x0, int* x1) {
  constexpr int kWord = sizeof(uint64_t);
  int a = 0;
  while (a + kWord <= w && word_at(now + a) == word_at(was + a)) a += kWord;
  while (a < w && now[a] == was[a]) ++a;
  if (a == w) return false;
  int b = w;
  while (b - kWord >= a && word_at(now + b - kWord) == word_at(was + b - kWord)) b -= kWord;
  while (now[b - 1] == was[b - 1]) --b;
  *x0 = a;
  *x1 = b;
  return true;
}

}  // namespace

std::vector<Rect> changed_rects(const unsigned char* const* rows, const unsigned char* shown, int w, int h) {
  std::vector<Rect> rects;
  changed_rects(rows, shown, w, h, &rects);
  return rects;
}

void changed_rects(const unsigned char* const* rows, const unsigned char* shown, int w, int h,
                   std::vector<Rect>* out, const int* reach) {
  std::vector<Rect>& rects = *out;
  rects.clear();
  Rect open;  // h == 0: none
  for (int y = 0; y < h; ++y) {
    const unsigned char* now = rows[y];
    int x0 = 0, x1 = w;  // the row's span of changes, [x0, x1)
    if (shown) {
      const int width = reach ? std::clamp(reach[y], 0, w) : w;
      if (!changed_span(now, shown + static_cast<size_t>(y) * w, width, &x0, &x1)) {
        if (open.h > 0) rects.push_back(open);
        open = Rect{};
        continue;
      }
    }
    if (open.h > 0) {
      const int left = std::min(open.x, x0), right = std::max(open.x + open.w, x1);
      const long together = static_cast<long>(right - left) * (open.h + 1);
      const long apart = static_cast<long>(open.w) * open.h + (x1 - x0) + kRectCost;
      if (together <= apart) {
        open.x = left;
        open.w = right - left;
        ++open.h;
        continue;
      }
      rects.push_back(open);
    }
    open = Rect{x0, y, x1 - x0, 1};
  }
  if (open.h > 0) rects.push_back(open);
}

void Ink::mark(int x, int y, int w, int h) {
  const int right = std::min(x + w, w_);
  if (w <= 0 || right <= 0) return;
  const int bottom = std::min(y + h, this->h());
  for (int row = std::max(y, 0); row < bottom; ++row) rows_[static_cast<size_t>(row)] = std::max(rows_[static_cast<size_t>(row)], right);
}

void Ink::mark_all() { std::fill(rows_.begin(), rows_.end(), w_); }

void Ink::clear() { std::fill(rows_.begin(), rows_.end(), 0); }

void clear_inked(BITMAP* b, const Ink& ink) {
  const int h = std::min(b->h, ink.h());
  for (int y = 0; y < h; ++y)
    if (const int w = std::min(ink[y], b->w); w > 0) std::memset(b->line[y], 0, static_cast<size_t>(w));
}

void enlarge(const BITMAP* from, BITMAP* to, int scale, const Rect& r) {
  const size_t width = static_cast<size_t>(r.w) * scale;
  for (int y = r.y; y < r.y + r.h; ++y) {
    const unsigned char* src = from->line[y] + r.x;
    unsigned char* first = to->line[y * scale] + r.x * scale;
    unsigned char* dst = first;
    if (scale == 2) {
      // The usual scale, in a loop the compiler makes vector code of.
      for (int i = 0; i < r.w; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
    } else {
      for (int i = 0; i < r.w; ++i)
        for (int k = 0; k < scale; ++k) *dst++ = src[i];
    }
    for (int k = 1; k < scale; ++k) std::memcpy(to->line[y * scale + k] + r.x * scale, first, width);
  }
}

}  // namespace window
