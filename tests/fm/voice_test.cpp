// Voice control: key on with a melodic patch, key off, pitch, volume, OPL3
// pans, the voice ranges of two OPL2 chips, and the module player's hooks.
#include <set>

#include "fm_test_support.h"

namespace fmtest {
namespace {

const int kOffset[18] = {0x000, 0x001, 0x002, 0x008, 0x009, 0x00A, 0x010, 0x011, 0x012,
                         0x100, 0x101, 0x102, 0x108, 0x109, 0x10A, 0x110, 0x111, 0x112};

class VoiceTest : public FmTest {
 protected:
  void start(chip::ChipKind chip, int id, int dsp = 0x405) {
    use_card(chip, 0x388, dsp);
    ASSERT_EQ(install(id), 0) << allegro_error;
    take_writes();
  }
  // A melodic bank in which patch 1 has carrier total level 0 with key-scale
  // bits 0x40, and patch 2 is additive.
  void load_test_bank() {
    const std::string path = write_temp_file("voices.ibk", make_ibk([](int i, unsigned char* r) {
                                               for (int b = 0; b < 11; b++) r[b] = static_cast<unsigned char>(0x10 + b);
                                               if (i == 1) r[3] = 0x40;
                                               if (i == 2) {
                                                 r[2] = 0x85;  // operator 1: KSL 2, TL 5
                                                 r[3] = 0x4A;  // operator 2: KSL 1, TL 10
                                                 r[10] = 0x07;
                                               }
                                             }));
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    ASSERT_EQ(load_ibk(name.data(), 0), 0);
  }
};

TEST_F(VoiceTest, KeyOnLoadsThePatchThenPitchThenVolume) {
  start(chip::ChipKind::opl2, OPL2);
  midi_driver->key_on(0, 60, 0, 127, 64);
  // Patch 0: level2 0x0C gives loudness 51; volume 127 gives 51 * 127 / 128 = 50.
  const std::vector<Write> expected = {
      {0x43, 63},   {0x20, 0x21}, {0x23, 0x21}, {0x60, 0xF2}, {0x63, 0xF2}, {0x80, 0x45}, {0x83, 0x76},
      {0xE0, 0x00}, {0xE3, 0x00}, {0x40, 0x8F}, {0xC0, 0x08}, {0xA0, 0x57}, {0xB0, 0x31}, {0x43, 63 - 50},
  };
  EXPECT_EQ(take_writes(), expected);
}

TEST_F(VoiceTest, PitchAndKeyOff) {
  struct Case {
    int note, bend;
    int fnum_low, key_on;
  } cases[] = {
      {60, 0, 0x57, 0x31},                           // block 4, F-number 343
      {69, 0, 0x41, 0x32},                           // F-number 577
      {35, 0, 0x87, 0x26},                           // top of block 1, F-number 647
      {36, 0, 0x57, 0x29},                           // block 2
      {24, 4095, 0x6A, 0x25},                        // 343 + 19 = 362
      {60, 2048, 0x61, 0x31},                        // 343 + 10 = 353
      {12, 0, 0x57, 0x25},                           // below 24: an octave up
      {0, 0, 0x57, 0x25},     {108, 0, 0x57, 0x3D},  // from 108: an octave down, block 7
      {127, 0, 0x02, 0x3E},                          // 103: block 7, F-number 514
  };
  start(chip::ChipKind::opl2, OPL2);
  for (const Case& c : cases) {
    SCOPED_TRACE("note " + std::to_string(c.note) + " bend " + std::to_string(c.bend));
    midi_driver->set_pitch(4, c.note, c.bend);
    midi_driver->key_off(4);
    const std::vector<Write> expected = {{0xA4, c.fnum_low}, {0xB4, c.key_on}, {0xB4, c.key_on & 0x1F}};
    EXPECT_EQ(take_writes(), expected);
  }
}

TEST_F(VoiceTest, SecondBankVoicesUseTheSecondRegisterSet) {
  start(chip::ChipKind::opl3, OPL3);
  midi_driver->set_pitch(9, 60, 0);
  midi_driver->set_volume(13, 100);
  const std::vector<Write> expected = {{0x1A0, 0x57}, {0x1B0, 0x31}, {0x14C, 63}};
  EXPECT_EQ(take_writes(), expected);
}

TEST_F(VoiceTest, FreshVoiceKeyOffAndVolume) {
  start(chip::ChipKind::opl2, OPL2);
  midi_driver->key_off(3);
  midi_driver->set_volume(3, 100);  // no patch since the reset: loudness 0
  const std::vector<Write> expected = {{0xB3, 0x00}, {0x4B, 63}};
  EXPECT_EQ(take_writes(), expected);
}

TEST_F(VoiceTest, VolumeScalesTheCarrierLoudness) {
  start(chip::ChipKind::opl2, OPL2);
  load_test_bank();
  midi_driver->key_on(1, 60, 0, 127, 64);  // loudness 63: 63 * 127 / 128 = 62
  std::vector<Write> w = take_writes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), (Write{0x43, 0x41}));
  midi_driver->set_volume(0, 0);
  midi_driver->set_volume(0, 64);  // 63 * 90 / 128 = 44
  const std::vector<Write> expected = {{0x43, 0x7F}, {0x43, 0x40 | (63 - 44)}};
  EXPECT_EQ(take_writes(), expected);
}

