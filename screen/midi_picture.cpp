// The MIDI song's picture in the window, and a register stream's: the voices'
// bars and the music's position; see visualiser.h.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "screen/visualiser.h"

namespace window {

namespace {

constexpr int kFontWidth = 8;
constexpr int kVoicesY = 172, kTimeY = 181, kBeatY = 190;

using Text = FramePieces::Text;

// A text of the picture: made of the pieces, or else drawn.
void text(BITMAP* b, FramePieces* pieces, Text which, int x, int y, const char* s) {
  if (pieces)
    pieces->text(b, which, x, y, s);
  else
    FramePieces::draw_text(b, x, y, s);
}

}  // namespace

int volume_area_top(int bars) { return bars <= 9 ? window::kVolTop : 4 * bars + 8; }

void draw_midi_frame(BITMAP* buffer, const playback::BarFrame& frame, const playback::PlaybackPosition& pos,
                     int screen_w, FramePieces* pieces) {
  const int n = frame.count;
  const int band = n <= 9 ? window::kBandHeight : 4;
  const int vol_top = volume_area_top(n);

  // Volume bars: column x in colour x (the grey ramp's last from 63 on).
  for (int i = 0; i < n; ++i) {
    const int y = vol_top + band * i;
    if (pieces)
      pieces->volume_bar(buffer, y, band, frame.bar[i].level, true);
    else
      FramePieces::draw_volume_bar(buffer, y, band, frame.bar[i].level, true);
  }

  // Pitch markers.
  const int size = std::min(kMarkerSize, band);
  for (int i = 0; i < n; ++i) {
    const int y = window::kFreqTop + band * i;
    if (pieces)
      pieces->marker(buffer, frame.bar[i].marker, y, size);
    else
      FramePieces::draw_marker(buffer, frame.bar[i].marker, y, size);
  }

  // Frequency bars: the red ramp from column 0.
  for (int i = 0; i < n; ++i) {
    const int y = window::kFreqTop + band * i;
    if (pieces)
      pieces->frequency_bar(buffer, y, band, frame.bar[i].freq);
    else
      FramePieces::draw_frequency_bar(buffer, y, band, frame.bar[i].freq);
  }

  // Texts.
  const int card_w = static_cast<int>(std::char_traits<char>::length(pos.card)) * kFontWidth;
  text(buffer, pieces, Text::card, screen_w - card_w, 0, pos.card);
  char line_text[64];
  std::snprintf(line_text, sizeof line_text, "Voices: %d", pos.voices);
  text(buffer, pieces, Text::voices, 0, kVoicesY, line_text);
  std::snprintf(line_text, sizeof line_text, "Time: %s / %s",
                base::clock_text(static_cast<double>(pos.seconds)).c_str(),
                base::clock_text(static_cast<double>(pos.length)).c_str());
  text(buffer, pieces, Text::time, 0, kTimeY, line_text);
  if (pos.stream) {
    // The format beside the voices; the tag's track and game below the time.
    text(buffer, pieces, Text::format,
         screen_w - static_cast<int>(std::char_traits<char>::length(pos.format)) * kFontWidth, kVoicesY, pos.format);
    std::string tag = pos.track;
    if (*pos.game) tag += std::string(tag.empty() ? "" : " - ") + pos.game;
    tag.resize(std::min<size_t>(tag.size(), static_cast<size_t>(screen_w / kFontWidth)));
    text(buffer, pieces, Text::tag, 0, kBeatY, tag.c_str());
  } else {
    std::snprintf(line_text, sizeof line_text, "Beat: %ld", std::max(0L, pos.beat));
    text(buffer, pieces, Text::tag, 0, kBeatY, line_text);
  }
}

}  // namespace window
