// A frame's bytes for the terminal; see frame_writer.h.
#include "tty/frame_writer.h"

#include <curses.h>
#include <term.h>
#include <wchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tty {

namespace {

constexpr char32_t kBraille = 0x2800;  // the Braille patterns block: its first cell has no dots
constexpr int16_t kUnknownColour = -2;
// Unchanged cells between two changed ones on a row, up to this many, are
// drawn again rather than stepped over with a cursor move (which is longer).
constexpr int kRewrittenGap = 4;
constexpr int16_t kBlack = 0, kRed = 1, kWhite = 7;

// A terminfo string without its padding ("$<5>", "$<2/>"): a terminal
// emulator needs none, and the terminal library itself sends none on a
// fast line.
std::string without_padding(const char* s) {
  std::string out;
  if (!s || s == reinterpret_cast<const char*>(-1)) return out;
  for (; *s; ++s) {
    if (s[0] == '$' && s[1] == '<') {
      const char* end = s + 2;
      while (*end && *end != '>') ++end;
      if (*end == '>') {
        s = end;
        continue;
      }
    }
    out.push_back(*s);
  }
  return out;
}

const char* capability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  return s && s != reinterpret_cast<const char*>(-1) ? s : nullptr;
}

// The window's palette in the xterm 256-colour set: greys 0-63 to the
// nearest of black, the 24-step grey ramp and white; the red ramp 64-126 to
// the nearest red of the 6x6x6 colour cube.
int16_t xterm_colour(int shade) {
  auto nearest = [](int level, const int* levels, const int16_t* colours, int count) {
    int best = 0;
    for (int i = 1; i < count; ++i)
      if (std::abs(levels[i] - level) < std::abs(levels[best] - level)) best = i;
    return colours[best];
  };
  if (shade < 64) {
    int levels[26];
    int16_t colours[26];
    levels[0] = 0, colours[0] = 16;
    for (int k = 0; k < 24; ++k) levels[k + 1] = 8 + 10 * k, colours[k + 1] = static_cast<int16_t>(232 + k);
    levels[25] = 255, colours[25] = 231;
    return nearest(shade * 255 / 63, levels, colours, 26);
  }
  const int levels[6] = {0, 95, 135, 175, 215, 255};
  const int16_t colours[6] = {16, 16 + 36, 16 + 72, 16 + 108, 16 + 144, 16 + 180};
  return nearest((shade - 64) * 255 / 63, levels, colours, 6);
}

// The older colour strings (setf, setb) number red and blue the other way round.
int pc_colour(int c) { return c < 8 ? ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) : c; }

void append_number(std::string& out, int n) {
  char digits[12];
  int k = 0;
  do digits[k++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) > 0);
  while (k > 0) out.push_back(digits[--k]);
}

}  // namespace

bool FrameWriter::set_up(Colours colours, bool utf8) {
  colours_ = colours;
  utf8_ = utf8;
  cup_ = without_padding(capability("cup"));
  if (cup_.empty()) return false;
  ansi_move_ = cup_ == "\x1b[%i%p1%d;%p2%dH";
  home_ = without_padding(capability("home"));
  clear_ = without_padding(capability("clear"));
  sgr0_ = without_padding(capability("sgr0"));
  op_ = without_padding(capability("op"));
  bold_ = without_padding(capability("bold"));
  dim_ = without_padding(capability("dim"));
  rev_ = without_padding(capability("rev"));
  sgr0_resets_colours_ = sgr0_.find("\x1b[m") != std::string::npos || sgr0_.find("\x1b[0m") != std::string::npos;
  if (colours != Colours::none) {
    const char* setaf = capability("setaf");
    const char* setab = capability("setab");
    const bool pc = !setaf || !setab;
    if (pc) setaf = capability("setf"), setab = capability("setb");
    const int count = colours == Colours::full ? 256 : 8;
    for (int n = 0; n < count && setaf && setab; ++n) {
      const int c = pc ? pc_colour(n) : n;
      fg_[static_cast<size_t>(n)] = without_padding(tiparm(setaf, c));
      bg_[static_cast<size_t>(n)] = without_padding(tiparm(setab, c));
    }
    for (int shade = 0; shade < static_cast<int>(shade_colour_.size()); ++shade)
      shade_colour_[static_cast<size_t>(shade)] = xterm_colour(shade);
  }
  known_ = false;
  return true;
}

FrameWriter::Style FrameWriter::style_of(const Cell& c) const {
  Style s;
  switch (c.ink) {
    case Ink::text:
      break;
    case Ink::label:
      s.attrs = kDim;
      break;
    case Ink::playing:
      s.attrs = kReverse;
      break;
    case Ink::dots:
      if (!utf8_) s.attrs = kBold;
      break;
    case Ink::volume:
    case Ink::peak:
    case Ink::marker:
      if (colours_ == Colours::full) {
        s.fg = kWhite;
        s.bg = shade_colour_[std::min<size_t>(c.shade, shade_colour_.size() - 1)];
      } else if (colours_ == Colours::eight) {
        if (c.ink == Ink::volume) s.fg = kBlack, s.bg = kWhite;
        if (c.ink == Ink::peak) s.fg = kBlack, s.bg = kRed;
        if (c.ink == Ink::marker) s.fg = kRed, s.attrs = kBold;
      } else if (c.ink == Ink::marker) {
        s.attrs = kBold;
      }
      break;
  }
  // An attribute the terminal has no string for is not shown (nor turned off).
  if (bold_.empty()) s.attrs &= static_cast<uint8_t>(~kBold);
  if (dim_.empty()) s.attrs &= static_cast<uint8_t>(~kDim);
  if (rev_.empty()) s.attrs &= static_cast<uint8_t>(~kReverse);
  return s;
}

