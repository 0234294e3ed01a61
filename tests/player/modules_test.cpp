// Real modules beside the project: they play the file's instruments, and a
// module with a jump marker loops where the marker says.
#include <cstdio>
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

// The instrument records of a RAD version-1 file by the numbers the file gives
// them, read straight from its bytes: header, description, then entries of a
// number byte and eleven record bytes up to a 0 byte.
std::map<int, DORIVUInst> file_instruments(const std::string& path) {
  std::map<int, DORIVUInst> insts;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return insts;
  std::vector<uint8_t> d(1 << 16);
  d.resize(std::fread(d.data(), 1, d.size(), f));
  std::fclose(f);
  size_t p = 18;
  if (d.size() > 17 && (d[17] & 0x80)) {
    while (p < d.size() && d[p] != 0) ++p;
    ++p;
  }
  while (p + 12 <= d.size() && d[p] != 0) {
    DORIVUInst in;
    std::memcpy(&in, &d[p + 1], sizeof in);
    insts[d[p]] = in;
    p += 12;
  }
  return insts;
}

// The instrument loads among register writes, by chip channel: eleven writes
// from 0x20+o to 0xC0+channel in the order a note start makes them.
std::map<int, DORIVUInst> instrument_loads(const std::vector<Event>& w) {
  std::map<int, DORIVUInst> loads;
  for (size_t i = 0; i + 11 <= w.size(); ++i) {
    const int reg = w[i].a;
    if (reg < 0x20 || reg > 0x32 || (reg - 0x20) % 8 > 2) continue;
    const int op = reg - 0x20;
    const int ch = op % 8 + op / 8 * 3;
    const int regs[11] = {0x20 + op, 0x23 + op, 0x40 + op, 0x43 + op, 0x60 + op, 0x63 + op,
                          0x80 + op, 0x83 + op, 0xE0 + op, 0xE3 + op, 0xC0 + ch};
    bool run = true;
    for (int k = 0; k < 11 && run; ++k) run = w[i + k].a == regs[k];
    if (!run) continue;
    auto b = [&](int k) { return static_cast<uint8_t>(w[i + k].b); };
    // Record order: c0 m0 c1 m1 c2 m2 c3 m3 cm c4 m4.
    loads[ch] = DORIVUInst{b(1), b(0), b(3), b(2), b(5), b(4), b(7), b(6), b(10), b(9), b(8)};
    i += 10;
  }
  return loads;
}

TEST_F(ModuleTest, MindfluxPlaysTheFilesInstrumentsOnTheChip) {
  const std::string path = std::string(VOZ_SHARED_DIR) + "/modules/mindflux.rad";
  DORIVU* m = load("mindflux.rad");
  if (!m) GTEST_SKIP() << path << " is not there";
  const auto by_number = file_instruments(path);
  ASSERT_EQ(by_number.count(5), 1u);
  ASSERT_EQ(by_number.count(17), 1u);
  ASSERT_EQ(by_number.count(4), 0u) << "mindflux skips number 4";

  // One pass through the song, tick by tick: every note started on a line
  // loads the record the file numbered as the cell says, and nothing else
  // is loaded.
  ASSERT_EQ(dorivu_play(m, 1), 0);
  const unsigned start = player::passes;
  std::map<int, int> notes_by_number;
  for (int tick = 0; tick < 20000 && player::passes == start; ++tick) {
    const bool line = static_cast<uint8_t>(dorivu_flags.speed_counter + 1) >= m->cur_speed;
    const int pattern = m->Order[m->cur_order].play_pattern;
    const int row = m->cur_line;
    clear();
    dorivu_music_handler();
    const auto loads = instrument_loads(writes());
    std::map<int, DORIVUInst> expected;
    if (line) {
      for (int ch = 0; ch < 9; ++ch) {
        const DORIVUNote& cell = m->Pat[pattern].channel[ch].line[row];
        const int note = cell.note[0] & 0x0F;
        if (cell.is_used != 1 || note < 1 || note > 12) continue;
        const int number = (cell.note[1] >> 4) | ((cell.note[0] & 0x80) >> 3);
        ++notes_by_number[number];
        if (by_number.count(number)) expected[ch] = by_number.at(number);
      }
    }
    ASSERT_EQ(loads.size(), expected.size())
        << "order " << int(m->cur_order) << " pattern " << pattern << " line " << row;
    for (const auto& [ch, in] : expected) {
      ASSERT_EQ(loads.count(ch), 1u) << "channel " << ch << ", pattern " << pattern << " line " << row;
      EXPECT_EQ(std::memcmp(&loads.at(ch), &in, sizeof in), 0)
          << "channel " << ch << ", pattern " << pattern << " line " << row;
    }
  }
  EXPECT_EQ(player::passes, start + 1) << "one pass";
  EXPECT_GT(notes_by_number[5], 0) << "instrument 5 is played";
  EXPECT_GT(notes_by_number[17], 0) << "instrument 17 (bit 7 of the note byte) is played";
  EXPECT_EQ(dorivu_flags.music_is_playing, 1);

  // And the chip makes it heard.
  std::vector<int16_t> sound(2 * platform::Machine::kFrameRate);
  int loud_seconds = 0;
  for (int s = 0; s < 10; ++s) {
    platform::machine().run(sound.data(), platform::Machine::kFrameRate);
    int peak = 0;
    for (int16_t v : sound) peak = std::max(peak, std::abs(static_cast<int>(v)));
    loud_seconds += peak > 1000;
  }
  EXPECT_GE(loud_seconds, 8) << "the music is heard";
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
  player::pass_hook = [] { orders_at_pass.push_back(DORIVU_Music->cur_order); };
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
