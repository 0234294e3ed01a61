// What a frame of the window costs: the visualiser drawing one frame into the
// 320x200 buffer (cleared first), and enlarging it for a --scale window. The
// window shows 70 frames a second; frames_a_second says how many such frames
// one core could draw (70 / frames_a_second is the share of a core).
//
//   build-*/bench/screen/screen_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/allegro_system.h"
#include "playback/channel_bars.h"
#include "screen/picture_copy.h"
#include "screen/visualiser.h"

namespace {

constexpr int W = 320, H = 200;

bool library() {
  static const bool started = platform::start_library(false);
  return started;
}

// Nine channels as in a busy song: every bar and marker drawn, the
// frequency bars restarted often.
struct Scene {
  ADLChannels channels[module::kChannels];
  playback::PlaybackPosition position;
  Scene() {
    std::memset(channels, 0, sizeof channels);
    position.line = 63;
    position.pattern = 31;
    position.order = 127;
    position.speed = 6;
  }
  playback::ChannelBars bars;
  void step(int frame) {
    for (int i = 0; i < module::kChannels; ++i) {
      channels[i].vol = (frame / 8 + 7 * i) % 65;
      channels[i].freq = 363 + (frame * 5 + 37 * i) % 324;
    }
  }
};

// Arg 0: drawn with the library's calls; 1: made of the pieces the window
// draws once (the same picture). The position moves to another line every
// sixth frame.
void BM_DrawFrame(benchmark::State& state) {
  if (!library()) {
    state.SkipWithError("the library did not start");
    return;
  }
  BITMAP* buffer = create_bitmap_ex(8, W, H);
  auto pieces = state.range(0) ? window::FramePieces::make(W) : nullptr;
  Scene scene;
  int frame = 0;
  for (auto _ : state) {
    scene.step(frame++);
    scene.position.line = frame / 6 % 64;
    clear_bitmap(buffer);
    window::draw_frame(buffer, scene.bars.step(scene.channels), scene.position, W, pieces.get());
    benchmark::DoNotOptimize(buffer->line[0][0]);
  }
  state.counters["frames_a_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  pieces.reset();
  destroy_bitmap(buffer);
}
BENCHMARK(BM_DrawFrame)->Arg(0)->Arg(1);

void BM_EnlargeFrame(benchmark::State& state) {
  if (!library()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const int scale = static_cast<int>(state.range(0));
  BITMAP* buffer = create_bitmap_ex(8, W, H);
  BITMAP* enlarged = create_bitmap_ex(8, W * scale, H * scale);
  clear_to_color(buffer, 60);
  for (auto _ : state) {
    stretch_blit(buffer, enlarged, 0, 0, W, H, 0, 0, W * scale, H * scale);
    benchmark::DoNotOptimize(enlarged->line[0][0]);
  }
  state.counters["frames_a_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  destroy_bitmap(enlarged);
  destroy_bitmap(buffer);
}
BENCHMARK(BM_EnlargeFrame)->Arg(2)->Arg(4)->Arg(8);

// What changed between two frames of the busy scene (the rectangles the
// window copies). Arg 1: the caches emptied before the frame is drawn, as
// after the frame loop's sleep on a busy machine (the emptying and the
// drawing are not timed).
void BM_ChangedRects(benchmark::State& state) {
  if (!library()) {
    state.SkipWithError("the library did not start");
    return;
  }
  BITMAP* buffer = create_bitmap_ex(8, W, H);
  Scene scene;
  std::vector<unsigned char> shown(static_cast<size_t>(W) * H);
  std::vector<unsigned char> other(size_t{32} << 20);
  int frame = 0;
  size_t rects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int y = 0; y < H; ++y) std::memcpy(&shown[static_cast<size_t>(y) * W], buffer->line[y], W);
    if (state.range(0)) {
      for (size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<unsigned char>(other[i] + 1);
      benchmark::ClobberMemory();
    }
    // The frame is drawn right before it is compared: it is in the cache.
    scene.step(frame++);
    clear_bitmap(buffer);
    window::draw_frame(buffer, scene.bars.step(scene.channels), scene.position, W);
    state.ResumeTiming();
    rects += window::changed_rects(buffer->line, shown.data(), W, H).size();
  }
  state.counters["rects_a_frame"] = static_cast<double>(rects) / static_cast<double>(state.iterations());
  destroy_bitmap(buffer);
}
BENCHMARK(BM_ChangedRects)->Arg(0)->Arg(1);

// A frame's whole work on the picture before it goes to the library: the
// buffer cleared, the frame made of the pieces, its changed rectangles found
// and copied into the frame shown. Arg 0: the whole picture cleared and
// compared (as before the ink); 1: only the columns either frame drew (the
// window's way). Arg 2 as Arg of BM_ChangedRects: 1 empties the caches
// first (not timed).
void BM_FrameWork(benchmark::State& state) {
  if (!library()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const bool inked = state.range(0) != 0;
  BITMAP* buffer = create_bitmap_ex(8, W, H);
  clear_bitmap(buffer);
  auto pieces = window::FramePieces::make(W);
  window::Ink ink(W, H);
  pieces->mark_into(&ink);
  Scene scene;
  std::vector<unsigned char> shown(static_cast<size_t>(W) * H);
  std::vector<int> shown_ink(H, W), reach(H, W);
  std::vector<window::Rect> rects;
  std::vector<unsigned char> other(size_t{32} << 20);
  int frame = 0;
  for (auto _ : state) {
    if (state.range(1)) {
      state.PauseTiming();
      for (size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<unsigned char>(other[i] + 1);
      benchmark::ClobberMemory();
      state.ResumeTiming();
    }
    scene.step(frame++);
    scene.position.line = frame / 6 % 64;
    if (inked)
      window::clear_inked(buffer, ink);
    else
      clear_bitmap(buffer);
    ink.clear();
    window::draw_frame(buffer, scene.bars.step(scene.channels), scene.position, W, pieces.get());
    if (inked)
      for (int y = 0; y < H; ++y) reach[y] = std::max(ink[y], shown_ink[y]);
    window::changed_rects(buffer->line, shown.data(), W, H, &rects, reach.data());
    for (const window::Rect& r : rects)
      for (int y = r.y; y < r.y + r.h; ++y)
        std::memcpy(&shown[static_cast<size_t>(y) * W + r.x], buffer->line[y] + r.x, static_cast<size_t>(r.w));
    std::copy(ink.rows(), ink.rows() + H, shown_ink.begin());
    benchmark::DoNotOptimize(shown.data());
  }
  pieces.reset();
  destroy_bitmap(buffer);
}
BENCHMARK(BM_FrameWork)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace

BENCHMARK_MAIN();
