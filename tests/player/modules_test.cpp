// Real modules beside the project: they play the file's instruments, and a
// module with a jump marker loops where the marker says.
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/player/player_fixture.h"

namespace ptest {
namespace {

struct Freer {
  void operator()(DORIVU* m) const { free_dorivu(m); }
};
using Module = std::unique_ptr<DORIVU, Freer>;

class ModuleTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    if (!real_driver()) GTEST_SKIP() << "the FM driver could not be installed";
    midi_driver = real_driver();
  }
  void TearDown() override {
    PlayerTest::TearDown();  // the callback is gone before the module
    module_.reset();
  }
  // Loads ../shared/modules/NAME and prepares the player as the program does.
  DORIVU* load(const char* name) {
    const std::string path = std::string(VOZ_SHARED_DIR) + "/modules/" + name;
    if (!std::filesystem::exists(path)) return nullptr;
    EXPECT_EQ(dorivu_init(), 0);
    module_.reset(dorivu_load(path.c_str()));
    EXPECT_NE(module_, nullptr) << path;
    return module_.get();
  }

 private:
  Module module_;
};

bool same_inst(const DORIVUInst& a, const DORIVUInst& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ModuleTest, MindfluxPlaysTheFilesInstrumentsOnTheChip) {
  DORIVU* m = load("mindflux.rad");
  if (!m) GTEST_SKIP() << "../shared/modules/mindflux.rad is not there";
  ASSERT_EQ(dorivu_play(m, 1), 0);
  std::vector<int16_t> sound(2 * platform::Machine::kFrameRate);
  int loud_seconds = 0;
  for (int s = 0; s < 20; ++s) {
    platform::machine().run(sound.data(), platform::Machine::kFrameRate);
    int peak = 0;
    for (int16_t v : sound) peak = std::max(peak, std::abs(static_cast<int>(v)));
    loud_seconds += peak > 1000;
  }
  EXPECT_GE(loud_seconds, 15) << "the music is heard";
  EXPECT_EQ(dorivu_flags.music_is_playing, 1);

  // Every instrument load (eleven writes from 0x20+o on) is one of the file's records.
  const auto w = writes();
  std::set<int> channels, records;
  int loads = 0;
  for (size_t i = 0; i + 11 <= w.size(); ++i) {
    const int reg = w[i].a;
    if (reg < 0x20 || reg > 0x32) continue;
    const int op = reg - 0x20;
    if (op % 8 > 2 || w[i + 1].a != reg + 3 || w[i + 10].a != 0xC0 + op % 8 + op / 8 * 3) continue;
    DORIVUInst got{w[i + 1].b, w[i].b, w[i + 3].b, w[i + 2].b, w[i + 5].b, w[i + 4].b,
                   w[i + 7].b, w[i + 6].b, w[i + 10].b, w[i + 9].b, w[i + 8].b};
    int found = -1;
    for (int k = 0; k < m->num_inst; ++k)
      if (same_inst(got, m->Inst[k])) found = k;
    EXPECT_GE(found, 0) << "instrument load at write " << i << " is none of the file's";
    records.insert(found);
    channels.insert(op % 8 + op / 8 * 3);
    ++loads;
    i += 10;
  }
  EXPECT_GE(loads, 50);
  EXPECT_GE(channels.size(), 6u);
  EXPECT_GE(records.size(), 3u);
}

TEST_F(ModuleTest, Rip4LoopsAtItsJumpMarker) {
  DORIVU* m = load("rip4.rad");
  if (!m) GTEST_SKIP() << "../shared/modules/rip4.rad is not there";
  int marker = -1;
  for (int o = 0; o < m->num_orders && marker < 0; ++o)
    if (m->Order[o].play_pattern & 0x80) marker = o;
  ASSERT_GE(marker, 0) << "rip4 has a jump marker";
  const int target = m->Order[marker].play_pattern & 0x7F;

  static std::vector<int> orders_at_pass;
  orders_at_pass.clear();
  dorivu_pass_hook = [] { orders_at_pass.push_back(DORIVU_Music->cur_order); };
  std::set<int> played;
  int last = -1;
  ASSERT_EQ(dorivu_play(m, 1), 0);
  for (int s = 0; s < 15 * 60 && orders_at_pass.size() < 2; ++s) {
    for (int t = 0; t < 50; ++t) {
      platform::machine().advance(995);
      if (m->cur_order != last) played.insert(last = m->cur_order);
    }
  }
  ASSERT_EQ(orders_at_pass.size(), 2u) << "two passes within 15 minutes";
  EXPECT_EQ(orders_at_pass[0], target);
  EXPECT_EQ(orders_at_pass[1], target);
  EXPECT_EQ(dorivu_flags.music_is_playing, 1);
  EXPECT_EQ(played.count(marker), 0u) << "the marker itself is never a playing position";
  for (int o = 0; o < marker; ++o) EXPECT_EQ(played.count(o), 1u) << "order " << o << " is played";
}

}  // namespace
}  // namespace ptest
