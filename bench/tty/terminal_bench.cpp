// What a frame of the terminal display costs: the picture laid out in cells
// and drawn onto a pseudo-terminal (whose other end a thread
// reads and throws away, as a terminal emulator would read it), for a busy
// song whose bars all move every frame. The display shows 30 frames a second:
// core_share_at_30fps is the share of one core it takes (CPU time of the
// drawing thread, the system calls included).
//
//   build/bench/tty/terminal_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tty/layout.h"
#include "tty/terminal.h"

namespace {

constexpr double kFramesPerSecond = 30;

// `still`: the bars stand still, only the line number moves (most frames
// of a quiet song, where a frame changes a few cells).
tty::Picture busy_picture(int frame, bool still = false) {
  tty::Picture p;
  p.title = "demo.rad";
  p.description = "A busy song";
  p.corner = "50Hz";
  p.position = {{"Line", "L", std::to_string(frame % 64)},
                {"Pattern", "P", std::to_string(frame / 64 % 32)},
                {"Order", "O", std::to_string(frame / 256)},
                {"Speed", "S", "6"}};
  p.time = std::to_string(frame / 1800) + ":" + std::to_string(frame / 30 % 60 / 10) + std::to_string(frame / 30 % 10);
  p.list = "2/5";
  const int line = frame;
  if (still) frame = 0;
  p.position[0].value = std::to_string(line % 64);
  for (int i = 0; i < 9; ++i) {
    tty::Bar b;
    b.level = (frame / 2 + 7 * i) % 65;
    b.marker = 121 + (frame * 5 + 37 * i) % 108;
    b.freq = b.marker - frame % 40;
    p.bars.push_back(b);
  }
  return p;
}

// A pseudo-terminal of the given size whose output is read and dropped.
class DrainedPty {
 public:
  DrainedPty(int rows, int cols) {
    winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    reader_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master_, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~DrainedPty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

void BM_TerminalFrame(benchmark::State& state, const char* term, bool still = false) {
  setenv("TERM", term, 1);
  DrainedPty pty(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
  base::Fault why;
  auto terminal = tty::Terminal::open_on(pty.slave(), &why);
  if (!terminal) {
    state.SkipWithError(why.what.c_str());
    return;
  }
  int frame = 0;
  // The grid and the layout's texts kept from frame to frame, as the display keeps them.
  tty::TextGrid grid(0, 0);
  tty::LayoutTexts texts;
  for (auto _ : state) {
    tty::lay_out(busy_picture(frame++, still), terminal->width(), terminal->height(), grid, texts);
    terminal->show(grid);
  }
  terminal->close();
  // CPU seconds per frame times 30 frames, as a percentage of one core.
  state.counters["core_share_at_30fps_pct"] = benchmark::Counter(
      1.0 / (100 * kFramesPerSecond), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_TerminalFrame, colours256, "xterm-256color")->Args({80, 24})->Args({200, 60});
BENCHMARK_CAPTURE(BM_TerminalFrame, plain, "vt100")->Args({80, 24});
BENCHMARK_CAPTURE(BM_TerminalFrame, colours256_still, "xterm-256color", true)->Args({80, 24});

}  // namespace

BENCHMARK_MAIN();
