// The machine clock and its timer callbacks, its port time, and the register logs it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "reglog/vgm_log.h"
#include "tests/platform/vgm_reader.h"

namespace {

using platform::CardConfig;
using platform::Machine;

std::vector<uint64_t> g_calls;
void record_call() { g_calls.push_back(platform::machine().frames()); }

// The frame before which the n-th call (n from 1) of a timer installed at frame 0 runs.
uint64_t expected_frame(uint64_t n, uint64_t period) {
  const uint64_t due = n * period * Machine::kFrameRate;
  return (due + Machine::kTimerClock - 1) / Machine::kTimerClock;
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CardConfig none;
    none.chip = chip::ChipKind::none;
    platform::machine().configure(none);
    g_calls.clear();
  }
};

TEST_F(MachineTest, ARemovedCallbackNeverRunsAgain) {
  platform::machine().install_int_ex(record_call, 23863);
  platform::machine().advance(Machine::kFrameRate);  // one second
  EXPECT_EQ(g_calls.size(), 50u);                    // the 50th is due at frame 49715, the second's last
  platform::machine().remove_int(record_call);
  platform::machine().advance(Machine::kFrameRate);
  EXPECT_EQ(g_calls.size(), 50u);
  EXPECT_FALSE(platform::machine().has_timer(record_call));
}

// A callback that makes frames itself (as a wait inside it would) is not
// entered again; the ticks that fell due meanwhile run right after it, back
// to back, at the frame where it returned.
int g_depth = 0;
int g_max_depth = 0;
void waiting_call() {
  ++g_depth;
  g_max_depth = std::max(g_max_depth, g_depth);
  record_call();
  if (g_calls.size() == 1) platform::machine().advance(3 * 1194);  // about three periods of 23863 ticks
  --g_depth;
}

TEST_F(MachineTest, ACallbackIsNeverReentered) {
  g_depth = g_max_depth = 0;
  platform::machine().install_int_ex(waiting_call, 23863);
  platform::machine().advance(10 * 1000);
  EXPECT_EQ(g_max_depth, 1);
  // Call 1 at its own frame; calls 2-4 fell due during its wait and run when it returns.
  ASSERT_GE(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[0], expected_frame(1, 23863));
  EXPECT_EQ(g_calls[1], expected_frame(1, 23863) + 3 * 1194);
  EXPECT_EQ(g_calls[2], g_calls[1]);
  EXPECT_EQ(g_calls[3], g_calls[1]);
  EXPECT_EQ(g_calls[4], expected_frame(5, 23863));
  platform::machine().remove_int(waiting_call);
}

std::vector<int> g_order;
void first_call() {
  g_order.push_back(1);
  platform::machine().remove_int(record_call);  // due at the same frame as this one
}
void second_call() { g_order.push_back(2); }

TEST_F(MachineTest, CallbacksRemovedByACallbackDoNotRun) {
  g_order.clear();
  platform::machine().install_int_ex(first_call, 23863);
  platform::machine().install_int_ex(record_call, 23863);
  platform::machine().install_int_ex(second_call, 23863);
  platform::machine().advance(2 * 1000);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_order, (std::vector<int>{1, 2, 1, 2}));  // ties run in the order installed
  platform::machine().remove_int(first_call);
  platform::machine().remove_int(second_call);
}

std::atomic<int> g_thread_calls{0};
void count_call() { g_thread_calls.fetch_add(1); }

TEST_F(MachineTest, RemovalFromAnotherThreadHoldsWhileTheClockRuns) {
  g_thread_calls = 0;
  platform::machine().install_int_ex(count_call, 23863);
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    std::vector<int16_t> buf(2 * 256);
    while (!stop) platform::machine().run(buf.data(), 256);
  });
  while (g_thread_calls < 20) std::this_thread::yield();
  platform::machine().remove_int(count_call);
  const int after_removal = g_thread_calls.load();
  const uint64_t frame = platform::machine().frames();
  while (platform::machine().frames() < frame + 10 * 1000) std::this_thread::yield();
  stop = true;
  renderer.join();
  EXPECT_EQ(g_thread_calls.load(), after_removal);
}

