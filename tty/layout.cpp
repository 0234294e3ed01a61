// The terminal display's layout; see layout.h.
#include "tty/layout.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "chip/synth.h"

namespace tty {

namespace {

constexpr int kLabelWidth = 3;  // " 1 ", "18 "
constexpr int kMinVolumeCells = 4;
constexpr int kMaxVolumeCells = 21;
constexpr int kVolumeColumns = kFullVolume + 1;  // the window's volume bar: columns 0-64
constexpr int kGreyLast = 63;
constexpr int kRedFirst = 64, kRedLast = 126;
constexpr int kNarrowestBars = 20;            // below this many columns only the texts are shown
constexpr int kPatternChannelsWide = 9 * 10;  // nine cells in the long form, a space before each

// The parts that are not empty, `gap` between them, after what `s` holds.
void append_joined(std::string& s, std::initializer_list<std::string_view> parts, std::string_view gap) {
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += gap;
    s += p;
  }
}

// The position fields in their long form ("Line: 12   Pattern: 3"), else
// with narrower gaps, else the short form ("L12 P3").
const std::string& position_text(const Picture& p, int width, std::string& s) {
  for (const char* gap : {"   ", "  "}) {
    s.clear();
    for (const Field& f : p.position) {
      if (!s.empty()) s += gap;
      s.append(f.label).append(": ").append(f.value);
    }
    if (static_cast<int>(s.size()) <= width) return s;
  }
  s.clear();
  for (const Field& f : p.position) {
    if (f.short_label.empty() && f.value.empty()) continue;
    if (!s.empty()) s += ' ';
    s.append(f.short_label).append(f.value);
  }
  return s;
}

const std::string& time_text(const Picture& p, bool short_form, std::string& s) {
  s.clear();
  if (short_form) {
    append_joined(s, {p.time, p.list, p.paused ? "Paused" : "", p.notice}, " ");
    return s;
  }
  s.append("Time: ").append(p.time);
  if (!p.list.empty()) s.append("   File ").append(p.list);
  append_joined(s, {p.paused ? "Paused" : "", p.notice}, "   ");
  return s;
}

// The first `bytes` bytes of `prefix` and then `text` from column 0 of row y.
void put_cut(TextGrid& g, int y, std::string_view prefix, std::string_view text, int bytes) {
  const size_t n = static_cast<size_t>(std::max(0, bytes));
  g.put(0, y, prefix.substr(0, n));
  if (n > prefix.size()) g.put(static_cast<int>(prefix.size()), y, text.substr(0, n - prefix.size()));
}

// One bar row from column x0, `width` cells wide.
void put_bar_row(TextGrid& g, int x0, int y, int width, int number, const Bar& bar, bool muted) {
  std::string label(number < 10 ? 1 : 0, ' ');
  label += std::to_string(number);
  label += muted ? 'M' : ' ';
  g.put(x0, y, label, Ink::label);
  const int rest = width - kLabelWidth;
  const int vol_cells = std::clamp((rest - 1) / 5, kMinVolumeCells, kMaxVolumeCells);
  const int freq_cells = rest - vol_cells - 1;
  if (freq_cells < 1) return;

  // The volume bar: the window's columns 0..volume over vol_cells cells, each
  // in the grey of the window's column at its middle.
  const int volume = std::clamp(bar.level, 0, kFullVolume);
  const int vol_filled = (volume * vol_cells + kFullVolume / 2) / kFullVolume;
  const int vx = x0 + kLabelWidth;
  for (int k = 0; k < vol_filled; ++k) {
    const int column = (2 * k + 1) * kVolumeColumns / (2 * vol_cells);
    g.set(vx + k, y, {'=', Ink::volume, static_cast<uint8_t>(std::min(column, kGreyLast))});
  }

  // The frequency area: the window's 320 columns over freq_cells cells; the
  // bar ends where the marker's cell begins when it reaches the marker.
  const int fx = vx + vol_cells + 1;
  const int marker = std::clamp(bar.marker, 0, kPictureColumns - 1) * freq_cells / kPictureColumns;
  const int peak = std::clamp(bar.freq, 0, kPictureColumns) * freq_cells / kPictureColumns;
  for (int k = 0; k < peak && k < freq_cells; ++k) {
    const int column = (2 * k + 1) * kPictureColumns / (2 * freq_cells);
    g.set(fx + k, y, {'-', Ink::peak, static_cast<uint8_t>(std::min(kRedFirst + column, kRedLast))});
  }
  g.set(fx + marker, y, {'#', Ink::marker, kRedLast});
}

// A scope in the box from (x0, y0), w cells wide and h high: its name on
// the first row, the trace in dots below, a swing of +-8192 its full height.
void put_scope(TextGrid& g, int x0, int y0, int w, int h, const playback::ScopeTrace& t, std::vector<uint8_t>& bits) {
  std::string label = chip::part_name(t.part);
  if (t.muted) label += " M";
  g.put(x0, y0, label.substr(0, static_cast<size_t>(std::max(0, w))), Ink::label);
  const int rows = h - 1, dots_w = 2 * w, dots_h = 4 * rows;
  if (rows < 1 || w < 2 || t.samples.empty()) return;
  bits.assign(static_cast<size_t>(w * rows), 0);
  const int half = dots_h / 2;
  auto y_of = [&](int x) {
    const int v = t.samples[static_cast<size_t>(x) * t.samples.size() / static_cast<size_t>(dots_w)];
    return std::clamp(half - v * half / 8192, 0, dots_h - 1);
  };
  int last = y_of(0);
  for (int x = 0; x < dots_w; ++x) {
    const int y = y_of(x);
    // Joined to the dot before, so that a steep edge is a line.
    for (int k = std::min(y, last); k <= std::max(y, last); ++k)
      bits[static_cast<size_t>((k / 4) * w + x / 2)] |= braille_bit(x % 2, k % 4);
    last = y;
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < w; ++c) {
      const uint8_t b = bits[static_cast<size_t>(r * w + c)];
      if (!b) continue;
      // The plain character: where in the cell its dots lie.
      const bool top = b & (braille_bit(0, 0) | braille_bit(1, 0) | braille_bit(0, 1) | braille_bit(1, 1));
      const bool bottom = b & (braille_bit(0, 2) | braille_bit(1, 2) | braille_bit(0, 3) | braille_bit(1, 3));
      const char32_t plain = top && bottom ? U'|' : top ? U'\'' : U'.';
      g.set(x0 + c, y0 + 1 + r, {plain, t.muted ? Ink::label : Ink::dots, b});
    }
  }
}