TEST_F(VoiceTest, AdditivePatchLeavesOperatorOneToTheVolume) {
  start(chip::ChipKind::opl2, OPL2);
  load_test_bank();
  program(0, 2);
  note_on(0, 60);  // voice 0
  const std::vector<Write> w = take_writes();
  for (const Write& x : w) EXPECT_NE(x, (Write{0x40, 0x85})) << "level1 of an additive patch is never written";
  // Loudness 63 - 10 = 53; 53 * 126 / 128 = 52; level 11 with the carrier's key-scale bits, on both operators.
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[w.size() - 2], (Write{0x43, 0x40 | 11}));
  EXPECT_EQ(w.back(), (Write{0x40, 0x40 | 11}));
  note_off(0, 60);
  EXPECT_EQ(take_writes(), (std::vector<Write>{{0xB0, 0x11}}));
  // The next note in this voice silences both operators before anything else.
  for (int key = 61; key < 69; key++) note_on(0, key);  // voices 1 to 8
  take_writes();
  note_on(0, 69);  // voice 0, the only free one
  const std::vector<Write> again = take_writes();
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again[0], (Write{0x43, 63}));
  EXPECT_EQ(again[1], (Write{0x40, 63}));
}

TEST_F(VoiceTest, SamePatchOnTheSameVoiceIsLoadedOnce) {
  start(chip::ChipKind::opl3, OPL3);
  pan(0, 64);
  note_on(0, 60);  // voice 0
  note_off(0, 60);
  for (int key = 61; key < 78; key++) note_on(0, key);  // voices 1 to 17
  take_writes();
  note_on(0, 60);  // voice 0 again, patch 0 still in it
  const std::vector<Write> expected = {
      {0x43, 63}, {0xC0, 0x30 | 0x08}, {0xA0, 0x57}, {0xB0, 0x31}, {0x43, 63 - 50},
  };
  EXPECT_EQ(take_writes(), expected);
}

TEST_F(VoiceTest, Opl3PanChoosesTheOutputs) {
  struct Case {
    int pan, bits;
  } cases[] = {{0, 0x10}, {47, 0x10}, {48, 0x30}, {79, 0x30}, {80, 0x20}, {127, 0x20}};
  start(chip::ChipKind::opl3, OPL3);
  for (const Case& c : cases) {
    SCOPED_TRACE("pan " + std::to_string(c.pan));
    pan(0, c.pan);
    note_on(0, 60);
    note_off(0, 60);
    int found = -1;
    for (const Write& w : take_writes()) {
      if ((w.reg & 0xFF) >= 0xC0 && (w.reg & 0xFF) <= 0xC8) found = w.value;
    }
    EXPECT_EQ(found, c.bits | 0x08);
  }
}

