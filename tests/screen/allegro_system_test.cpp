// The library started without a display: its timer runs on the machine clock.
#include <allegro.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/allegro_system.h"
#include "platform/platform.h"

namespace {

std::atomic<int> ticks{0};
void tick() { ticks.fetch_add(1); }

// The visualiser tests' environment has started the library without a display.
TEST(HeadlessLibrary, TimerAndRestRunOnTheMachineClock) {
  ASSERT_TRUE(platform::library_is_headless());
  auto& m = platform::machine();
  ticks = 0;
  const uint64_t start = m.frames();
  ASSERT_EQ(install_int_ex(tick, BPS_TO_TIMER(50)), 0);
  EXPECT_TRUE(m.has_timer(tick));
  rest(1000);
  EXPECT_EQ(m.frames() - start, platform::Machine::kFrameRate);
  EXPECT_EQ(ticks.load(), 50);
  remove_int(tick);
  EXPECT_FALSE(m.has_timer(tick));
  rest(100);
  EXPECT_EQ(ticks.load(), 50);
}

TEST(HeadlessLibrary, StartingTwiceIsHarmless) {
  EXPECT_TRUE(platform::start_library(false));
  EXPECT_TRUE(platform::library_is_headless());
}

TEST(HeadlessLibrary, NoDisplayWithoutDisplayVariable) {
  const char* saved = getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(platform::display_available());
  setenv("DISPLAY", ":9999", 1);  // no server there
  EXPECT_FALSE(platform::display_available());
  if (saved)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
