// The visualiser's palette and frame drawing; see visualiser.h.
#include "screen/visualiser.h"

#include <algorithm>
#include <cstdio>

#include "screen/picture_copy.h"

namespace {

constexpr int kGreyLast = 63;

// The built-in font is 8x8; the tick-rate labels end at the right edge.
constexpr int kFontWidth = 8;
constexpr int kLabelFast = 4 * kFontWidth;  // "50Hz"
constexpr int kLabelSlow = 6 * kFontWidth;  // "18.5Hz"

constexpr int kSpeedX = 0, kSpeedY = 181;
// Each text has room up to the next one's column: 80 pixels hold "Line: " and four digits, 96 hold
// "Pattern: " and three.
constexpr int kLineX = 0, kPatternX = 80, kOrderX = 176, kPositionY = 190;

}  // namespace

namespace window {

// ---- the pieces ----------------------------------------------------------------------------------

void FramePieces::draw_volume_bar(BITMAP* to, int y, int band, int level, bool capped) {
  // The level is inclusive: level 0 still draws column 0, and a negative level draws nothing.
  for (int x = 0; x <= level; ++x) line(to, x, y, x, y + band - 1, capped ? std::min(x, kGreyLast) : x);
}

void FramePieces::draw_marker(BITMAP* to, int x, int y, int size) {
  // Largest square first, so the smaller ones stay visible on top: size 6 runs from colour 116 for
  // the whole square to 126 for the corner pixel. A pixel's colour doesn't depend on size, so a
  // smaller marker is the corner of a larger one.
  for (int k = size - 1; k >= 0; --k) rectfill(to, x, y, x + k, y + k, window::kRedLast - 2 * k);
}

// Here length is a count of columns, unlike a volume bar's level. Column 62 reaches colour 126 and
// the columns after it keep that colour.
void FramePieces::draw_frequency_bar(BITMAP* to, int y, int band, int length) {
  int c = window::kRedFirst;
  for (int x = 0; x < length; ++x) {
    line(to, x, y, x, y + band - 1, c);
    if (c < window::kRedLast) ++c;
  }
}

void FramePieces::draw_text(BITMAP* to, int x, int y, const char* s) {
  // Opaque text on colour 0, as after text_mode(0).
  textout_ex(to, font, s, x, y, window::kTextColour, window::kBackground);
}

// Draws each bar once at full width. A column's colour depends only on its x, so the left part of
// that picture is the right picture for a shorter bar.
std::unique_ptr<FramePieces> FramePieces::make(int screen_w) {
  std::unique_ptr<FramePieces> p(new FramePieces);
  p->volume_ = create_bitmap_ex(8, screen_w, kBandHeight);
  p->capped_volume_ = create_bitmap_ex(8, screen_w, kBandHeight);
  p->ramp_ = create_bitmap_ex(8, screen_w, kBandHeight);
  p->marker_ = create_bitmap_ex(8, kMarkerSize, kMarkerSize);
  // One strip for each Text value, found again in text() by index times font height, so the font's
  // height must not change afterwards.
  p->texts_ = create_bitmap_ex(8, screen_w, text_height(font) * kTexts);
  for (BITMAP* b : {p->volume_, p->capped_volume_, p->ramp_, p->marker_, p->texts_}) {
    // Returning here destroys p, whose destructor frees the bitmaps that were created and skips
    // the null ones.
    if (!b) return nullptr;
    clear_bitmap(b);
  }
  draw_volume_bar(p->volume_, 0, kBandHeight, screen_w - 1, false);
  draw_volume_bar(p->capped_volume_, 0, kBandHeight, screen_w - 1, true);
  draw_frequency_bar(p->ramp_, 0, kBandHeight, screen_w);
  draw_marker(p->marker_, 0, 0, kMarkerSize);
  return p;
}

FramePieces::~FramePieces() {
  for (BITMAP* b : {volume_, capped_volume_, ramp_, marker_, texts_})
    if (b) destroy_bitmap(b);
}

// Each piece is copied over the columns and rows its drawing covers, where
// those are inside the piece (else drawn with the calls).
void FramePieces::volume_bar(BITMAP* to, int y, int band, int level, bool capped) const {
  if (level < 0) return;
  // Marked before the choice between copying and drawing, so both ways are recorded. The window
  // clears and compares only marked columns.
  if (ink_) ink_->mark(0, y, level + 1, band);
  BITMAP* from = capped ? capped_volume_ : volume_;
  // The copy needs level + 1 columns, so in a piece 320 wide level 319 is the last that can be
  // copied.
  if (band > from->h || level >= from->w) return draw_volume_bar(to, y, band, level, capped);
  blit(from, to, 0, 0, 0, y, level + 1, band);
}

void FramePieces::marker(BITMAP* to, int x, int y, int size) const {
  if (ink_) ink_->mark(x, y, size, size);
  if (size > marker_->w) return draw_marker(to, x, y, size);
  blit(marker_, to, 0, 0, x, y, size, size);
}

void FramePieces::frequency_bar(BITMAP* to, int y, int band, int length) const {
  if (length <= 0) return;
  if (ink_) ink_->mark(0, y, length, band);
  if (band > ramp_->h || length > ramp_->w) return draw_frequency_bar(to, y, band, length);
  blit(ramp_, to, 0, 0, 0, y, length, band);
}

// Formats are compared by address, not by content, so pass string literals: a buffer rewritten in
// place with the same value would go unnoticed.
void FramePieces::text(BITMAP* to, Text which, int x, int y, const char* format, int value) {
  const Said& said = said_[static_cast<int>(which)];
  if (said.w >= 0 && said.format == format && said.value == value) return text(to, which, x, y, said.s.c_str());
  char s[64];
  std::snprintf(s, sizeof s, format, value);
  text(to, which, x, y, s);
  // Stored after the call, because text() clears the format when the string has changed.
  said_[static_cast<int>(which)].format = format;
  said_[static_cast<int>(which)].value = value;
}

void FramePieces::text(BITMAP* to, Text which, int x, int y, const char* s) {
  const int index = static_cast<int>(which);
  Said& said = said_[index];
  const int row = index * text_height(font);
  // The strip is redrawn only when the string differs from the one it holds; otherwise the call is
  // just the blit below.
  if (said.w < 0 || said.s != s) {
    // Without this, a later call with the old format and value would match and show this string
    // instead of its own.
    said.format = nullptr;
    said.s = s;
    said.w = text_length(font, s);
    // A string wider than the strip is not kept as pixels; it is drawn straight into the frame
    // below on each call.
    if (said.w <= texts_->w) {
      rectfill(texts_, 0, row, texts_->w - 1, row + text_height(font) - 1, window::kBackground);
      draw_text(texts_, 0, row, s);
    }
  }
  if (ink_) ink_->mark(x, y, said.w, text_height(font));
  if (said.w > texts_->w) return draw_text(to, x, y, s);
  blit(texts_, to, 0, row, x, y, said.w, text_height(font));
}

// ---- the module's picture ------------------------------------------------------------------------

void make_visualiser_palette(PALETTE pal) {
  for (int n = 0; n <= kGreyLast; ++n) pal[n].r = pal[n].g = pal[n].b = static_cast<unsigned char>(n);
  for (int n = window::kRedFirst; n <= window::kRedLast; ++n) {
    // Entry 64 gets red 0 and entry 126 gets 62, within the palette's component range of 0 to 63.
    pal[n].r = static_cast<unsigned char>(n - window::kRedFirst);
    pal[n].g = pal[n].b = 0;
  }
}

// The order of the passes decides what stays visible: frequency bars cover markers in the same
// band, and the texts come last, over whatever bars reach them.
void draw_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos, int screen_w,
                FramePieces* pieces) {
  // Volume bars: column x in colour x.
  for (int i = 0; i < frame.count; ++i) {
    const int y = window::kVolTop + window::kBandHeight * i;
    if (pieces)
      pieces->volume_bar(buffer, y, window::kBandHeight, frame.bar[i].level, false);
    else
      FramePieces::draw_volume_bar(buffer, y, window::kBandHeight, frame.bar[i].level, false);
  }

  // Frequency markers.
  for (int i = 0; i < frame.count; ++i) {
    const int y = window::kFreqTop + window::kBandHeight * i;
    if (pieces)
      pieces->marker(buffer, frame.bar[i].marker, y, kMarkerSize);
    else
      FramePieces::draw_marker(buffer, frame.bar[i].marker, y, kMarkerSize);
  }

  // Frequency bars: the red ramp from column 0.
  for (int i = 0; i < frame.count; ++i) {
    // A bar of length 30 covers columns 0 to 29, and so hides a marker at column 10 completely.
    const int y = window::kFreqTop + window::kBandHeight * i;
    if (pieces)
      pieces->frequency_bar(buffer, y, window::kBandHeight, frame.bar[i].freq);
    else
      FramePieces::draw_frequency_bar(buffer, y, window::kBandHeight, frame.bar[i].freq);
  }

  // Status texts.
  struct Said {
    FramePieces::Text which;
    int x, y;
    const char* format;
    int value;
  };
  const Said texts[] = {{FramePieces::Text::line, kLineX, kPositionY, "Line: %d", pos.line},
                        {FramePieces::Text::pattern, kPatternX, kPositionY, "Pattern: %d", pos.pattern},
                        {FramePieces::Text::order, kOrderX, kPositionY, "Order: %d", pos.order},
                        {FramePieces::Text::speed, kSpeedX, kSpeedY, "Speed: %d", pos.speed}};
  const char* rate = pos.slow_timer ? "18.5Hz" : "50Hz";
  // Right-aligned by the label's width: in a 320-pixel picture "18.5Hz" starts at 272 and "50Hz"
  // at 288.
  const int rate_x = screen_w - (pos.slow_timer ? kLabelSlow : kLabelFast);
  if (!pieces) {
    // Opaque text on colour 0, as after text_mode(0).
    textprintf_ex(buffer, font, rate_x, 0, window::kTextColour, window::kBackground, rate);
    for (const Said& t : texts)
      textprintf_ex(buffer, font, t.x, t.y, window::kTextColour, window::kBackground, t.format, t.value);
    return;
  }
  pieces->text(buffer, FramePieces::Text::rate, rate_x, 0, rate);
  // Each text has its own slot in pieces, so a new line number redraws only the line's strip and
  // the others are copied as they are.
  for (const Said& t : texts) pieces->text(buffer, t.which, t.x, t.y, t.format, t.value);
}

}  // namespace window

void create_palette(void) {
  PALETTE pal;
  // Read first because only entries 0 to 126 are filled in below; the rest must go back with the
  // values they had.
  get_pallete(pal);
  window::make_visualiser_palette(pal);
  set_pallete(pal);
}