// A wait for the machine lock with a look in place runs the look while
// another thread holds the lock, and then holds it itself: no other thread
// has it until it lets go (and a thread-checking build sees the wait's lock
// as such: a lock it does not see is reported as the unlock of one not held).
TEST(MachineLock, AWaitThatLooksRunsTheLookUntilTheLockIsFreeAndThenHoldsIt) {
  platform::MachineMutex lock;
  std::atomic<int> looks{0};
  std::atomic<bool> held{false};
  std::thread holder([&] {
    lock.lock();
    held = true;
    while (looks < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    platform::LookWhileWaiting looking([&] { ++looks; });
    lock.lock();
  }
  EXPECT_GE(looks, 2);
  holder.join();
  bool other_got_it = true;
  std::thread([&] {
    other_got_it = lock.try_lock();
    if (other_got_it) lock.unlock();
  }).join();
  EXPECT_FALSE(other_got_it);
  lock.unlock();
}

TEST_F(MachineTest, RunToNextTimerStopsBetweenTicks) {
  platform::machine().install_int_ex(record_call, 23863);
  std::vector<int16_t> buf(2 * 4096);
  // First call due at frame 995 (23863 * 49716 / 1193181 rounded up).
  EXPECT_EQ(platform::machine().frames_to_timer(record_call), expected_frame(1, 23863));
  EXPECT_EQ(platform::machine().run_to_next_timer(buf.data(), 4096), expected_frame(1, 23863));
  EXPECT_TRUE(g_calls.empty());  // due now, not yet run
  EXPECT_EQ(platform::machine().frames_to_timer(record_call), 0u);
  EXPECT_EQ(platform::machine().run_to_next_timer(buf.data(), 10), 10u);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(platform::machine().timer_runs(), 1u);
  EXPECT_EQ(platform::machine().frames_to_timer(second_call), SIZE_MAX);
  platform::machine().remove_int(record_call);
}

TEST_F(MachineTest, RestMovesTheClockWhenNoRendererOwnsIt) {
  platform::machine().rest(100);
  EXPECT_EQ(platform::machine().frames(), 4972u);  // 100 ms of 49716 Hz, rounded up
}

TEST(RegisterLogTest, WritesFramesBetweenWrites) {
  const std::string path = ::testing::TempDir() + "/regs.log";
  reglog::RegisterLog log;
  ASSERT_TRUE(log.open(path, chip::ChipKind::opl2));
  log.write(0x001, 0x20, 0);
  log.write(0x0B0, 0x31, 0);
  log.write(0x1BD, 0xC0, 100);
  ASSERT_TRUE(log.close(150));
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_STREQ(std::string(buf, n).substr(std::string(buf, n).find("chip")).c_str(),
               "chip opl2\nw 001 20\nw 0b0 31\ng 100\nw 1bd c0\ng 50\n");
}

// Waits take the shortest commands (0x70-0x7F, 0x62, 0x63, 0x61 up to 65535
// samples) and carry the remainder of the 49716 -> 44100 Hz conversion, so
// that a write's sample is its frame's, however long the log. The loop
// starts at a marked place; an unmarked frame is no loop.
TEST(VgmLogTest, WaitsCarryTheRemainderAndUseTheShortCommands) {
  const std::string path = ::testing::TempDir() + "/regs.vgm";
  reglog::VgmLog log;
  ASSERT_TRUE(log.open(path, chip::ChipKind::opl3));
  log.sound_starts(1000);
  // Frames (after the start) whose samples are 1, 17, 17+735, +882, then far on.
  auto frame_of = [](uint64_t sample) { return 1000 + (sample * 49716 + 44099) / 44100; };
  const uint64_t samples[] = {1, 17, 17 + 735, 17 + 735 + 882, 17 + 735 + 882 + 200000};
  for (uint64_t s : samples) {
    if (s == samples[2]) log.mark_position(frame_of(s));
    log.write(0x1B0, 0x20, frame_of(s));
  }
  for (uint64_t f = 0; f < 10 * 60 * 49716; f += 997) log.write(0x0A0, 0x11, frame_of(samples[4]) + f);
  const uint64_t end = frame_of(samples[4]) + 10 * 60 * 49716;
  log.set_loop_start(frame_of(samples[3]));  // never marked
  log.set_loop_start(frame_of(samples[2]));
  ASSERT_TRUE(log.close(end));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const vgmtest::Vgm vgm = vgmtest::read_vgm(bytes);
  ASSERT_EQ(vgm.error, "");
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(vgm.writes[i].sample, samples[i]);
    EXPECT_EQ(vgm.writes[i].command, 0x5F);  // the second bank
  }
  EXPECT_EQ(vgm.writes[5].command, 0x5E);
  EXPECT_EQ(vgm.waited, reglog::VgmLog::samples_at(end - 1000));
  EXPECT_EQ(vgm.total_samples, vgm.waited);
  EXPECT_EQ(vgm.eof_offset, bytes.size() - 4);
  const size_t data = 0x80;
  EXPECT_EQ(bytes[data], 0x70);      // wait 1
  EXPECT_EQ(bytes[data + 4], 0x7F);  // wait 16
  EXPECT_EQ(bytes[data + 8], 0x62);
  EXPECT_EQ(bytes[data + 12], 0x63);
  EXPECT_EQ(bytes[data + 16], 0x61);  // 200000 samples: 65535 at a time
  EXPECT_EQ(bytes[data + 17] | bytes[data + 18] << 8, 0xFFFF);
  EXPECT_EQ(vgm.loop_offset + 0x1C, data + 9u);  // after the wait that reaches the marked frame
  EXPECT_EQ(vgm.loop_write, 2u);
  EXPECT_EQ(vgm.loop_sample, static_cast<int64_t>(samples[2]));
  EXPECT_EQ(vgm.loop_samples, vgm.total_samples - samples[2]);
  EXPECT_EQ(vgm.title, "");
}

}  // namespace