TEST_F(VoiceTest, OneOrTwoOpl2sGetNoOutputBits) {
  struct Case {
    chip::ChipKind chip;
    int id, dsp;
  } cases[] = {{chip::ChipKind::opl2, OPL2, -1}, {chip::ChipKind::dual, OPLX, 0x300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id));
    start(c.chip, c.id, c.dsp);
    // Every patch of the built-in bank, on both chips.
    for (int patch = 0; patch < 128; patch++) {
      program(0, patch);
      pan(0, patch % 2 ? 127 : 0);
      note_on(0, 60);
      note_off(0, 60);
    }
    int feedback_writes = 0;
    for (const Write& w : take_writes()) {
      if ((w.reg & 0xFF) >= 0xC0 && (w.reg & 0xFF) <= 0xC8) {
        feedback_writes++;
        EXPECT_EQ(w.value & 0x30, 0) << w;
      }
    }
    EXPECT_GE(feedback_writes, 1);
    remove();
  }
}

TEST_F(VoiceTest, TwoOpl2ChipsSplitVoicesByPan) {
  start(chip::ChipKind::dual, OPLX, 0x300);
  std::vector<int> left, right;
  for (int p : {63, 64}) {
    pan(0, p);
    for (int key = 40; key < 52; key++) {
      note_on(0, key);
      note_off(0, key);
      for (const Write& w : take_writes()) {
        if ((w.reg & 0xF0) == 0xB0 && (w.value & 0x20)) (p < 64 ? left : right).push_back(w.reg);
      }
    }
  }
  ASSERT_EQ(left.size(), 12u);
  ASSERT_EQ(right.size(), 12u);
  for (int reg : left) EXPECT_TRUE(reg >= 0xB0 && reg <= 0xB5) << std::hex << reg;
  for (int reg : right) EXPECT_TRUE(reg >= 0x1B0 && reg <= 0x1B8) << std::hex << reg;
  // Voices 0-5 and 9-17 all take part.
  EXPECT_EQ(std::set<int>(left.begin(), left.end()).size(), 6u);
  EXPECT_EQ(std::set<int>(right.begin(), right.end()).size(), 9u);
}

TEST_F(VoiceTest, PlayerInstrumentLevelsFollowTheModuleVolume) {
  struct Case {
    unsigned char mod, car, connection;
    int vol;
    std::vector<Write> expected;
  } cases[] = {
      // carrier: KSL 0x80, TL 10; 63 - (63 - 10) * 32 / 64 = 37
      {0x05, 0x8A, 0x06, 32, {{0x4B, 0x80 | 37}}},
      {0x05, 0x8A, 0x06, 64, {{0x4B, 0x8A}}},
      {0x05, 0x8A, 0x06, 0, {{0x4B, 0x80 | 63}}},
      // additive: the modulator from its own level, after the carrier
      {0x45, 0x0A, 0x07, 32, {{0x4B, 37}, {0x48, 0x40 | 34}}},
      {0x45, 0x0A, 0x07, 64, {{0x4B, 0x0A}, {0x48, 0x45}}},
  };
  start(chip::ChipKind::opl2, OPL2);
  for (const Case& c : cases) {
    SCOPED_TRACE("vol " + std::to_string(c.vol));
    fm::set_instrument_levels(3, c.mod, c.car, c.connection);
    midi_driver->set_volume(3, c.vol);
    EXPECT_EQ(take_writes(), c.expected);
  }
  // A MIDI patch in the voice brings the bank's formula back.
  fm::set_instrument_levels(0, 0x05, 0x8A, 0x06);
  midi_driver->key_on(0, 60, 0, 127, 64);
  EXPECT_EQ(take_writes().back(), (Write{0x43, 63 - 50}));
}

TEST_F(VoiceTest, PlayerKeyShadowKeepsTheReleasePitch) {
  start(chip::ChipKind::opl2, OPL2);
  fm::set_key_shadow(2, 0x32);  // key on, block 4, F-number high 2
  midi_driver->key_off(2);
  EXPECT_EQ(take_writes(), (std::vector<Write>{{0xB2, 0x12}}));
}

}  // namespace
}  // namespace fmtest
