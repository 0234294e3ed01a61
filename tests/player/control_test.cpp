// Player control: preparing the voices and the chip, starting, pausing and
// continuing playback, and the timer period.
#include "fm/fm.h"
#include "platform/platform.h"
#include "tests/player/player_fixture.h"

namespace ptest {
namespace {

using E = std::vector<Event>;

// Turns a period in timer clock ticks into the frame its tick falls on, rounding up so that a tick
// due partway through a frame counts for the next one. With made-up rates of 2 frames and 4 clock
// ticks a second, a period of 3 gives (3 * 2 + 3) / 4 = 2, where plain division would give 1.
uint64_t first_tick_frame(long period) {
  const uint64_t due = static_cast<uint64_t>(period) * platform::Machine::kFrameRate;
  return (due + platform::Machine::kTimerClock - 1) / platform::Machine::kTimerClock;
}

TEST_F(PlayerTest, InitRefusesDriversThatCannotPlayModules) {
  struct Case {
    const char* what;
    int id;
    int max_voices;
    int result;
  };
  // The MPU-401 and sample-based rows have voices to spare, so their refusal must come from the
  // id. The last two rows share an id and differ by one voice, which puts the limit at 9.
  const Case cases[] = {
      {"no MIDI driver", 0, 18, -1},
      {"the MPU-401 interface", AL_ID('M', 'P', 'U', ' '), 32, -1},
      {"the sample-based driver", AL_ID('D', 'I', 'G', 'I'), 32, -1},
      {"a driver with 8 voices", fm::kIdOpl2, 8, -1},
      {"a driver with 9 voices", fm::kIdOpl2, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dorivu_flags = {};
    // Emptied for each case, or the placeholder left by the case before would satisfy the check
    // below.
    DORIVU_Music = nullptr;
    clear();
    fake_driver.id = c.id;
    fake_driver.max_voices = c.max_voices;
    EXPECT_EQ(dorivu_init(), c.result);
    // The flags and the placeholder module are set even when the driver is refused.
    EXPECT_EQ(dorivu_flags.DORIVU_Loop, 1);
    EXPECT_EQ(dorivu_flags.use_effects, 1);
    EXPECT_EQ(dorivu_flags.use_volume, 1);
    EXPECT_NE(DORIVU_Music, nullptr);
    if (c.result != 0) {
      EXPECT_TRUE(events.empty()) << "a refused driver is not touched";
    }
  }
}

TEST_F(PlayerTest, InitKeysOffTheVoicesAndPreparesTheChip) {
  E opl2;
  for (int v = 0; v < 9; ++v) opl2.push_back(KeyOff(v));
  // Copied while the list holds just the nine key-offs, so that the pans land between them and the
  // two register writes: 11 events for OPL2, 20 for OPL3, compared in order.
  E opl3 = opl2;
  for (int v = 0; v < 9; ++v) opl3.push_back(Pan(v, 32));
  for (E* e : {&opl2, &opl3}) {
    e->push_back(W(0x01, 0x20));  // waveform select on
    e->push_back(W(0xBD, 0x00));  // rhythm mode off
  }
  const struct {
    int id;
    const E& expected;
  } cases[] = {{fm::kIdOpl2, opl2}, {fm::kIdOpl3, opl3}};
  for (const auto& c : cases) {
    clear();
    fake_driver.id = c.id;
    ASSERT_EQ(dorivu_init(), 0);
    EXPECT_EQ(events, c.expected);
  }
  // A module already there is kept; nothing is registered.
  Song song({0});
  DORIVU_Music = song.get();
  dorivu_init();
  EXPECT_EQ(DORIVU_Music, song.get());
  EXPECT_FALSE(platform::machine().has_timer(dorivu_music_handler));
}

TEST_F(PlayerTest, PlayTakesTheLoopArgumentOnlyWhenItIsZeroOrOne) {
  struct Case {
    int loop;
    uint8_t before;
    uint8_t after;
  };
  // The values 2 and -1 are each tried from both settings: a player that forced the flag to 0 or
  // to 1 would fail one of the two.
  const Case cases[] = {{1, 0, 1}, {0, 1, 0}, {2, 1, 1}, {2, 0, 0}, {-1, 1, 1}, {-1, 0, 0}};
  Song song({0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    dorivu_flags.DORIVU_Loop = c.before;
    EXPECT_EQ(dorivu_play(song.get(), c.loop), 0);
    EXPECT_EQ(dorivu_flags.DORIVU_Loop, c.after);
    EXPECT_EQ(dorivu_flags.music_is_playing, 1);
    EXPECT_EQ(dorivu_flags.DORIVU_Handler_installed, 1);
    EXPECT_TRUE(platform::machine().has_timer(dorivu_music_handler));
    EXPECT_EQ(DORIVU_Music, song.get());
  }
}

TEST_F(PlayerTest, PlayWithoutAModuleUnregistersTheCallback) {
  Song song({0});
  song.cell(0, 0, 0, 1, 4, 0);
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);
  // The call fails, yet its loop argument is still taken: the flag goes from 1 to 0.
  EXPECT_EQ(dorivu_play(nullptr, 0), -1);
  EXPECT_EQ(dorivu_flags.DORIVU_Loop, 0);
  EXPECT_EQ(dorivu_flags.music_is_playing, 0);
  EXPECT_EQ(dorivu_flags.DORIVU_Handler_installed, 0);
  EXPECT_FALSE(platform::machine().has_timer(dorivu_music_handler));
  platform::machine().advance(platform::Machine::kFrameRate);
  EXPECT_TRUE(events.empty()) << "nothing is silenced, nothing plays";
}

struct TheModulesTickRateChoosesThePeriodCase {
  uint8_t slow_timer;
  long period;
};
class TheModulesTickRateChoosesThePeriod
    : public PlayerTest,
      public ::testing::WithParamInterface<TheModulesTickRateChoosesThePeriodCase> {};

TEST_P(TheModulesTickRateChoosesThePeriod, Holds) {
  const TheModulesTickRateChoosesThePeriodCase& c = GetParam();
  SCOPED_TRACE(static_cast<int>(c.slow_timer));
  Song song({0}, 1, c.slow_timer);
  song.cell(0, 0, 0, 1, 4, 0);  // a note on the first line
  dorivu_play(song.get(), 1);
  const uint64_t due = first_tick_frame(c.period);
  platform::machine().advance(due);  // frames 0 .. due-1
  EXPECT_TRUE(events.empty());
  platform::machine().advance(1);
  ASSERT_FALSE(call_frames.empty());
  EXPECT_EQ(call_frames.front(), due);
  EXPECT_EQ(events.front(), KeyOff(0));
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TheModulesTickRateChoosesThePeriod, ::testing::ValuesIn([] {
      // Zero selects the short period and anything else the long one; 2 is there to show that the
      // flag is not compared with 1.
      return std::vector<TheModulesTickRateChoosesThePeriodCase>{{0, 23863}, {1, 62799}, {2, 62799}};
    }()),
    [](const auto& info) { return "slow_timer_" + std::to_string(info.param.slow_timer); });

TEST_F(PlayerTest, PlayingAnotherModuleRestartsTheCounterAndItsOwnPosition) {
  Song first({0}, 6);
  Song second({0, 1}, 6, 1);
  second.cell(1, 3, 5, 1, 4, 0);
  ASSERT_EQ(dorivu_play(first.get(), 1), 0);
  ticks(4);
  EXPECT_EQ(dorivu_flags.speed_counter, 4);
  second.get()->cur_order = 1;
  second.get()->cur_line = 5;
  ASSERT_EQ(dorivu_play(second.get(), 1), 0);
  EXPECT_EQ(dorivu_flags.speed_counter, 0);
  EXPECT_TRUE(events.empty()) << "the old notes sound on";
  // A line is played when the counter plus one reaches the speed, here on the sixth tick. Had the
  // counter kept its 4, the line would have come on the second.
  EXPECT_EQ(ticks(6), std::vector<int>{6});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), KeyOff(3));
  EXPECT_EQ(second.get()->cur_line, 6);
  EXPECT_EQ(first.get()->cur_line, 0);
  // The new module's period is in force: its first tick comes 62799 clock ticks in.
  platform::machine().advance(first_tick_frame(62799));
  // A period of 23863 would have brought two ticks by now (2 * 23863 = 47726).
  EXPECT_EQ(dorivu_flags.speed_counter, 0);
  platform::machine().advance(1);
  EXPECT_EQ(dorivu_flags.speed_counter, 1);
}

TEST_F(PlayerTest, StopAndResumeEachWorkOnceInARow) {
  EXPECT_EQ(dorivu_stop(), -1) << "nothing playing";
  EXPECT_EQ(dorivu_resume(), -1) << "no module";
  EXPECT_TRUE(events.empty());

  Song song({0}, 1);
  // Each line sends something on channel 0, so an empty event list later on means that no line was
  // played, not that the lines were blank.
  for (int l = 0; l < 64; ++l) song.cell(0, 0, l, 0, 0, 0, 3, 0);  // command 3: key-on again
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);
  EXPECT_EQ(dorivu_resume(), -1) << "already playing";
  ticks(2);

  clear();
  EXPECT_EQ(dorivu_stop(), 0);
  E keyoffs;
  for (int v = 0; v < 9; ++v) keyoffs.push_back(KeyOff(v));
  EXPECT_EQ(events, keyoffs);
  clear();
  EXPECT_EQ(dorivu_stop(), -1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(platform::machine().has_timer(dorivu_music_handler)) << "the callback stays registered";

  EXPECT_TRUE(ticks(3).empty()) << "ticks are ignored while stopped";
  EXPECT_EQ(song.get()->cur_line, 2);
  EXPECT_TRUE(events.empty());

  EXPECT_EQ(dorivu_resume(), 0);
  EXPECT_EQ(dorivu_resume(), -1);
  EXPECT_TRUE(events.empty()) << "nothing is keyed on by resuming";
  EXPECT_EQ(ticks(1), std::vector<int>{1});
  EXPECT_EQ(song.get()->cur_line, 3);
}

}  // namespace
}  // namespace ptest