namespace {

// One FM register write through the ports, with the status reads an OPL2
// driver waits with (6 after the number, 35 after the value).
void opl2_write(uint8_t reg, uint8_t value) {
  outportb(0x388, reg);
  for (int i = 0; i < 6; ++i) inportb(0x388);
  outportb(0x389, value);
  for (int i = 0; i < 35; ++i) inportb(0x388);
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

int g_tick = 0;
// Tick 1 starts a sustained note on channel 0 with a slow release; tick 10
// releases it and, ten writes later, as a player loading the next instrument
// would, keys it on again.
void note_again() {
  ++g_tick;
  if (g_tick == 1) {
    opl2_write(0x20, 0x21);
    opl2_write(0x23, 0x21);  // sustained, multiplier 1
    opl2_write(0x40, 0x10);
    opl2_write(0x43, 0x00);
    opl2_write(0x60, 0xF6);
    opl2_write(0x63, 0xF6);  // fast attack and decay
    opl2_write(0x80, 0xA3);
    opl2_write(0x83, 0xA3);  // held 30 dB down, slow release
    opl2_write(0xA0, 0x6B);
    opl2_write(0xB0, 0x31);
  } else if (g_tick == 10) {
    opl2_write(0xB0, 0x11);  // key off
    for (int i = 0; i < 10; ++i) opl2_write(0x40, 0x10);
    opl2_write(0xB0, 0x31);  // key on again
  }
}

}  // namespace

// The port accesses take their time on the machine clock: the writes of one
// callback reach the chip over several frames, so a note keyed off and on
// again within one tick starts again from its attack, as on the real card.
TEST_F(MachineTest, PortAccessesTakeTheirTimeSoARepeatedNoteStartsAgain) {
  CardConfig opl2;
  opl2.chip = chip::ChipKind::opl2;
  platform::machine().configure(opl2);
  g_tick = 0;
  const uint64_t before = platform::machine().frames();
  opl2_write(0x01, 0x00);
  // 42 accesses of 23/35 us: a little over one frame.
  EXPECT_EQ(platform::machine().frames() - before, 1u);

  platform::machine().install_int_ex(note_again, 23863);  // 50 a second
  std::vector<int16_t> sound(2u * Machine::kFrameRate / 4);
  platform::machine().run(sound.data(), sound.size() / 2);
  platform::machine().remove_int(note_again);
  // Ticks 9 and 10 fall due around frames 8948 and 9943; the restarted note
  // is far louder just after tick 10 than the held one just before it.
  const double decayed = rms(sound, 2 * 9400, 2 * 9900);
  const double again = rms(sound, 2 * 10100, 2 * 10600);
  EXPECT_GT(again, decayed * 4) << "decayed " << decayed << ", again " << again;
}

// Every status read answers with the chip's status at that very access: the
// bus time of the accesses before it has made its frames, and a timer flag
// shows from the first read after the frame where the timer ran out, whether
// the reads' own bus time or the clock made that frame. Reads of the first
// chip's status port alone, and mixed with the second chip's; each taking
// the lock, and under the machine's Lock as the FM driver reads.
TEST_F(MachineTest, EveryStatusReadSeesTheFramesMadeBeforeIt) {
  const struct {
    const char* name;
    int second_chip_every;  // every n-th read is of the second chip's status port; 0: none
    bool under_lock;
  } cases[] = {{"one port", 0, false},
               {"two ports", 3, false},
               {"one port under the Lock", 0, true},
               {"two ports under the Lock", 3, true}};
  constexpr uint64_t kAccessTime = Machine::kPortAccessNs * Machine::kFrameRate;
  constexpr uint64_t kFrameTime = 1000000000;
  for (const auto& c : cases) {
    CardConfig dual;
    dual.chip = chip::ChipKind::dual;
    dual.port = 0x388;  // the pair alone at 388-38B: the second chip's status at 38A
    platform::machine().configure(dual);
    uint64_t accesses = 0;      // since configure()
    uint64_t clock_frames = 0;  // made by the clock, not by port accesses
    auto write = [&](uint8_t reg, uint8_t value) {
      outportb(0x388, reg);
      outportb(0x389, value);
      accesses += 2;
    };
    std::optional<Machine::Lock> lock;
    if (c.under_lock) lock.emplace(platform::machine());
    write(0x02, 0xFF);  // timer 1 runs out after one step of 4 frames
    write(0x04, 0x01);
    uint64_t runs_out = (platform::machine().frames() / 4 + 1) * 4;
    int flags_seen = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t before = platform::machine().frames();
      ASSERT_EQ(before, accesses * kAccessTime / kFrameTime + clock_frames) << c.name << ", read " << i;
      const bool second = c.second_chip_every && i % c.second_chip_every == 0;
      const uint8_t status = inportb(second ? 0x38A : 0x388);
      ++accesses;
      const uint8_t expected = second || before < runs_out ? 0x06 : 0xC6;
      ASSERT_EQ(status, expected) << c.name << ", read " << i << " at frame " << before;
      if (status & 0x40) {
        ++flags_seen;
        write(0x04, 0x80);  // clears the flag; the timer runs on
        runs_out = (platform::machine().frames() / 4 + 1) * 4;
      }
      if (i % 97 == 0) {
        platform::machine().discard_pending_frames();  // so that the clock makes a new frame
        platform::machine().advance(1);
        ++clock_frames;
      }
    }
    EXPECT_GT(flags_seen, 10) << c.name;
  }
}