void FrameWriter::put_glyph(const Cell& c, std::string& out) const {
  char32_t ch = c.ch;
  if (c.ink == Ink::dots) {
    if (utf8_) ch = kBraille + c.shade;
  } else if ((c.ink == Ink::volume || c.ink == Ink::peak) && colours_ != Colours::none) {
    ch = U' ';  // the colour is the bar
  } else if (c.ink == Ink::marker && colours_ != Colours::none) {
    ch = colours_ == Colours::full ? U' ' : U'#';
  } else if (ch >= 0x80) {
    // Beyond ASCII: the character itself where the terminal's locale is
    // UTF-8 and it takes one cell, else '?'.
    if (!utf8_ || wcwidth(static_cast<wchar_t>(ch)) != 1) ch = U'?';
  }
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

void FrameWriter::move(int x, int y, std::string& out) {
  if (at_x_ == x && at_y_ == y) return;
  if (x == 0 && y == 0 && !home_.empty()) {
    out += home_;
  } else if (ansi_move_) {
    out += "\x1b[";
    append_number(out, y + 1);
    out.push_back(';');
    append_number(out, x + 1);
    out.push_back('H');
  } else {
    out += without_padding(tiparm(cup_.c_str(), y, x));
  }
  at_x_ = x, at_y_ = y;
}

void FrameWriter::change_style(const Style& want, std::string& out) {
  if (style_known_ && style_ == want) return;
  if (!style_known_ || (style_.attrs & ~want.attrs)) {
    out += sgr0_;
    style_.attrs = 0;
    style_.fg = style_.bg =
        !style_known_ || (colours_ != Colours::none && !sgr0_resets_colours_) ? kUnknownColour : int16_t{-1};
    style_known_ = true;
  }
  if ((want.fg < 0 && style_.fg != -1) || (want.bg < 0 && style_.bg != -1)) {
    if (colours_ != Colours::none) out += op_;
    style_.fg = style_.bg = -1;
  }
  if (want.fg >= 0 && want.fg != style_.fg) out += fg_[static_cast<size_t>(want.fg)];
  if (want.bg >= 0 && want.bg != style_.bg) out += bg_[static_cast<size_t>(want.bg)];
  const uint8_t on = want.attrs & static_cast<uint8_t>(~style_.attrs);
  if (on & kBold) out += bold_;
  if (on & kDim) out += dim_;
  if (on & kReverse) out += rev_;
  style_ = want;
}

void FrameWriter::frame(const TextGrid& grid, int cols, int rows, std::string& out) {
  const int w = std::max(0, std::min(grid.width(), cols));
  const int h = std::max(0, std::min(grid.height(), rows));
  const size_t start = out.size();
  if (!known_ || w != shown_w_ || h != shown_h_ || cols != cols_ || rows != rows_) {
    // The screen cleared (in the terminal's own colours), or where the
    // terminal cannot clear, every cell drawn.
    style_known_ = false;
    change_style(Style{}, out);
    at_x_ = at_y_ = -1;
    Cell blank;
    if (!clear_.empty()) {
      out += clear_;
      at_x_ = at_y_ = 0;
    } else {
      blank.ch = 0;  // no character: every cell differs from it
    }
    shown_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), blank);
    shown_w_ = w, shown_h_ = h, cols_ = cols, rows_ = rows;
    known_ = true;
  }
  for (int y = 0; y < h; ++y) {
    const Cell* row = &grid.at(0, y);
    Cell* seen = &shown_[static_cast<size_t>(y) * static_cast<size_t>(w)];
    // Most rows stand still from one frame to the next.
    if (std::memcmp(row, seen, static_cast<size_t>(w) * sizeof(Cell)) == 0) continue;
    for (int x = 0; x < w; ++x) {
      if (row[x] == seen[x]) continue;
      // The bottom right cell would scroll some terminals: left out (and
      // taken as shown, so that its row can stand still).
      if (y == rows - 1 && x == cols - 1) {
        seen[x] = row[x];
        continue;
      }
      if (at_y_ == y && at_x_ >= 0 && at_x_ < x && x - at_x_ <= kRewrittenGap) {
        for (int k = at_x_; k < x; ++k) {
          change_style(style_of(row[k]), out);
          put_glyph(row[k], out);
        }
      } else {
        move(x, y, out);
      }
      change_style(style_of(row[x]), out);
      put_glyph(row[x], out);
      seen[x] = row[x];
      // At the right edge the cursor waits there or has wrapped, by terminal.
      at_x_ = x + 1 < cols ? x + 1 : -1;
      if (at_x_ < 0) at_y_ = -1;
    }
  }
  if (out.size() == start) return;
  change_style(Style{}, out);
  move(0, 0, out);
}

}  // namespace tty
