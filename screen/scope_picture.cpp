// The window's scope view; see scope_picture.h.
#include "screen/scope_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "screen/visualiser.h"

namespace window {

namespace {

constexpr int kScopesBottom = 170;  // the grid's last row + 1
constexpr int kStatusY = 172, kTimeY = 182;
constexpr int kFrameColour = 20;
constexpr int kZeroColour = 30;
constexpr int kMutedColour = 40;
constexpr int kFullSwing = 8192;  // a sample this far from zero reaches the scope's edge

void text(BITMAP* b, int x, int y, const std::string& s) {
  textout_ex(b, font, s.c_str(), x, y, window::kTextColour, window::kBackground);
}

}  // namespace

// Takes the smallest square that holds count, then drops the rows it doesn't need: 9 gives 3x3, 18
// gives 5 columns and (18 + 4) / 5 = 4 rows. A count of 0 gives 1x1, so draw_scopes can divide by
// both.
void scope_grid(int count, int* columns, int* rows) {
  int c = 1;
  while (c * c < count) ++c;
  *columns = c;
  *rows = std::max(1, (count + c - 1) / c);
}

void draw_scopes(BITMAP* b, const playback::View& view) {
  const int n = static_cast<int>(view.scopes.size());
  int columns = 1, rows = 1;
  scope_grid(n, &columns, &rows);
  const int cell_w = b->w / columns, cell_h = kScopesBottom / rows;
  for (int i = 0; i < n; ++i) {
    const playback::ScopeTrace& t = view.scopes[static_cast<size_t>(i)];
    const int x0 = (i % columns) * cell_w, y0 = (i / columns) * cell_h;
    // These corners are inclusive, so a blank column and row separate neighbouring frames: a cell
    // 106 wide is framed from 0 to 104.
    const int x1 = x0 + cell_w - 2, y1 = y0 + cell_h - 2;
    rect(b, x0, y0, x1, y1, kFrameColour);
    // The trace stays inside the frame: for rows 0 to 54, mid is 27 and half 26, which allows rows
    // 1 to 53.
    const int mid = (y0 + y1) / 2, half = (y1 - y0) / 2 - 1;
    hline(b, x0 + 1, mid, x1 - 1, kZeroColour);
    const int colour = t.muted ? kMutedColour : window::kRedLast;
    const int width = x1 - x0 - 1;
    const size_t count = t.samples.size();
    // Straight into the 8-bit buffer: a column from the last sample's row to this one's.
    int last_y = mid;
    for (int x = 0; x < width && count > 0; ++x) {
      // Samples are skipped or repeated to fit the width; x < width keeps the index below count.
      const int v = t.samples[static_cast<size_t>(x) * count / static_cast<size_t>(width)];
      // Multiplying first keeps the precision: 4096 with half 26 rises 13 rows. The clamp is
      // needed because the direct writes below are not clipped.
      const int y = mid - std::clamp(v * half / kFullSwing, -half, half);
      const int from = x > 0 ? std::min(y, last_y) : y, to = x > 0 ? std::max(y, last_y) : y;
      for (int r = from; r <= to; ++r) b->line[r][x0 + 1 + x] = static_cast<unsigned char>(colour);
      last_y = y;
    }
    // The label goes on after the trace, so its opaque background keeps it readable.
    std::string label = chip::part_name(t.part);
    if (t.muted) label += " M";
    text(b, x0 + 2, y0 + 2, label);
  }
  // The position and the time, as one line each.
  const playback::PlaybackPosition& p = view.position;
  char line[96];
  if (p.midi)
    std::snprintf(line, sizeof line, "Voices: %d  Beat: %ld", p.voices, p.beat < 0 ? 0 : p.beat);
  else
    std::snprintf(line, sizeof line, "Line: %d  Pattern: %d  Order: %d  Speed: %d", p.line, p.pattern, p.order,
                  p.speed);
  text(b, 0, kStatusY, line);
  std::string time = "Time: " + base::clock_text(view.seconds);
  std::string said = view.paused ? "Paused" : "";
  // A notice takes the place of the muted text.
  const std::string& notice = view.notice.empty() ? view.muted_text : view.notice;
  if (!notice.empty()) said += (said.empty() ? "" : "  ") + notice;
  if (!said.empty()) time += "  " + said;
  // Forty characters of 8 pixels fill the 320-pixel width.
  text(b, 0, kTimeY, time.substr(0, 40));
}

}  // namespace window
