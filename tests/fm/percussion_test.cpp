// Percussion mode: switching rhythm mode, the drum slots and their
// operators, the per-tick drop of repeated hits, caches, key clamping and
// the drum levels.
#include "fm_test_support.h"

namespace fmtest {
namespace {

constexpr int kDrumNote = 128;  // key_on's instrument for percussion key k is 128 + k

class PercussionTest : public FmTest {
 protected:
  void start(chip::ChipKind chip, int id, int dsp = 0x405) {
    use_card(chip, 0x388, dsp);
    ASSERT_EQ(install(id), 0) << allegro_error;
    // Drops the writes made by the installation, so that a test compares only what its own calls
    // cause.
    take_writes();
  }
  // The note argument can stay at 60 because a drum takes its pitch from its own bank entry.
  void hit(int key, int vol = 127) { midi_driver->key_on(kDrumNote + key, 60, 0, vol, 64); }
  std::vector<Write> hit_writes(int key, int vol = 127) {
    hit(key, vol);
    return take_writes();
  }
};

TEST_F(PercussionTest, FirstBassDrumSwitchesRhythmModeOnAndLoadsBothOperators) {
  struct Case {
    chip::ChipKind chip;
    int id;
    int connection;
  } cases[] = {{chip::ChipKind::opl3, OPL3, 0x30}, {chip::ChipKind::opl2, OPL2, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id));
    start(c.chip, c.id);
    const int x = c.connection;
    // Key 35: characteristic 10/11, attack/decay F8/F3, sustain/release 77/06, wave 02/00, pitch 87/06.
    const std::vector<Write> expected = {
        {0xC6, x},    {0xC7, x},    {0xC8, x},    {0xBD, 0xE0}, {0xBD, 0xE0}, {0x30, 0x10},
        {0x70, 0xF8}, {0x90, 0x77}, {0xF0, 0x02}, {0x50, 9},    {0x33, 0x11}, {0x73, 0xF3},
        {0x93, 0x06}, {0xF3, 0x00}, {0x53, 9},    {0xA6, 0x87}, {0xB6, 0x06}, {0xBD, 0xF0},
    };
    // The whole order counts. The first four writes set the mode up, the second 0xE0 to 0xBD
    // releases the bass drum's key bit, both operators load, the pitch follows, and 0xF0 strikes
    // the drum last by setting bit 0x10.
    EXPECT_EQ(hit_writes(35), expected);
    EXPECT_EQ(midi_adlib.xmin, 6);
    EXPECT_EQ(midi_adlib.xmax, 8);
    // Again in a later tick at the same volume: release, pitch, key.
    _midi_tick = _midi_tick + 1;
    // The operators and their levels are still in the caches, so 4 writes do the work of 18. Bit
    // 0x10 has to be cleared first, as the chip starts a drum when its key bit goes from clear to
    // set.
    EXPECT_EQ(hit_writes(35), (std::vector<Write>{{0xBD, 0xE0}, {0xA6, 0x87}, {0xB6, 0x06}, {0xBD, 0xF0}}));
    remove();
  }
}

TEST_F(PercussionTest, EachSlotUsesItsChannelAndOperators) {
  struct Case {
    int key;
    std::vector<int> operator_regs;  // level registers written
    int channel;
    int bit;
  } cases[] = {
      {38, {0x54}, 7, 0x08},  // snare: operator 2 of channel 7
      {47, {0x52}, 8, 0x04},  // tom-tom: operator 1 of channel 8
      {42, {0x55}, 8, 0x02},  // top cymbal: operator 2 of channel 8
      {70, {0x51}, 7, 0x01},  // hi-hat: operator 1 of channel 7
  };
  start(chip::ChipKind::opl3, OPL3);
  hit(35);
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    _midi_tick = _midi_tick + 1;
    // Bank 1 holds the drums from key 35 up, so key 38 is entry 3.
    const FM_INSTRUMENT* drum = fm::bank_entry(1, c.key - 35);
    ASSERT_NE(drum, nullptr);
    // Empties the log of the opening bass drum hit. Its mode writes would otherwise come first,
    // and front() would not be the release of the drum under test.
    take_writes();
    const std::vector<Write> w = hit_writes(c.key);
    std::vector<int> levels;
    for (const Write& x : w) {
      // The range also takes in the bass drum's levels, 0x50 and 0x53, so a needless reload of
      // those operators would show up.
      if (x.reg >= 0x40 && x.reg <= 0x55) levels.push_back(x.reg);
    }
    EXPECT_EQ(levels, c.operator_regs);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[w.size() - 3], (Write{0xA0 + c.channel, drum->freq}));
    // The mask leaves out the key-on bit 0x20: in rhythm mode a drum is struck through 0xBD
    // instead.
    EXPECT_EQ(w[w.size() - 2], (Write{0xB0 + c.channel, drum->key & 0x1F}));
    EXPECT_EQ(w.back().reg, 0xBD);
    EXPECT_EQ(w.back().value & c.bit, c.bit);
    // The release clears this slot's bit alone; the bits of drums struck earlier, such as the bass
    // drum's 0x10, stay set.
    EXPECT_EQ(w.front(), (Write{0xBD, w.back().value & ~c.bit}));
  }
}

