// A small program around tty::Terminal for the terminal tests: it shows a
// grid with its size, the colour mode and the keys it has read, and on the
// keys below leaves in one of the ways a session can end.
//   q        close the terminal, exit 0
//   c        abort() with the terminal open (a crash)
//   x        exit(3) with the terminal open
//   SIGTERM  close, exit 0
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tty/terminal.h"

int main() {
  base::Fault why;
  auto term = tty::Terminal::open(&why);
  if (!term) {
    std::printf("no terminal: %s\n", why.what.c_str());
    return 2;
  }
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