namespace {
int g_rearms = 0;
// Re-arms itself with the same period after a run that made frames of its own
// (a few hundred port accesses), as the library's MIDI player does.
void rearm_after_work() {
  g_calls.push_back(platform::machine().frames());
  for (int i = 0; i < 300; ++i) inportb(0x388);
  if (++g_rearms < 20) platform::machine().install_int_ex(rearm_after_work, 23863);
}
}  // namespace

// A callback installed again keeps counting from its last tick, so one that
// re-arms itself does not fall behind by the time it takes.
TEST_F(MachineTest, ReinstallingCountsTheNewPeriodFromTheLastTick) {
  g_rearms = 0;
  platform::machine().install_int_ex(rearm_after_work, 23863);
  platform::machine().advance(Machine::kFrameRate);
  platform::machine().remove_int(rearm_after_work);
  ASSERT_EQ(g_calls.size(), 50u);
  for (size_t i = 0; i < g_calls.size(); ++i) ASSERT_EQ(g_calls[i], expected_frame(i + 1, 23863)) << "call " << i + 1;
}

namespace {

// A tune on the machine clock: tick 1 starts a sustained note, every tick
// after it moves its pitch, so that both the sound and the writes tell each
// tick's frame.
int g_tune_tick = 0;
void tune_tick() {
  ++g_tune_tick;
  if (g_tune_tick == 1) {
    opl2_write(0x20, 0x21);
    opl2_write(0x23, 0x21);
    opl2_write(0x40, 0x10);
    opl2_write(0x43, 0x00);
    opl2_write(0x60, 0xF6);
    opl2_write(0x63, 0xF6);
    opl2_write(0x80, 0x03);
    opl2_write(0x83, 0x03);  // held at full level, release rate 3
  }
  opl2_write(0xA0, static_cast<uint8_t>(0x40 + 8 * (g_tune_tick % 16)));
  opl2_write(0xB0, 0x31);
}

struct Played {
  std::vector<int16_t> sound;  // every frame run() gave
  std::vector<std::tuple<uint16_t, uint8_t, uint64_t>> writes;
};

// Plays the tune for `before` frames, then (pause_for > 0) pauses for
// pause_for frames of calls to run(), resumes, and plays `after` frames.
Played play_tune(size_t before, size_t pause_for, size_t after) {
  CardConfig opl2;
  opl2.chip = chip::ChipKind::opl2;
  platform::machine().configure(opl2);
  g_tune_tick = 0;
  Played p;
  platform::machine().add_write_listener(
      [&p](uint16_t reg, uint8_t value, uint64_t frame) { p.writes.emplace_back(reg, value, frame); });
  platform::machine().install_int_ex(tune_tick, 23863);
  auto run = [&p](size_t frames) {
    const size_t at = p.sound.size();
    p.sound.resize(at + 2 * frames);
    platform::machine().run(p.sound.data() + at, frames);
  };
  run(before);
  if (pause_for > 0) {
    platform::machine().pause();
    run(pause_for);
    platform::machine().resume();
  }
  run(after);
  platform::machine().remove_int(tune_tick);
  platform::machine().clear_write_listeners();
  return p;
}

}  // namespace