TEST_F(PercussionTest, OneHitPerSlotAndTick) {
  start(chip::ChipKind::opl3, OPL3);
  hit(38);  // snare
  EXPECT_FALSE(take_writes().empty());
  EXPECT_TRUE(hit_writes(40).empty()) << "a second snare key in the same tick is dropped";
  EXPECT_FALSE(hit_writes(42 + 28).empty()) << "a hi-hat in the same tick is another slot";
  _midi_tick = _midi_tick + 1;
  EXPECT_FALSE(hit_writes(40).empty());
}

TEST_F(PercussionTest, KeysOutsideTheBankPlayItsEnds) {
  start(chip::ChipKind::opl3, OPL3);
  for (int key : {34, 0}) {
    // Keys 34 and 0 both land in the bass drum's slot, so without a new tick the second hit would
    // be dropped and its pitch never found.
    _midi_tick = _midi_tick + 1;
    const std::vector<Write> w = hit_writes(key);
    EXPECT_NE(std::find(w.begin(), w.end(), Write{0xA6, 0x87}), w.end()) << key;  // key 35's pitch
  }
  for (int key : {82, 127}) {
    _midi_tick = _midi_tick + 1;
    const std::vector<Write> w = hit_writes(key);
    EXPECT_NE(std::find(w.begin(), w.end(), Write{0xA6, 0x02}), w.end()) << key;  // key 81's pitch
    EXPECT_NE(std::find(w.begin(), w.end(), Write{0xB6, 0x16}), w.end()) << key;
  }
}

// A level equal to the slot's last one is not written again, so neighbouring cases must differ. 63
// can stand both first and last because other levels come between.
TEST_F(PercussionTest, DrumLevelComesFromTheNoteVolume) {
  struct Case {
    int vol, level;
  } cases[] = {{0, 63}, {127, 9}, {100, 16}, {64, 25}, {2, 58}, {1, 63}};  // each scales to a new level
  start(chip::ChipKind::opl3, OPL3);
  for (const Case& c : cases) {
    SCOPED_TRACE("vol " + std::to_string(c.vol));
    _midi_tick = _midi_tick + 1;
    const std::vector<Write> w = hit_writes(35, c.vol);
    EXPECT_NE(std::find(w.begin(), w.end(), Write{0x50, c.level}), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), Write{0x53, c.level}), w.end());
  }
}

TEST_F(PercussionTest, LoadPatchesSetsTheModeForThePiece) {
  start(chip::ChipKind::opl3, OPL3);
  char patches[128] = {0}, drums[128] = {0};
  hit(35);
  take_writes();
  const std::vector<Write> silence = {{0x50, 63}, {0x53, 63}, {0x51, 63}, {0x54, 63}, {0x52, 63}, {0x55, 63}};

  // No drum is flagged, so the mode bit 0x20 goes (0xBD falls from 0xE0 to 0xC0) and no voices
  // stay reserved.
  EXPECT_EQ(midi_driver->load_patches(patches, drums), 0);
  std::vector<Write> expected = silence;
  expected.insert(expected.end(), {{0xC6, 0x30}, {0xC7, 0x30}, {0xC8, 0x30}, {0xBD, 0xC0}});
  EXPECT_EQ(take_writes(), expected);
  EXPECT_EQ(midi_adlib.xmin, -1);
  EXPECT_EQ(midi_adlib.xmax, -1);

  // One flagged key is enough to turn the mode on, even one beyond the bank's last key, 81.
  drums[127] = 1;
  EXPECT_EQ(midi_driver->load_patches(patches, drums), 0);
  expected = silence;
  expected.insert(expected.end(), {{0xC6, 0x30}, {0xC7, 0x30}, {0xC8, 0x30}, {0xBD, 0xE0}});
  EXPECT_EQ(take_writes(), expected);
  EXPECT_EQ(midi_adlib.xmin, 6);
  EXPECT_EQ(midi_adlib.xmax, 8);

  // The caches are empty again: the next bass drum reloads its operators.
  _midi_tick = _midi_tick + 1;
  // A first hit's 18 writes less the four that set the mode up make 14; with the caches kept it
  // would be 4.
  EXPECT_EQ(hit_writes(35).size(), 14u);
}

TEST_F(PercussionTest, RhythmModeReservesVoicesSixToEight) {
  start(chip::ChipKind::opl2, OPL2);
  hit(35);
  take_writes();
  int notes = 0;
  // Twelve notes are twice the six voices that rhythm mode leaves free.
  for (int key = 40; key < 52; key++) {
    note_on(0, key);
    note_off(0, key);
    for (const Write& w : take_writes()) {
      // 0xBD has the same high nibble as the key registers, and its bit 0x20 is the rhythm mode
      // switch, so it would be counted as a note.
      if ((w.reg & 0xF0) == 0xB0 && w.reg != 0xBD && (w.value & 0x20)) {
        notes++;
        EXPECT_LE(w.reg, 0xB5) << w;
      }
    }
  }
  // Without this count the test would also pass if no note sounded at all.
  EXPECT_EQ(notes, 12);
}

}  // namespace
}  // namespace fmtest