// The scope view: the title line, the scopes in a grid, the position and the time.
void lay_out_scopes(const Picture& p, int W, int H, TextGrid& g, LayoutTexts& texts) {
  const std::string& right = p.corner;
  const int rx = std::max(0, W - static_cast<int>(right.size()));
  put_cut(g, 0, "VOZIVEZIVU  ", p.title, rx - 1);
  g.put(rx, 0, right);
  const int n = static_cast<int>(p.scopes.size());
  int columns = 1;
  while (columns * columns < n) ++columns;
  const int rows = std::max(1, (n + columns - 1) / columns);
  const int top = 1, bottom = H - 2;  // the position and the time below
  const int box_w = W / columns, box_h = (bottom - top) / rows;
  if (box_h >= 2 && box_w >= 3) {
    for (int i = 0; i < n; ++i)
      put_scope(g, (i % columns) * box_w, top + (i / columns) * box_h, box_w - 1, box_h,
                p.scopes[static_cast<size_t>(i)], texts.dots);
  }
  g.put(0, H - 2, position_text(p, W, texts.position));
  g.put(0, H - 1, time_text(p, W < kMinBarColumns, texts.time));
}

// The pattern view: the title line, the order list with the playing order
// in brackets, the pattern's lines around the playing one (in reverse), the
// position and the time. Cells in the long form where nine fit, else compact;
// a MIDI song's channels instead of the pattern.
void lay_out_pattern(const Picture& p, int W, int H, TextGrid& g, LayoutTexts& texts) {
  const std::string& right = p.corner;
  const int rx = std::max(0, W - static_cast<int>(right.size()));
  put_cut(g, 0, "VOZIVEZIVU  ", p.title, rx - 1);
  g.put(rx, 0, right);
  static const playback::PatternPage kNoPage;
  const playback::PatternPage& page = p.page ? *p.page : kNoPage;
  const int top = 2, bottom = H - 3;  // rows top..bottom for the lines
  if (page.midi) {
    for (size_t i = 0; i < page.channels.size() && top + static_cast<int>(i) <= bottom; ++i)
      g.put(1, top + static_cast<int>(i), page.channels[i]);
  } else {
    std::string& orders = texts.line;
    orders = "Orders:";
    for (size_t i = 0; i < page.orders.size(); ++i) {
      const bool playing = static_cast<int>(i) == page.order;
      orders.append(playing ? " [" : " ");
      if (page.orders[i] < 0) {
        orders.append("->");
      } else {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%d", page.orders[i]);
        orders.append(entry);
      }
      if (playing) orders.push_back(']');
    }
    // The playing order stays in sight in a long list.
    const size_t at = orders.find('[');
    std::string_view visible = orders;
    std::string_view cut_prefix;
    if (static_cast<int>(orders.size()) > W && at != std::string::npos && static_cast<int>(at) > W / 2) {
      cut_prefix = "Orders: ...";
      visible = visible.substr(at - static_cast<size_t>(W / 2) + 12);
    }
    put_cut(g, 1, cut_prefix, visible, W);
    const bool long_form = W >= 3 + kPatternChannelsWide;
    const int shown = bottom - top + 1;
    const int lines = static_cast<int>(page.lines.size());
    for (int r = 0; r < shown; ++r) {
      const int l = page.line - shown / 2 + r;
      if (l < 0 || l >= lines) continue;
      char number[16];
      std::snprintf(number, sizeof number, "%02d", l);
      std::string& text = texts.line;
      text = number;
      for (const std::string& cell : page.lines[static_cast<size_t>(l)]) {
        text.push_back(' ');
        text.append(long_form ? cell : playback::compact_cell(cell));
      }
      g.put(0, top + r, std::string_view(text).substr(0, static_cast<size_t>(W)),
            l == page.line ? Ink::playing : Ink::text);
    }
  }
  g.put(0, H - 2, position_text(p, W, texts.position));
  g.put(0, H - 1, time_text(p, W < kMinBarColumns, texts.time));
}

}  // namespace

