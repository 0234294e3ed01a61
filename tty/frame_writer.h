// What a frame sends the terminal: the cells that differ from what the
// terminal shows, in runs, each run reached by one cursor move and drawn
// with the fewest changes of colour and attribute, all into one buffer for
// one write. The terminal's own strings (cursor move, colours, attributes,
// clearing) are taken from its terminfo entry once, when the writer is set
// up, so that a frame formats nothing through the terminal library.
//
// Each frame ends with the attributes and colours reset and the cursor at
// the top left, where the terminal library (which still sets the terminal
// up, reads its keys and gives it back) believes it to be.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tty/layout.h"
#include "tty/terminal.h"

namespace tty {

class FrameWriter {
 public:
  // Takes the strings of the terminal set up now (setupterm / newterm),
  // for the colours chosen and the encoding of the terminal's locale.
  // False when the terminal cannot move its cursor to a cell.
  bool set_up(Colours colours, bool utf8);

  // The bytes that bring the terminal from what it shows to `grid` (cut at
  // cols x rows), appended to `out`. Empty when nothing changed.
  void frame(const TextGrid& grid, int cols, int rows, std::string& out);

  // The terminal's screen is no longer what was drawn (a new size, a
  // resume after a suspend, a failed write): the next frame clears it and
  // draws every cell.
  void forget() { known_ = false; }

  // What a cell's look is: attributes and colours (-1: the terminal's own).
  struct Style {
    uint8_t attrs = 0;
    int16_t fg = -1, bg = -1;
    bool operator==(const Style&) const = default;
  };
  static constexpr uint8_t kBold = 1, kDim = 2, kReverse = 4;

 private:
  Style style_of(const Cell& c) const;
  void move(int x, int y, std::string& out);
  void change_style(const Style& want, std::string& out);
  void put_glyph(const Cell& c, std::string& out) const;

  Colours colours_ = Colours::none;
  bool utf8_ = false;
  bool ansi_move_ = false;       // cursor moves as ESC [ row ; col H, formatted here
  std::string cup_;              // else the terminal's own cursor move, through the library
  std::string home_, clear_, sgr0_, op_, bold_, dim_, rev_;
  bool sgr0_resets_colours_ = false;  // an ANSI reset (ESC [ m, ESC [ 0 m) sets the colours back too
  std::array<std::string, 256> fg_, bg_;  // the colour strings, by colour number
  std::array<int16_t, 127> shade_colour_{};  // the window's palette entries in the 256-colour set

  // What the terminal shows, cell by cell, and the size it was drawn at.
  std::vector<Cell> shown_;
  int shown_w_ = 0, shown_h_ = 0, cols_ = 0, rows_ = 0;
  bool known_ = false;
  // Where the cursor is while a frame is made (-1: not known), and the style in force.
  int at_x_ = -1, at_y_ = -1;
  Style style_;
  bool style_known_ = true;
};

}  // namespace tty
