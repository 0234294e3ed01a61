// What the FM driver's detection finds on each card model, for each id the
// sound system can ask for: the chip, its port, the description and the
// voices, and where the driver's register writes then land.
#include "fm_test_support.h"

namespace fmtest {
namespace {

using platform::CardModel;

class CardDetectTest : public FmTest {};

TEST_F(CardDetectTest, EachModelAnswersEachIdAsTheRealCardDid) {
  struct Case {
    CardModel model;
    int asked;
    const char* text;                       // the description after a success, allegro_error after a failure
    int voices;                             // 0: the installation fails
    std::vector<int> banks_of_first_write;  // register banks a write of 0x0B0 reaches
  } cases[] = {
      {CardModel::adlib, OPL2, "OPL2 synth on port 388", 9, {0}},
      {CardModel::adlib, OPL, "OPL2 synth on port 388", 9, {0}},
      {CardModel::adlib, OPLX, "Second OPL2 synth not found", 0, {}},
      {CardModel::adlib, OPL3, "OPL3 synth not found", 0, {}},
      {CardModel::sb2, OPL2, "OPL2 synth on port 388", 9, {0}},
      {CardModel::sb2, OPL, "OPL2 synth on port 388", 9, {0}},
      {CardModel::sb2, OPLX, "Second OPL2 synth not found", 0, {}},
      {CardModel::sb2, OPL3, "OPL3 synth not found", 0, {}},
      // The module player's 'OPL2' reaches both chips at 388; the automatic
      // choice finds the pair at 220 and 222.
      {CardModel::sbpro, OPL2, "OPL2 synth on port 388", 9, {0, 1}},
      {CardModel::sbpro, OPL, "Dual OPL2 synths on port 220", 18, {0}},
      {CardModel::sbpro, OPLX, "Dual OPL2 synths on port 220", 18, {0}},
      {CardModel::sbpro, OPL3, "OPL3 synth not found", 0, {}},
      {CardModel::sbpro2, OPL2, "OPL2 synth on port 388", 9, {0}},
      {CardModel::sbpro2, OPL, "OPL3 synth on port 220", 18, {0}},
      {CardModel::sbpro2, OPLX, "Second OPL2 synth not found", 0, {}},
      {CardModel::sbpro2, OPL3, "OPL3 synth on port 220", 18, {0}},
      {CardModel::sb16, OPL2, "OPL2 synth on port 388", 9, {0}},
      {CardModel::sb16, OPL, "OPL3 synth on port 220", 18, {0}},
      {CardModel::sb16, OPLX, "Second OPL2 synth not found", 0, {}},
      {CardModel::sb16, OPL3, "OPL3 synth on port 220", 18, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::card_model_info(c.model).name) + " asked " + id_name(c.asked));
    platform::machine().configure(platform::card_config(c.model));
    const int r = install(c.asked);
    if (c.voices == 0) {
      EXPECT_NE(r, 0);
      EXPECT_STREQ(allegro_error, c.text);
      continue;
    }
    ASSERT_EQ(r, 0) << allegro_error;
    EXPECT_STREQ(midi_driver->desc, c.text);
    EXPECT_EQ(midi_adlib.voices, c.voices);
    take_writes();
    fm_write(0x0B0, 0x00);
    std::vector<int> banks;
    for (const Write& w : take_writes()) banks.push_back(w.reg >> 8);
    EXPECT_EQ(banks, c.banks_of_first_write);
    if (c.voices == 18) {
      // The second bank (the right-hand chip of a pair) at base+2 alone.
      fm_write(0x1B0, 0x00);
      const std::vector<Write> second = take_writes();
      ASSERT_EQ(second.size(), 1u);
      EXPECT_EQ(second[0].reg, 0x1B0);
    }
    remove();
  }
}

}  // namespace
}  // namespace fmtest
