// --info for a RAD module; see module_info.h.
//
// The description is not part of the module record (the loader skips it);
// the loader's module::load_rad_description finds it in the file's bytes. In a RAD
// description byte 1 ends a line and bytes 2 to 31 stand for that many spaces.
#include "playback/module_info.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chip/opl.h"
#include "base/text.h"
#include "files/files.h"
#include "module/dorivu.h"
#include "player/dorivu_player.h"

namespace playback {
namespace {

// Turns a RAD module file into a plain text report, and picks a title from its description. The
// report has two sources: the loaded module record gives the header, instruments, orders and
// patterns, while the description is read again from the file's own bytes. The printing functions
// take the record as const and keep no state between calls, so their order sets nothing but the
// layout. The record belongs to print_module_info, which loads it first and frees it after the
// last section.
constexpr uint8_t kJumpMarker = 0x80;

constexpr long kNormalPeriod = chip::kPlayerPeriodNormal;  // PC timer ticks
constexpr long kSlowPeriod = chip::kPlayerPeriodSlow;
constexpr double kTimerClock = chip::kPcTimerClock;

// The upper half of the DOS code page (437) a RAD description is written
// in, as UTF-8.
const char* const kCodePage437[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ",      "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",      "¿", "⌐", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜",      "╛", "┐", "└", "┴",
    "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙",      "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ",      "Ω", "δ", "∞", "φ",
    "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// The description text of the file, lines split, in UTF-8; empty without one.
std::vector<std::string> read_description(const char* path) {
  // A file that can't be read, one without a description and one with a blank description all give
  // an empty list, so callers need just one test.
  std::vector<std::string> lines;
  std::vector<uint8_t> bytes;
  if (!files::read_file(path, static_cast<size_t>(module::kMaxFileSize), &bytes, nullptr)) return lines;
  const std::vector<uint8_t> text = module::load_rad_description(bytes.data(), bytes.size());
  if (text.empty()) return lines;
  std::string line;
  for (const uint8_t c : text) {
    if (c == 1) {
      lines.push_back(line);
      line.clear();
    } else if (c < 32) {
      // Byte 5 becomes five spaces; a zero byte appends nothing, so it vanishes from the text.
      line.append(static_cast<size_t>(c), ' ');
    } else if (c < 127) {
      line.push_back(static_cast<char>(c));
    } else if (c == 127) {
      line += "⌂";
    } else {
      // Bytes 128 to 255 map to table entries 0 to 127: byte 129 takes entry 1, "ü". The table
      // needs all 128 entries for this index to stay in range.
      line += kCodePage437[c - 128];
    }
  }
  // The last line needs no end byte, so it is added here. When the text does end with byte 1 this
  // adds an empty line, which the loop below removes.
  lines.push_back(line);
  // Blank lines at the end say nothing.
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  return lines;
}

}  // namespace

// Leading blank lines are passed over, and so is a line with nothing left after trimming and
// unquoting. An unreadable file gives an empty title, not an error.
std::string module_title(const std::string& path) {
  for (const std::string& line : read_description(path.c_str())) {
    const std::string title = base::unquoted(base::trimmed(line));
    if (!title.empty()) return title;
  }
  return "";
}

namespace {

const char* const kWaveNames[8] = {"sine", "half", "abs", "pulse", "even", "abs-even", "square", "saw"};
// Indexed by the effect number, 0 to 15. Entry 0 is null and must not reach printf: print_patterns
// neither records effect 0 nor looks it up.
const char* const kEffectNames[16] = {
    nullptr, "slide up", "slide down",   "tone slide", "cmd 4",      "tone+vol slide", "cmd 6", "cmd 7",
    "cmd 8", "cmd 9",    "volume slide", "cmd B",      "set volume", "break",          "cmd E", "set speed"};

// One operator: multiplier, output level, attack, decay, sustain level,
// release, waveform.
void print_operator(std::FILE* out, uint8_t r20, uint8_t r40, uint8_t r60, uint8_t r80, uint8_t rE0) {
  // The masks drop the flag bits that share a register with a value: an r40 of 0x8F prints level
  // 15. An r60 of 0xF4 prints attack 15 and decay 4. The waveform mask keeps the index within the
  // eight names.
  std::fprintf(out, "%2d %3d %2d %2d %2d %2d %-8s", r20 & 0x0F, r40 & 0x3F, r60 >> 4, r60 & 0x0F, r80 >> 4, r80 & 0x0F,
               kWaveNames[rE0 & 0x07]);
}

void print_instruments(std::FILE* out, const DORIVU& m) {
  // The file's number of each record (the inverse of inst_of).
  std::vector<int> number(m.num_inst, 0);
  // Zero means that no number leads to the record, which is why the search starts at 1. If several
  // numbers lead to one record, the highest is shown.
  for (int n = 1; n < module::kInstNumbers; ++n)
    if (m.inst_of[n] != module::kNoInst) number[m.inst_of[n]] = n;

  std::fprintf(out, "\nInstruments (%d):\n", m.num_inst);
  std::fprintf(out, "                ------------ modulator ------------  ------------- carrier -------------\n");
  std::fprintf(out, "   no conn fb   mul lvl  A  D  S  R wave             mul lvl  A  D  S  R wave\n");
  for (int k = 0; k < m.num_inst; ++k) {
    const DORIVUInst& i = m.Inst[k];
    if (number[k])
      std::fprintf(out, "  %3d ", number[k]);
    else
      std::fprintf(out, "    - ");  // no cell can name it
    // Bit 0 of cm selects the connection and bits 1 to 3 the feedback: 0x0D prints AM with
    // feedback 6.
    std::fprintf(out, "%-4s %2d    ", (i.cm & 1) ? "AM" : "FM", (i.cm >> 1) & 7);
    print_operator(out, i.m0, i.m1, i.m2, i.m3, i.m4);
    std::fprintf(out, "          ");
    print_operator(out, i.c0, i.c1, i.c2, i.c3, i.c4);
    std::fprintf(out, "\n");
  }
}

void print_orders(std::FILE* out, const DORIVU& m) {
  std::fprintf(out, "\nOrder list (%d; ->N continues at order N):", m.num_orders);
  if (m.num_orders == 0) std::fprintf(out, " empty");
  for (int i = 0; i < m.num_orders; ++i) {
    if (i % 16 == 0) std::fprintf(out, "\n  %3d:", i);
    // With the marker bit set, the low seven bits are an order index and not a pattern: 0x83
    // prints "->3", while 0x03 prints pattern 3.
    uint8_t v = m.Order[i].play_pattern;
    if (v & kJumpMarker)
      std::fprintf(out, " ->%d", v & 0x7F);
    else
      std::fprintf(out, " %2d", v);
  }
  std::fprintf(out, "\n");
}

void print_patterns(std::FILE* out, const DORIVU& m) {
  std::fprintf(out, "\nPatterns:\n");
  std::fprintf(out, "  pat  notes  lines  channels   effects\n");
  for (int p = 0; p < module::kPatterns; ++p) {
    bool in_orders = false;
    // The whole list is searched, including entries that a jump may keep from being played, so
    // this means listed and not necessarily heard.
    for (int i = 0; i < m.num_orders; ++i) in_orders |= m.Order[i].play_pattern == p;
    // A last_line of -1 means no used cell was found. Both masks use the plain index as bit
    // number: bit 0 of channels is the first channel, bit 1 of effects is effect 1.
    int notes = 0, last_line = -1;
    unsigned channels = 0, effects = 0;
    for (int c = 0; c < module::kChannels; ++c)
      for (int l = 0; l < module::kLines; ++l) {
        const DORIVUNote& n = m.Pat[p].channel[c].line[l];
        if (!n.is_used) continue;
        if (l > last_line) last_line = l;
        // A cell can be in use for its effect alone; it then counts towards the lines but not
        // towards the notes or the channels.
        if ((n.note[0] & 0x0F) != 0) {
          ++notes;
          channels |= 1u << c;
        }
        if (n.note[1] & 0x0F) effects |= 1u << (n.note[1] & 0x0F);
      }
    // An empty pattern is still shown when the order list names it, since it takes up playing
    // time.
    if (last_line < 0 && !in_orders) continue;
    // The line column is the last used line counted from 1, not the number of filled lines: a
    // single cell on line index 31 prints 32.
    std::fprintf(out, "  %3d  %5d  %5d  ", p, notes, last_line + 1);
    // Each channel keeps its own column: notes on the first and third channels alone print "1.3"
    // followed by dots.
    for (int c = 0; c < module::kChannels; ++c) std::fputc((channels >> c) & 1 ? '1' + c : '.', out);
    std::fprintf(out, "  ");
    bool first = true;
    for (int e = 1; e < 16; ++e)
      if ((effects >> e) & 1) {
        std::fprintf(out, "%s%s", first ? "" : ", ", kEffectNames[e]);
        first = false;
      }
    if (last_line < 0) std::fprintf(out, "(no data in the file)");
    // Here first is still true when no effect was printed, so the two spaces separate this remark
    // from a list of effects only when there is one.
    if (!in_orders) std::fprintf(out, "%s(not in the order list)", first ? "" : "  ");
    std::fprintf(out, "\n");
  }
}

}  // namespace

// Loading comes before any output, so a failure leaves out untouched. Past that point nothing
// returns early, which is what lets the single free at the end suffice.
bool print_module_info(const char* path, std::FILE* out, base::Fault* fault) {
  DORIVU* music = module::load_file(path, fault, nullptr);
  if (!music) return false;
  const DORIVU& m = *music;
  const long period = m.slow_timer ? kSlowPeriod : kNormalPeriod;
  std::fprintf(out, "%s: RAD module, version 1\n", path);
  std::fprintf(out, "  speed %d (ticks per line), timer %.1f Hz%s\n", m.initial_speed, kTimerClock / period,
               m.slow_timer ? " (slow)" : "");
  // The clock text gets whole seconds because the integer division drops the rest; the exact time
  // follows in brackets. A pass of 125400 ms prints as 125.400 s there.
  const long ms = player::pass_ms(&m);
  std::fprintf(out, "  length %s (one pass: %ld.%03ld s)\n", base::clock_text(static_cast<double>(ms / 1000)).c_str(),
               ms / 1000, ms % 1000);

  std::vector<std::string> text = read_description(path);
  if (!text.empty()) {
    std::fprintf(out, "\nDescription:\n");
    for (const std::string& line : text) std::fprintf(out, "  %s\n", line.c_str());
  }
  print_instruments(out, m);
  print_orders(out, m);
  print_patterns(out, m);
  // m refers to this record, so it has to be freed after the last print.
  free_dorivu(music);
  return true;
}

}  // namespace playback