// A pause freezes the whole machine: the sound fades out over a few
// milliseconds and is then silence, the clock, the callbacks and the chip
// stand still, and after resume everything goes on from exactly there: the
// writes land at the frames they would have had unpaused, and the sound is
// the unpaused sound, faded in.
TEST_F(MachineTest, APauseFreezesTheWholeMachineAndResumeGoesOnFromThere) {
  constexpr size_t F = Machine::kPauseFadeFrames;
  constexpr size_t kBefore = 20000, kPaused = 30000, kAfter = 20000;
  const Played plain = play_tune(kBefore, 0, F + kAfter);
  const Played paused = play_tune(kBefore, kPaused, kAfter);

  EXPECT_EQ(paused.writes, plain.writes);
  ASSERT_EQ(paused.sound.size(), plain.sound.size() + 2 * (kPaused - F));
  EXPECT_TRUE(std::equal(plain.sound.begin(), plain.sound.begin() + 2 * kBefore, paused.sound.begin()));
  double loudest_fade = 0;
  for (size_t j = 0; j < F; ++j) {
    const double gain = static_cast<double>(F - 1 - j) / F;
    for (int c = 0; c < 2; ++c) {
      const size_t i = 2 * (kBefore + j) + c;
      ASSERT_EQ(paused.sound[i], static_cast<int16_t>(std::lround(plain.sound[i] * gain))) << "fade frame " << j;
      loudest_fade = std::max(loudest_fade, std::abs(static_cast<double>(plain.sound[i])));
    }
  }
  ASSERT_GT(loudest_fade, 1000) << "the tune sounds when the pause comes";
  const auto silence_from = paused.sound.begin() + 2 * (kBefore + F);
  const auto silence_to = paused.sound.begin() + 2 * (kBefore + kPaused);
  EXPECT_TRUE(std::all_of(silence_from, silence_to, [](int16_t v) { return v == 0; }));
  for (size_t j = 0; j < kAfter; ++j) {
    const double gain = j < F ? static_cast<double>(j + 1) / F : 1.0;
    for (int c = 0; c < 2; ++c) {
      const int16_t want = static_cast<int16_t>(std::lround(plain.sound[2 * (kBefore + F + j) + c] * gain));
      ASSERT_EQ(paused.sound[2 * (kBefore + kPaused + j) + c], want) << "frame " << j << " after the resume";
    }
  }
}

