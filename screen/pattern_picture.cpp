// The window's pattern view; see pattern_picture.h.
#include "screen/pattern_picture.h"

#include <cctype>
#include <cstdio>

#include "base/text.h"
#include "screen/visualiser.h"

namespace window {

namespace {

// The glyphs: five rows of three pixels, '#' set.
struct Glyph {
  // Stored as a capital, since glyph() folds the character it looks for to upper case before
  // comparing; a small letter here would never match.
  char c;
  // Each string needs its three characters: small_text() reads columns 0 to 2 without asking for
  // the length.
  const char* rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
    {'A', {".#.", "#.#", "###", "#.#", "#.#"}}, {'B', {"##.", "#.#", "##.", "#.#", "##."}},
    {'C', {".##", "#..", "#..", "#..", ".##"}}, {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
    {'E', {"###", "#..", "##.", "#..", "###"}}, {'F', {"###", "#..", "##.", "#..", "#.."}},
    {'G', {".##", "#..", "#.#", "#.#", ".##"}}, {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
    {'I', {"###", ".#.", ".#.", ".#.", "###"}}, {'J', {"..#", "..#", "..#", "#.#", ".#."}},
    {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}}, {'L', {"#..", "#..", "#..", "#..", "###"}},
    {'M', {"#.#", "###", "###", "#.#", "#.#"}}, {'N', {"##.", "#.#", "#.#", "#.#", "#.#"}},
    {'O', {".#.", "#.#", "#.#", "#.#", ".#."}}, {'P', {"##.", "#.#", "##.", "#..", "#.."}},
    {'Q', {".#.", "#.#", "#.#", "##.", ".##"}}, {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'S', {".##", "#..", ".#.", "..#", "##."}}, {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
    {'U', {"#.#", "#.#", "#.#", "#.#", "###"}}, {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
    {'W', {"#.#", "#.#", "###", "###", "#.#"}}, {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
    {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}}, {'Z', {"###", "..#", ".#.", "#..", "###"}},
    {'-', {"...", "...", "###", "...", "..."}}, {'#', {"#.#", "###", "#.#", "###", "#.#"}},
    {'.', {"...", "...", "...", "...", ".#."}}, {'=', {"...", "###", "...", "###", "..."}},
    {':', {"...", ".#.", "...", ".#.", "..."}}, {'[', {"##.", "#..", "#..", "#..", "##."}},
    {']', {".##", "..#", "..#", "..#", ".##"}}, {'>', {"#..", ".#.", "..#", ".#.", "#.."}},
    {'/', {"..#", "..#", ".#.", "#..", "#.."}}, {'%', {"#.#", "..#", ".#.", "#..", "#.#"}},
    {'_', {"...", "...", "...", "...", "###"}}, {'?', {"##.", "..#", ".#.", "...", ".#."}},
};

// The '?' entry has to stay in the table: an unknown character is looked up again as '?', and that
// second call ends only because it finds one. A space gives null, which small_text() takes as an
// empty cell.
const Glyph* glyph(char c) {
  // Through unsigned char, because toupper is undefined for the negative values a plain char can
  // hold.
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kGlyphs)
    if (g.c == up) return &g;
  return c == ' ' ? nullptr : glyph('?');
}

// 33 cells of 6 pixels take 198 of the picture's 200 lines.
constexpr int kRows = 33;
constexpr int kFirstLine = 3, kLastLine = 29;
constexpr int kBandColour = 24;
constexpr int kDimColour = 40;

}  // namespace

// Sets only the glyphs' own pixels, so whatever lies behind the text stays visible around it. x
// and y must not be negative: only the right and bottom edges are checked here.
void small_text(BITMAP* b, int x, int y, const std::string& text, int colour) {
  for (char c : text) {
    // A glyph is drawn in its full width or not at all: at 320 pixels the 80th character starts at
    // 316 and still fits, the 81st ends the text.
    if (x + 3 > b->w) break;
    if (const Glyph* g = glyph(c)) {
      for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
          if (g->rows[r][k] == '#' && y + r < b->h) b->line[y + r][x + k] = static_cast<unsigned char>(colour);
    }
    x += kSmallCellW;
  }
}

// Nothing is cleared here, so the bitmap has to come in empty or the last frame's text shows
// through.
void draw_pattern(BITMAP* b, const playback::View& view) {
  // The pixel left free above the glyph is where the playing line's band begins.
  auto row_y = [](int row) { return row * kSmallCellH + 1; };
  const playback::PatternPage& page = view.page;
  const playback::PlaybackPosition& p = view.position;
  small_text(b, 0, row_y(0), std::string("VOZIVEZIVU  ").append(base::base_name(view.file)), window::kTextColour);
  const std::string corner = p.midi ? p.card : p.slow_timer ? "18.5HZ" : "50HZ";
  small_text(b, b->w - kSmallCellW * static_cast<int>(corner.size()), row_y(0), corner, window::kTextColour);
  if (page.midi) {
    for (size_t i = 0; i < page.channels.size() && kFirstLine + static_cast<int>(i) <= kLastLine; ++i)
      small_text(b, 0, row_y(kFirstLine + static_cast<int>(i)), page.channels[i], window::kTextColour);
  } else {
    std::string orders = "ORDERS:";
    for (size_t i = 0; i < page.orders.size(); ++i) {
      char entry[16];
      // Compared by place in the list, not by pattern number, so a pattern that is listed twice is
      // bracketed only where it plays.
      const bool playing = static_cast<int>(i) == page.order;
      if (page.orders[i] < 0)
        std::snprintf(entry, sizeof entry, playing ? " [>]" : " >");
      else
        std::snprintf(entry, sizeof entry, playing ? " [%d]" : " %d", page.orders[i]);
      orders += entry;
    }
    const size_t at = orders.find('[');
    // A list too long for the row is cut from the left to keep the playing order in view. With the
    // bracket at 100, the text from 72 on follows the 11 characters of the new start, which puts
    // the bracket in column 39. The test for more than 40 also keeps at - 28 from going below
    // zero.
    if (orders.size() > 80 && at != std::string::npos && at > 40)
      orders = std::string("ORDERS: ...").append(orders.substr(at - 28));
    small_text(b, 0, row_y(1), orders, window::kTextColour);
    const int shown = kLastLine - kFirstLine + 1;
    for (int r = 0; r < shown; ++r) {
      const int l = page.line - shown / 2 + r;
      if (l < 0 || l >= static_cast<int>(page.lines.size())) continue;
      char number[16];
      std::snprintf(number, sizeof number, "%02d", l);
      std::string text = number;
      for (const std::string& cell : page.lines[static_cast<size_t>(l)]) {
        text.push_back(' ');
        text.append(playback::compact_cell(cell));
      }
      const int y = row_y(kFirstLine + r);
      const bool playing = l == page.line;
      // The band goes first, as it would cover the text. Its seven pixel rows reach one above and
      // one below the glyphs, without touching the neighbouring lines' text.
      if (playing) rectfill(b, 0, y - 1, b->w - 1, y + 5, kBandColour);
      // Every fourth line from 0 is a little further up the palette (50 against 40), to make the
      // rows easier to count.
      small_text(b, 0, y, text, playing ? 63 : kDimColour + (l % 4 == 0 ? 10 : 0));
    }
  }
  char line[96];
  if (p.midi)
    std::snprintf(line, sizeof line, "VOICES: %d  BEAT: %ld", p.voices, p.beat < 0 ? 0 : p.beat);
  else
    std::snprintf(line, sizeof line, "LINE: %d  PATTERN: %d  ORDER: %d  SPEED: %d", p.line, p.pattern, p.order,
                  p.speed);
  small_text(b, 0, row_y(kRows - 2), line, window::kTextColour);
  std::string time = std::string("TIME: ").append(base::clock_text(view.seconds));
  if (view.paused) time.append("  PAUSED");
  // A notice takes the place of the muted text while there is one; the two are not shown together.
  const std::string& said = view.notice.empty() ? view.muted_text : view.notice;
  if (!said.empty()) time.append("  ").append(said);
  small_text(b, 0, row_y(kRows - 1), time, window::kTextColour);
}

}  // namespace window
