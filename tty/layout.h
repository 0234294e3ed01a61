// The terminal display's layout: a Picture laid out on a grid of character
// cells of the terminal's size, with each cell's ink. The terminal
// (terminal.h) turns the inks into colours or plain characters.
//
// 80x24 (and anything from 40 columns and 12 rows up):
//
//    VOZIVEZIVU  demo.rad                                       50Hz
//    the module's description
//
//    1 ============== ------------------------#
//    ...                                           nine bar rows (18 for an
//    9 ==========     ---------------#             OPL3's MIDI voices: two
//                                                  columns where rows are short)
//    Line: 12   Pattern: 3   Order: 5   Speed: 6
//    Time: 0:42   File 2/5   Paused               h: keys
//
// Each bar row: the row's number, the volume bar (the window's 65 volume
// columns over 4 to 21 cells), and the frequency area (the window's 320
// columns over the rest), where the decaying bar runs up to the marker.
// The description and the blank lines go first as rows get short; below 12
// rows the bars give way to the texts alone, and below 40 columns the
// texts take their short forms ("L12 P3 O5 S6").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tty/picture.h"

namespace tty {

enum class Ink : uint8_t {
  text,     // plain text
  label,    // a row number or a key's name, dimmer than the text
  volume,   // a cell of a volume bar; shade: the window's grey at that column (0-63)
  peak,     // a cell of a frequency bar; shade: the window's red ramp colour there (64-126)
  marker,   // the frequency marker; shade: the marker's brightest colour (126)
  playing,  // the pattern's playing line: shown in reverse
  dots,     // a scope cell: shade holds its 2x4 dots as a Braille pattern's bits (U+2800 + shade),
            // ch the plain character that stands for them where the terminal has no UTF-8
};

// The Braille bit of the dot in column 0-1, row 0-3 of a cell.
constexpr uint8_t braille_bit(int column, int row) {
  return static_cast<uint8_t>(row < 3 ? 1 << (row + 3 * column) : 0x40 << column);
}

struct Cell {
  char32_t ch = U' ';  // one character (a description's letters and signs beyond ASCII too)
  Ink ink = Ink::text;
  uint8_t shade = 0;
  uint16_t unused = 0;  // every byte of a cell is set: rows of cells compare as bytes
  bool operator==(const Cell&) const = default;
};
static_assert(std::has_unique_object_representations_v<Cell>, "a cell has no padding");

class TextGrid {
 public:
  TextGrid(int width, int height);
  // Every cell blank, at a new size (its memory kept where it is enough).
  void reset(int width, int height);
  int width() const { return w_; }
  int height() const { return h_; }
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y) * w_ + x]; }
  void set(int x, int y, Cell c);
  // Text from column x, cut at the right edge; bytes that are not printable
  // ASCII show as '?'.
  void put(int x, int y, std::string_view s, Ink ink = Ink::text);
  // The row's characters, trailing blanks removed (for tests and samples).
  std::string row_text(int y) const;

 private:
  int w_, h_;
  std::vector<Cell> cells_;
};

// Lays the picture out on a width x height grid (either may be 0).
TextGrid lay_out(const Picture& picture, int width, int height);

// The texts a layout puts together, kept by a caller that lays out frame
// after frame, so that a frame allocates nothing once they have grown.
struct LayoutTexts {
  std::string position, time, line;
  std::vector<uint8_t> dots;  // a scope's cells, as Braille bits
};
// The same into `grid` (made anew at the size), with the caller's texts.
void lay_out(const Picture& picture, int width, int height, TextGrid& grid, LayoutTexts& texts);

// The smallest terminal that shows the bars.
constexpr int kMinBarColumns = 40;
constexpr int kMinBarRows = 12;

}  // namespace tty
