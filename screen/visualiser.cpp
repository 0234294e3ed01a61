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
  textprintf_ex(b, font, x, y, window::kTextColour, window::kBackground, format, value);
}

}  // namespace

namespace window {

void make_visualiser_palette(PALETTE pal) {
  for (int n = 0; n <= kGreyLast; ++n) pal[n].r = pal[n].g = pal[n].b = static_cast<unsigned char>(n);
  for (int n = window::kRedFirst; n <= window::kRedLast; ++n) {
    pal[n].r = static_cast<unsigned char>(n - window::kRedFirst);
    pal[n].g = pal[n].b = 0;
  }
}

void draw_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos, int screen_w) {
  // Volume bars: column x in colour x.
  for (int i = 0; i < frame.count; ++i) {
    const int y = window::kVolTop + window::kBandHeight * i;
    for (int x = 0; x <= frame.bar[i].level; ++x) line(buffer, x, y, x, y + window::kBandHeight - 1, x);
  }

  // Frequency markers.
  for (int i = 0; i < frame.count; ++i) {
    const int y = window::kFreqTop + window::kBandHeight * i;
    const int X = frame.bar[i].marker;
    for (int k = kMarkerSize - 1; k >= 0; --k) rectfill(buffer, X, y, X + k, y + k, window::kRedLast - 2 * k);
  }

  // Frequency bars: the red ramp from column 0.
  for (int i = 0; i < frame.count; ++i) {
    const int y = window::kFreqTop + window::kBandHeight * i;
    int c = window::kRedFirst;
    for (int x = 0; x < frame.bar[i].freq; ++x) {
      line(buffer, x, y, x, y + window::kBandHeight - 1, c);
      if (c < window::kRedLast) ++c;
    }
  }

  // Status texts.
  if (!pos.slow_timer)
    textprintf_ex(buffer, font, screen_w - kLabelFast, 0, window::kTextColour, window::kBackground, "50Hz");
  else
    textprintf_ex(buffer, font, screen_w - kLabelSlow, 0, window::kTextColour, window::kBackground, "18.5Hz");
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
