// The machine clock, its timer callbacks and the card's port decoding.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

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
    none.chip = CardConfig::Chip::none;
    platform::machine().configure(none);
    g_calls.clear();
  }
};

TEST_F(MachineTest, TicksLandOnTheirExactFramesForAnHour) {
  for (long period : {23863L, 62799L}) {
    SetUp();
    platform::machine().install_int_ex(record_call, period);
    const size_t hour = 3600u * Machine::kFrameRate;
    // Odd-sized steps, so that chunk boundaries fall everywhere.
    for (size_t done = 0; done < hour;) {
      const size_t n = std::min<size_t>(hour - done, 7919);
      platform::machine().advance(n);
      done += n;
    }
    // Every call due before the last frame made has run, and no other.
    uint64_t expected_calls = 0;
    while (expected_frame(expected_calls + 1, period) < hour) ++expected_calls;
    ASSERT_EQ(g_calls.size(), expected_calls) << "period " << period;
    for (size_t i = 0; i < g_calls.size(); ++i) {
      ASSERT_EQ(g_calls[i], expected_frame(i + 1, period)) << "period " << period << " call " << i + 1;
    }
    platform::machine().remove_int(record_call);
  }
}

TEST_F(MachineTest, ARemovedCallbackNeverRunsAgain) {
  platform::machine().install_int_ex(record_call, 23863);
  platform::machine().advance(Machine::kFrameRate);  // one second
  EXPECT_EQ(g_calls.size(), 50u);  // the 50th is due at frame 49715, the second's last
  platform::machine().remove_int(record_call);
  platform::machine().advance(Machine::kFrameRate);
  EXPECT_EQ(g_calls.size(), 50u);
  EXPECT_FALSE(platform::machine().has_timer(record_call));
}

TEST_F(MachineTest, RestMovesTheClockWhenNoRendererOwnsIt) {
  platform::machine().rest(100);
  EXPECT_EQ(platform::machine().frames(), 4972u);  // 100 ms of 49716 Hz, rounded up
}

TEST(CardTest, PortsDecodeToRegisterWritesOfEachBank) {
  struct Case {
    CardConfig::Chip chip;
    unsigned short port;
    bool second_bank_reaches_chip;
    uint8_t status_at_base_plus_2;
  };
  const Case cases[] = {
      {CardConfig::Chip::opl3, 0x388, true, 0xFF},
      {CardConfig::Chip::dual, 0x220, true, 0x06},
      {CardConfig::Chip::opl2, 0x388, true, 0xFF},  // written, but the chip ignores it
  };
  for (const auto& c : cases) {
    CardConfig cfg;
    cfg.chip = c.chip;
    cfg.port = c.port;
    platform::Card card(cfg);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    card.set_write_observer([&](uint16_t r, uint8_t v) { writes.emplace_back(r, v); });
    card.out(c.port, 0xB0);
    card.out(c.port + 1, 0x31);
    card.out(c.port + 2, 0xB0);
    card.out(c.port + 3, 0x22);
    card.out(c.port + 4, 0x12);  // not the card's
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(uint16_t{0x0B0}, uint8_t{0x31}));
    EXPECT_EQ(writes[1], std::make_pair(uint16_t{0x1B0}, uint8_t{0x22}));
    EXPECT_EQ(card.in(c.port + 1), 0xFF);
    EXPECT_EQ(card.in(c.port + 2), c.status_at_base_plus_2);
    EXPECT_EQ(card.in(c.port - 0x168), 0xFF);  // an empty port
  }
  platform::Card none(CardConfig{CardConfig::Chip::none, 0x388, 0x405});
  EXPECT_EQ(none.in(0x388), 0xFF);
}

TEST(RegisterLogTest, WritesFramesBetweenWrites) {
  const std::string path = ::testing::TempDir() + "/regs.log";
  platform::RegisterLog log;
  ASSERT_TRUE(log.open(path, CardConfig::Chip::opl2));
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

}  // namespace
