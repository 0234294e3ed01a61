// The MIDI song's picture in the window, and a register stream's: the voices'
// bars and the music's position; see visualiser.h.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "screen/visualiser.h"

namespace window {

namespace {

constexpr int kMarkerSize = 6;
constexpr int kFontWidth = 8;
constexpr int kVoicesY = 172, kTimeY = 181, kBeatY = 190;

void text(BITMAP* b, int x, int y, const char* s) {
  textout_ex(b, font, s, x, y, window::kTextColour, window::kBackground);
}

}  // namespace

int volume_area_top(int bars) { return bars <= 9 ? window::kVolTop : 4 * bars + 8; }

void draw_midi_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos,
                     int screen_w) {
  const int n = frame.count;
  const int band = n <= 9 ? window::kBandHeight : 4;
  const int vol_top = volume_area_top(n);

  // Volume bars: column x in colour x (the grey ramp's last from 63 on).
  for (int i = 0; i < n; ++i) {
    const int y = vol_top + band * i;
    for (int x = 0; x <= frame.bar[i].level; ++x) line(buffer, x, y, x, y + band - 1, std::min(x, 63));
  }

  // Pitch markers.
  for (int i = 0; i < n; ++i) {
    const int y = window::kFreqTop + band * i;
    const int X = frame.bar[i].marker;
    const int size = std::min(kMarkerSize, band);
    for (int k = size - 1; k >= 0; --k) rectfill(buffer, X, y, X + k, y + k, window::kRedLast - 2 * k);
  }

  // Frequency bars: the red ramp from column 0.
  for (int i = 0; i < n; ++i) {
    const int y = window::kFreqTop + band * i;
    int c = window::kRedFirst;
    for (int x = 0; x < frame.bar[i].freq; ++x) {
      line(buffer, x, y, x, y + band - 1, c);
      if (c < window::kRedLast) ++c;
    }
  }

  // Texts.
  const int card_w = static_cast<int>(std::char_traits<char>::length(pos.card)) * kFontWidth;
  text(buffer, screen_w - card_w, 0, pos.card);
  char line_text[64];
  std::snprintf(line_text, sizeof line_text, "Voices: %d", pos.voices);
  text(buffer, 0, kVoicesY, line_text);
  const std::string time = "Time: " + base::clock_text(static_cast<double>(pos.seconds)) + " / " +
                           base::clock_text(static_cast<double>(pos.length));
  text(buffer, 0, kTimeY, time.c_str());
  if (pos.stream) {
    // The format beside the voices; the tag's track and game below the time.
    text(buffer, screen_w - static_cast<int>(std::char_traits<char>::length(pos.format)) * kFontWidth, kVoicesY,
         pos.format);
    std::string tag = pos.track;
    if (*pos.game) tag += std::string(tag.empty() ? "" : " - ") + pos.game;
    tag.resize(std::min<size_t>(tag.size(), static_cast<size_t>(screen_w / kFontWidth)));
    text(buffer, 0, kBeatY, tag.c_str());
  } else {
    std::snprintf(line_text, sizeof line_text, "Beat: %ld", std::max(0L, pos.beat));
    text(buffer, 0, kBeatY, line_text);
  }
}

}  // namespace window
