// The pattern view's page; see pattern.h.
#include "playback/pattern.h"

#include "module/dorivu.h"

namespace playback {

namespace {
// RAD's notes 1-12 run from C# to the C above; 15 is a key-off.
constexpr const char* kNoteNames[12] = {"C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-", "C-"};
constexpr int kKeyOff = 15;
// One table serves every digit of a cell: its first 16 characters are the hexadecimal digits, and
// the whole reaches index 31, the highest instrument number a cell can show.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
}  // namespace

std::string cell_text(const DORIVUNote& cell, bool compact) {
  std::string note = "---", inst = ".", effect = "...";
  if (cell.is_used) {
    // The low four bits hold the note and bits 4 to 6 the octave, so 0x41 is note 1 in octave 4,
    // "C#4"; bit 7 is masked off here.
    const int n = cell.note[0] & 0x0F, octave = (cell.note[0] >> 4) & 0x07;
    if (n >= 1 && n <= 12) {
      note = kNoteNames[n - 1];
      note.push_back(kDigits[octave]);
    } else if (n == kKeyOff)
      note = "===";
    const int number = module::cell_inst_number(cell);
    if (number > 0) inst.assign(1, kDigits[number]);
    const int command = cell.note[1] & 0x0F;
    if (command) {
      effect = {kDigits[command], kDigits[cell.effect >> 4], kDigits[cell.effect & 0x0F]};
    }
  }
  std::string text = note;
  if (!compact) text.push_back(' ');
  text.append(inst);
  if (!compact) text.push_back(' ');
  text.append(effect);
  return text;
}

// Drops a space only at index 3 or 5, where the long form has its separators, and keeps one found
// elsewhere.
std::string compact_cell(const std::string& cell) {
  std::string out;
  for (size_t i = 0; i < cell.size(); ++i)
    if (!(cell[i] == ' ' && (i == 3 || i == 5))) out.push_back(cell[i]);
  return out;
}

}  // namespace playback
