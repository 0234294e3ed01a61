// The player with the program's own FM driver: volumes scale the instrument
// the player loaded, and key-offs release notes at their own pitch.
#include "fm/fm.h"
#include "tests/player/player_fixture.h"

namespace ptest {
namespace {

using E = std::vector<Event>;

class DriverTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    if (!real_driver()) GTEST_SKIP() << "the FM driver could not be installed";
    midi_driver = real_driver();
  }
};

DORIVUInst levels(uint8_t mod_level, uint8_t car_level, uint8_t connection) {
  DORIVUInst in = numbered_inst(0);
  in.m1 = mod_level;
  in.c1 = car_level;
  in.cm = connection;
  return in;
}

TEST_F(DriverTest, SetVolumeScalesTheLevelsOfThePlayersInstrument) {
  const struct {
    const char* what;
    int ch;
    uint8_t mod_level, car_level, connection;
    int vol;
    E expected;
  } cases[] = {
      {"FM: carrier only, half volume", 0, 0x8A, 0x50, 0x00, 32, {W(0x43, 0x68)}},
      {"FM: full volume is the instrument's own level", 0, 0x8A, 0x50, 0x00, 64, {W(0x43, 0x50)}},
      {"FM: volume 0 is silent, key-scale bits kept", 0, 0x8A, 0x50, 0x0E, 0, {W(0x43, 0x7F)}},
      {"additive: carrier, then modulator from its own level", 4, 0x8A, 0x50, 0x01, 32, {W(0x4C, 0x68), W(0x49, 0xA5)}},
      {"additive with feedback, full volume", 4, 0x8A, 0x50, 0x0F, 64, {W(0x4C, 0x50), W(0x49, 0x8A)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Song song({0});
    song.inst(1, levels(c.mod_level, c.car_level, c.connection));
    for (auto& fx : rad_effects) fx.command = 255;
    dorivu_play_inst(song.get(), c.ch, 0, 0, 4);
    // A later note without an instrument keeps the instrument, and its levels.
    dorivu_play_inst(song.get(), c.ch, module::kNoInst, 3, 4);
    clear();
    rad_effects[c.ch] = {12, static_cast<uint8_t>(c.vol), 0};
    dorivu_apply_channels();
    EXPECT_EQ(events, c.expected);
  }
}

TEST_F(DriverTest, KeyOffReleasesEachNoteAtItsOwnPitch) {
  Song song({0});
  song.inst(1, numbered_inst(0x10));
  for (auto& fx : rad_effects) fx.command = 255;
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);
  dorivu_play_inst(song.get(), 0, 0, 0, 4);   // 363 in block 4: 0xB0 = 0x31
  dorivu_play_inst(song.get(), 5, 0, 11, 7);  // 686 in block 7: 0xB5 = 0x3E
  for (int line = 0; line < 2; ++line) {      // slide up 127 twice: 617, 0xB0 = 0x32
    rad_effects[0] = {1, 127, 0};
    dorivu_apply_channels();
  }
  clear();
  ASSERT_EQ(dorivu_stop(), 0);
  const auto w = writes();
  ASSERT_EQ(w.size(), 9u);
  EXPECT_EQ(w[0], W(0xB0, 0x12));
  EXPECT_EQ(w[5], W(0xB5, 0x1E));
}

}  // namespace
}  // namespace ptest
