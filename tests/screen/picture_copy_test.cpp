// The frame's copy to the window: the changed rectangles cover every change
// (and copying them brings the picture shown up to date), and the enlarged
// picture is the library's stretch of the whole picture.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "screen/picture_copy.h"

namespace {

constexpr int W = 320, H = 200;

struct Bitmap {
  explicit Bitmap(int w, int h) : b(create_bitmap_ex(8, w, h)) { clear_to_color(b, 0); }
  ~Bitmap() { destroy_bitmap(b); }
  BITMAP* b;
};

std::vector<unsigned char> rows_of(BITMAP* b) {
  std::vector<unsigned char> v(static_cast<size_t>(b->w) * b->h);
  for (int y = 0; y < b->h; ++y) std::memcpy(&v[static_cast<size_t>(y) * b->w], b->line[y], b->w);
  return v;
}

// Frames as the pictures change: a bar that shrinks by a pixel, a marker
// that jumps, a text that changes, nothing at all, and noise everywhere.
void change(BITMAP* b, int kind, std::mt19937& rng) {
  switch (kind) {
    case 0:
      break;
    case 1:
      for (int i = 0; i < 9; ++i) vline(b, 30 + 17 * i + static_cast<int>(rng() % 3), 6 * i, 6 * i + 5, 0);
      break;
    case 2:
      rectfill(b, static_cast<int>(rng() % 300), 20, static_cast<int>(rng() % 300) + 5, 25, 120);
      textout_ex(b, font, "Line: 17", 0, 190, 60, 0);
      break;
    default:
      for (int k = 0; k < 500; ++k) b->line[rng() % H][rng() % W] = static_cast<unsigned char>(rng());
      break;
  }
}

TEST(PictureCopy, TheChangedRectanglesCoverEveryChangeAndBringTheShownPictureUpToDate) {
  std::mt19937 rng(7);
  Bitmap now(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) now.b->line[y][x] = static_cast<unsigned char>(x + y);
  // The first frame is copied whole.
  EXPECT_EQ(window::changed_rects(now.b->line, nullptr, W, H), (std::vector<window::Rect>{{0, 0, W, H}}));
  std::vector<unsigned char> shown = rows_of(now.b);
  for (int frame = 0; frame < 40; ++frame) {
    change(now.b, frame % 4, rng);
    const std::vector<window::Rect> rects = window::changed_rects(now.b->line, shown.data(), W, H);
    if (frame % 4 == 0) {
      EXPECT_TRUE(rects.empty());
    }
    std::vector<bool> covered(static_cast<size_t>(W) * H, false);
    int last_y = -1;
    for (const window::Rect& r : rects) {
      ASSERT_GT(r.w, 0);
      ASSERT_GT(r.h, 0);
      ASSERT_GE(r.x, 0);
      ASSERT_LE(r.x + r.w, W);
      ASSERT_GT(r.y, last_y) << "in the order of their rows, none overlapping";
      ASSERT_LE(r.y + r.h, H);
      last_y = r.y + r.h - 1;
      for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) covered[static_cast<size_t>(y) * W + x] = true;
        std::memcpy(&shown[static_cast<size_t>(y) * W + r.x], now.b->line[y] + r.x, r.w);
      }
    }
    ASSERT_EQ(shown, rows_of(now.b)) << "frame " << frame;
    // A bar's pixel, a marker and a line of text: far fewer pixels than the picture.
    if (frame % 4 == 1 || frame % 4 == 2) {
      size_t area = 0;
      for (const window::Rect& r : rects) area += static_cast<size_t>(r.w) * r.h;
      EXPECT_LT(area, static_cast<size_t>(W) * H / 8) << "frame " << frame;
    }
  }
}

TEST(PictureCopy, EnlargingTheChangedRectanglesGivesTheLibrarysStretchOfTheWholePicture) {
  std::mt19937 rng(3);
  Bitmap picture(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) picture.b->line[y][x] = static_cast<unsigned char>(rng());
  for (int scale = 1; scale <= 8; ++scale) {
    SCOPED_TRACE(scale);
    Bitmap whole(W * scale, H * scale), ours(W * scale, H * scale);
    window::enlarge(picture.b, ours.b, scale, {0, 0, W, H});
    std::vector<unsigned char> shown = rows_of(picture.b);
    for (int frame = 0; frame < 8; ++frame) {
      change(picture.b, 1 + frame % 3, rng);
      for (const window::Rect& r : window::changed_rects(picture.b->line, shown.data(), W, H))
        window::enlarge(picture.b, ours.b, scale, r);
      shown = rows_of(picture.b);
    }
    stretch_blit(picture.b, whole.b, 0, 0, W, H, 0, 0, W * scale, H * scale);
    ASSERT_EQ(rows_of(ours.b), rows_of(whole.b));
  }
}

}  // namespace