// While frozen nothing moves the clock: not the sound device's calls, not
// the main flow's waits, not the port accesses of what it writes meanwhile.
TEST_F(MachineTest, WhileFrozenNothingMovesTheClock) {
  CardConfig opl2;
  opl2.chip = chip::ChipKind::opl2;
  platform::machine().configure(opl2);
  platform::machine().install_int_ex(record_call, 23863);
  platform::machine().advance(5000);
  platform::machine().pause();
  EXPECT_TRUE(platform::machine().paused());
  EXPECT_FALSE(platform::machine().frozen());  // the fade is still to be made
  platform::machine().advance(Machine::kPauseFadeFrames);
  EXPECT_TRUE(platform::machine().frozen());
  const uint64_t frame = platform::machine().frames();
  const size_t calls = g_calls.size();
  std::vector<int16_t> buf(2 * 4096);
  EXPECT_EQ(platform::machine().run_to_next_timer(buf.data(), 4096), 4096u);
  platform::machine().advance(Machine::kFrameRate);
  platform::machine().rest(1);
  opl2_write(0x40, 0x3F);
  EXPECT_EQ(platform::machine().frames(), frame);
  EXPECT_EQ(g_calls.size(), calls);
  platform::machine().resume();
  platform::machine().advance(2000);
  EXPECT_EQ(platform::machine().frames(), frame + 2000);
  EXPECT_GT(g_calls.size(), calls);
  platform::machine().remove_int(record_call);
}

// A set length's end: the frames before it fade out as a render's fade
// does, the machine stands still from the end on, and once the end is
// cleared the sound that follows fades in.
TEST_F(MachineTest, ASoundEndFadesOutAndFreezesAtItsFrame) {
  CardConfig opl2;
  opl2.chip = chip::ChipKind::opl2;
  platform::machine().configure(opl2);
  g_tune_tick = 0;
  platform::machine().install_int_ex(tune_tick, 23863);
  platform::machine().advance(3000);
  const uint64_t end = platform::machine().frames() + 6000;
  platform::machine().set_sound_end(end, 1000);
  std::vector<int16_t> sound(2 * 8000);
  platform::machine().run(sound.data(), 8000);
  EXPECT_EQ(platform::machine().frames(), end);
  EXPECT_TRUE(platform::machine().frozen());
  const double full = rms(sound, 2 * 4000, 2 * 5000);  // before the fade
  EXPECT_GT(full, 1000);
  EXPECT_LT(rms(sound, 2 * 5900, 2 * 6000), full * 0.1);  // its last tenth at most a tenth of the level
  EXPECT_EQ(sound[2 * 5999], 0);                          // the last frame of the fade
  EXPECT_TRUE(std::all_of(sound.begin() + 2 * 6000, sound.end(), [](int16_t v) { return v == 0; }));
  platform::machine().clear_sound_end();
  EXPECT_FALSE(platform::machine().frozen());
  platform::machine().run(sound.data(), 8000);
  EXPECT_LT(std::abs(sound[0]), 200);  // faded in from silence, no click
  EXPECT_GT(rms(sound, 2 * 4000, 2 * 5000), 1000);
  platform::machine().remove_int(tune_tick);
}
