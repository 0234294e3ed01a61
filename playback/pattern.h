// The pattern view's page: a RAD module's pattern as a tracker shows it, or
// for a MIDI song what each of its channels plays now.
//
// A cell is "C-4 1 A05": the note and its octave ("C#4"; "---" for none,
// "===" for a key-off), the instrument in one digit (1-9, then A-V for 10 to
// 31; "." for none) and the effect with its parameter in hexadecimal ("..."
// for none); the compact form leaves the spaces out ("C-41A05"), so that
// nine channels fit 80 columns.
#pragma once

#include <array>
#include <string>
#include <vector>

struct DORIVUNote;

namespace playback {

// A key's name by its number modulo 12, C first (MIDI keys and the chip's
// notes by pitch; a module's cells number their notes from C#).
inline constexpr const char* kKeyNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

inline constexpr int kPatternChannels = 9;
inline constexpr int kPatternLines = 64;

struct PatternPage {
  bool midi = false;
  // A module: the playing pattern's lines, cell by cell, and where it plays.
  std::vector<std::array<std::string, kPatternChannels>> lines;
  int line = 0, pattern = 0, order = 0, speed = 0;
  std::vector<int> orders;  // the order list: pattern numbers, -1 for a jump
  // A MIDI song: one line a channel that has played: "m1  C-4 E-4  Rock Organ".
  std::vector<std::string> channels;
};

// One cell's text, in the long form or the compact one.
std::string cell_text(const DORIVUNote& cell, bool compact);
// The compact form of a cell's long text ("C-4 1 A05" -> "C-41A05").
std::string compact_cell(const std::string& cell);

}  // namespace playback