TextGrid::TextGrid(int width, int height)
    : w_(std::max(0, width)), h_(std::max(0, height)), cells_(static_cast<size_t>(w_) * h_) {}

void TextGrid::reset(int width, int height) {
  w_ = std::max(0, width);
  h_ = std::max(0, height);
  cells_.assign(static_cast<size_t>(w_) * h_, Cell{});
}

void TextGrid::set(int x, int y, Cell c) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  cells_[static_cast<size_t>(y) * w_ + x] = c;
}

void TextGrid::put(int x, int y, std::string_view s, Ink ink) {
  // UTF-8, one cell a character; a control character or a broken sequence
  // shows as '?'.
  for (size_t i = 0; i < s.size(); ++x) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    char32_t ch = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    bool ok = extra < 4 && i + extra < s.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      const auto more = static_cast<unsigned char>(s[i + k]);
      ok = (more & 0xC0) == 0x80;
      ch = (ch << 6) | (more & 0x3F);
    }
    i += ok ? extra + 1 : 1;
    if (!ok || ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) ch = U'?';
    set(x, y, {ch, ink, 0});
  }
}

std::string TextGrid::row_text(int y) const {
  std::string s;
  if (y < 0 || y >= h_) return s;
  for (int x = 0; x < w_; ++x) {
    const char32_t c = at(x, y).ch;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TextGrid lay_out(const Picture& p, int W, int H) {
  TextGrid g(W, H);
  LayoutTexts texts;
  lay_out(p, W, H, g, texts);
  return g;
}

void lay_out(const Picture& p, int W, int H, TextGrid& g, LayoutTexts& texts) {
  g.reset(W, H);
  if (p.scope && !p.help && H >= kMinBarRows && W >= kNarrowestBars) return lay_out_scopes(p, W, H, g, texts);
  if (p.pattern && !p.help && H >= kMinBarRows && W >= kNarrowestBars) return lay_out_pattern(p, W, H, g, texts);
  if (W <= 0 || H <= 0) return;
  const bool narrow = W < kMinBarColumns;
  const int n = static_cast<int>(p.bars.size());

  // The title line: the program and the file at the left, the corner label
  // at the right (the list place is on the time line).
  const std::string& right = p.corner;
  auto title_line = [&](int y) {
    const int rx = std::max(0, W - static_cast<int>(right.size()));
    put_cut(g, y, narrow ? "" : "VOZIVEZIVU  ", p.title, rx - 1);
    g.put(rx, y, right);
  };
  const std::string& position = position_text(p, W, texts.position);

  // Below 12 rows (or too narrow for a bar): the texts alone, as many lines as fit.
  if (H < kMinBarRows || W < kNarrowestBars || n == 0) {
    const std::string& time = time_text(p, true, texts.time);
    texts.line.clear();
    append_joined(texts.line, {position, time}, "  ");
    if (H == 1) {
      g.put(0, 0, texts.line);
    } else {
      title_line(0);
      if (H == 2) {
        g.put(0, 1, texts.line);
      } else {
        g.put(0, 1, position);
        g.put(0, 2, time);
      }
    }
    return;
  }

  // Rows for the bars: one column of them, or two when that is too tall.
  int bar_rows = n;
  int columns = 1;
  const int text_rows = 3;  // title, position, time
  if (bar_rows > H - text_rows && n > 1) {
    columns = 2;
    bar_rows = (n + 1) / 2;
  }
  bar_rows = std::min(bar_rows, H - text_rows);
  int spare = H - text_rows - bar_rows;
  const bool gap_before_status = spare-- > 0;
  const bool gap_after_title = spare-- > 0;
  const bool description = !p.description.empty() && spare-- > 0;

  int y = 0;
  title_line(y++);
  if (description) g.put(1, y++, p.description);
  if (gap_after_title) ++y;
  const int bars_top = y;
  if (p.help) {
    // In the bars' rows; in two columns when one is too tall and the
    // terminal is wide enough for two.
    size_t widest = 0;
    for (const std::string& line : p.help_lines) widest = std::max(widest, line.size());
    const int lines = static_cast<int>(p.help_lines.size());
    const bool two = lines > bar_rows && W >= 2 * static_cast<int>(widest) + 3;
    const int rows = two ? (lines + 1) / 2 : lines;
    for (int i = 0; i < lines; ++i) {
      const int row = i % std::max(1, rows), col = i / std::max(1, rows);
      if (row >= bar_rows || (col > 0 && !two)) continue;
      g.put(1 + col * (static_cast<int>(widest) + 2), bars_top + row, p.help_lines[static_cast<size_t>(i)]);
    }
  } else {
    const int column_width = columns == 1 ? W - 1 : (W - 1) / 2;
    for (int i = 0; i < n; ++i) {
      const int col = i / bar_rows;
      const int row = i % bar_rows;
      if (col >= columns) break;
      const bool muted = static_cast<size_t>(i) < p.muted.size() && p.muted[i];
      put_bar_row(g, col * (column_width + 1), bars_top + row, column_width, i + 1, p.bars[i], muted);
    }
  }
  y = bars_top + bar_rows;
  // A message on the row before the position, or else over the position.
  const std::string_view message = std::string_view(p.message).substr(0, static_cast<size_t>(W));
  if (gap_before_status) {
    if (!message.empty()) g.put(0, y, message, Ink::label);
    ++y;
  }
  if (!gap_before_status && !message.empty())
    g.put(0, y++, message, Ink::label);
  else
    g.put(0, y++, position);
  const std::string& time = time_text(p, narrow, texts.time);
  g.put(0, y, time);
  const std::string_view hint = p.help ? "h: back" : "h: keys";
  if (static_cast<int>(time.size() + hint.size()) + 2 <= W)
    g.put(W - static_cast<int>(hint.size()), y, hint, Ink::label);
}

}  // namespace tty
