// A small program around tty::Terminal for the terminal tests: it shows a
// grid with its size, the colour mode and the keys it has read, and on the
// keys below leaves in one of the ways a session can end.
//   q        close the terminal, exit 0
//   c        abort() with the terminal open (a crash)
//   x        exit(3) with the terminal open
//   SIGTERM  close, exit 0
//
//   tty_terminal_probe frames FIRST LAST
//            shows frames FIRST to LAST of a made-up sequence (each changes
//            runs of cells of the one before: every ink, shades, letters
//            beyond ASCII), then "frame LAST" on the top row; q ends it
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tty/terminal.h"

namespace {

// Frame `n` of the sequence: the one before with a few runs of cells changed.
void made_up_frame(tty::TextGrid& g, int n) {
  uint32_t seed = static_cast<uint32_t>(n) * 2654435761u + 1;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  const tty::Ink inks[] = {tty::Ink::text,   tty::Ink::label,  tty::Ink::volume, tty::Ink::peak,
                           tty::Ink::marker, tty::Ink::playing, tty::Ink::dots};
  const char32_t letters[] = {U'a', U'Z', U'7', U'=', U'-', U'#', U' ', U'\u00e9', U'\u00df', U'.'};
  for (int runs = 1 + static_cast<int>(next(6)); runs > 0; --runs) {
    const int y = 1 + static_cast<int>(next(static_cast<uint32_t>(g.height() - 1)));
    int x = static_cast<int>(next(static_cast<uint32_t>(g.width())));
    for (int k = 1 + static_cast<int>(next(12)); k > 0 && x < g.width(); --k, x += 1 + (next(4) == 0)) {
      tty::Cell c;
      c.ink = inks[next(7)];
      c.ch = letters[next(10)];
      c.shade = static_cast<uint8_t>(c.ink == tty::Ink::volume ? next(64)
                                     : c.ink == tty::Ink::dots ? 1 + next(255)
                                                               : 64 + next(63));
      if (c.ink == tty::Ink::dots && c.ch >= 0x80) c.ch = U'|';
      g.set(x, y, c);
    }
  }
}

int show_frames(tty::Terminal& term, int first, int last) {
  tty::TextGrid g(term.width(), term.height());
  for (int n = 1; n <= last; ++n) {
    made_up_frame(g, n);
    if (n >= first) term.show(g);
  }
  g.put(0, 0, "frame " + std::to_string(last));
  term.show(g);
  for (;;) {
    for (int k : term.read_keys(std::chrono::steady_clock::now() + std::chrono::milliseconds(30)))
      if (k == 'q') {
        term.close();
        return 0;
      }
    if (term.stop_requested()) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::Fault why;
  auto term = tty::Terminal::open(&why);
  if (!term) {
    std::printf("no terminal: %s\n", why.what.c_str());
    return 2;
  }
  if (argc == 4 && std::strcmp(argv[1], "frames") == 0) return show_frames(*term, std::atoi(argv[2]), std::atoi(argv[3]));
  const char* colours[] = {"none", "eight", "full"};
  std::string keys;
  for (;;) {
    tty::TextGrid g(term->width(), term->height());
    char size[64];
    std::snprintf(size, sizeof size, "%dx%d %s", term->width(), term->height(),
                  colours[static_cast<int>(term->colours())]);
    g.put(0, 0, size);
    g.put(0, 1, "keys:" + keys);
    g.set(0, 2, {'=', tty::Ink::volume, 63});
    g.set(1, 2, {'-', tty::Ink::peak, 126});
    g.set(2, 2, {'#', tty::Ink::marker, 126});
    term->show(g);
    for (int k : term->read_keys(std::chrono::steady_clock::now() + std::chrono::milliseconds(30))) {
      if (k == 'q') {
        term->close();
        std::printf("closed\n");
        return 0;
      }
      if (k == 'c') std::abort();
      if (k == 'x') std::exit(3);
      keys += ' ';
      keys += std::to_string(k);
    }
    if (term->stop_requested()) {
      term->close();
      std::printf("stopped\n");
      return 0;
    }
  }
}
