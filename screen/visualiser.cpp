// The visualiser's palette and frame drawing; see visualiser.h.
#include "screen/visualiser.h"

namespace {

constexpr int kGreyLast = 63;
constexpr int kMarkerSize = 6;  // the marker: six squares nested at the top-left corner

// The built-in font is 8x8; the tick-rate labels end at the right edge.
constexpr int kFontWidth = 8;
constexpr int kLabelFast = 4 * kFontWidth;  // "50Hz"
constexpr int kLabelSlow = 6 * kFontWidth;  // "18.5Hz"

constexpr int kSpeedX = 0, kSpeedY = 181;
constexpr int kLineX = 0, kPatternX = 80, kOrderX = 176, kPositionY = 190;

void text(BITMAP* b, int x, int y, const char* format, int value) {
  // Opaque text on colour 0, as after text_mode(0).
  textprintf_ex(b, font, x, y, VIS_TEXT_COLOUR, VIS_BACKGROUND, format, value);
}

}  // namespace

namespace window {

void make_visualiser_palette(PALETTE pal) {
  for (int n = 0; n <= kGreyLast; ++n) pal[n].r = pal[n].g = pal[n].b = static_cast<unsigned char>(n);
  for (int n = VIS_RED_FIRST; n <= VIS_RED_LAST; ++n) {
    pal[n].r = static_cast<unsigned char>(n - VIS_RED_FIRST);
    pal[n].g = pal[n].b = 0;
  }
}

void draw_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos, int screen_w) {
  // Volume bars: column x in colour x.
  for (int i = 0; i < frame.count; ++i) {
    const int y = VIS_VOL_TOP + VIS_BAND_HEIGHT * i;
    for (int x = 0; x <= frame.bar[i].level; ++x) line(buffer, x, y, x, y + VIS_BAND_HEIGHT - 1, x);
  }

  // Frequency markers.
  for (int i = 0; i < frame.count; ++i) {
    const int y = VIS_FREQ_TOP + VIS_BAND_HEIGHT * i;
    const int X = frame.bar[i].marker;
    for (int k = kMarkerSize - 1; k >= 0; --k) rectfill(buffer, X, y, X + k, y + k, VIS_RED_LAST - 2 * k);
  }

  // Frequency bars: the red ramp from column 0.
  for (int i = 0; i < frame.count; ++i) {
    const int y = VIS_FREQ_TOP + VIS_BAND_HEIGHT * i;
    int c = VIS_RED_FIRST;
    for (int x = 0; x < frame.bar[i].freq; ++x) {
      line(buffer, x, y, x, y + VIS_BAND_HEIGHT - 1, c);
      if (c < VIS_RED_LAST) ++c;
    }
  }

  // Status texts.
  if (!pos.slow_timer)
    textprintf_ex(buffer, font, screen_w - kLabelFast, 0, VIS_TEXT_COLOUR, VIS_BACKGROUND, "50Hz");
  else
    textprintf_ex(buffer, font, screen_w - kLabelSlow, 0, VIS_TEXT_COLOUR, VIS_BACKGROUND, "18.5Hz");
  text(buffer, kLineX, kPositionY, "Line: %d", pos.line);
  text(buffer, kPatternX, kPositionY, "Pattern: %d", pos.pattern);
  text(buffer, kOrderX, kPositionY, "Order: %d", pos.order);
  text(buffer, kSpeedX, kSpeedY, "Speed: %d", pos.speed);
}

}  // namespace window

void create_palette(void) {
  PALETTE pal;
  get_pallete(pal);
  window::make_visualiser_palette(pal);
  set_pallete(pal);
}
