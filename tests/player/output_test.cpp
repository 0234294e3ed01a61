// Channel output and effects: the instrument and key-on writes of a note,
// and each effect command once on its line.
#include "tests/player/player_fixture.h"

namespace ptest {
namespace {

using testnames::PrintTo;

using E = std::vector<Event>;

// The note counts from 1, as in a module's cell; the player's call takes it from 0. The expected
// list is the whole traffic of one note start, in order.
struct ANoteLoadsTheInstrumentIntoTheChannelsOperatorsCase {
  const char* what;
  int ch, note, octave;
  E expected;
};
class ANoteLoadsTheInstrumentIntoTheChannelsOperators
    : public PlayerTest,
      public ::testing::WithParamInterface<ANoteLoadsTheInstrumentIntoTheChannelsOperatorsCase> {};

TEST_P(ANoteLoadsTheInstrumentIntoTheChannelsOperators, Holds) {
  // Eleven different bytes, so that a swapped pair shows. The record has the carrier's byte before
  // the modulator's, while the chip gets the modulator's first: 0x52 goes to 0x20 and then 0x51 to
  // 0x23.
  const DORIVUInst in = numbered_inst(0x51);  // c0 0x51, m0 0x52, ... m4 0x5B
  const ANoteLoadsTheInstrumentIntoTheChannelsOperatorsCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Song song({0});
  song.inst(1, in);
  adl_channels[c.ch].vol = 10;  // slid down before: the new note still starts at the instrument's levels
  dorivu_play_inst(song.get(), c.ch, 0, c.note - 1, c.octave);
  // The key-off comes first, so the old note is released before its instrument is replaced, and
  // the key-on last, once instrument and low pitch byte are in place. The last byte is 0x20 for
  // key-on, the octave times 4 and the pitch's top two bits: 363 (0x16B) in octave 4 gives 0x6B,
  // then 0x20 + 0x10 + 1 = 0x31.
  EXPECT_EQ(events, c.expected);
  EXPECT_EQ(adl_channels[c.ch].note, note_freq[c.note - 1]);
  EXPECT_EQ(adl_channels[c.ch].freq, note_freq[c.note - 1]);
  EXPECT_EQ(adl_channels[c.ch].octave, c.octave);
  EXPECT_EQ(adl_channels[c.ch].vol, 10) << "the volume is the sequencer's";
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ANoteLoadsTheInstrumentIntoTheChannelsOperators, ::testing::ValuesIn([] {
      // The operator offset is the channel modulo 3, plus 8 for each full three channels: channel
      // 8 gives 2 + 16 = 0x12, hence 0x32 and 0x35. The registers at 0xA0, 0xB0 and 0xC0 take the
      // plain channel number instead.
      return std::vector<ANoteLoadsTheInstrumentIntoTheChannelsOperatorsCase>{
          {"note 1, octave 4, channel 0: 0xA0 = 0x6B, 0xB0 = 0x31",
           0,
           1,
           4,
           {KeyOff(0), W(0x20, 0x52), W(0x23, 0x51), W(0x40, 0x54), W(0x43, 0x53), W(0x60, 0x56), W(0x63, 0x55),
            W(0x80, 0x58), W(0x83, 0x57), W(0xE0, 0x5B), W(0xE3, 0x5A), W(0xC0, 0x59), W(0xA0, 0x6B), W(0xB0, 0x31)}},
          {"note 12, octave 7, channel 2: 0xA2 = 0xAE, 0xB2 = 0x3E",
           2,
           12,
           7,
           {KeyOff(2), W(0x22, 0x52), W(0x25, 0x51), W(0x42, 0x54), W(0x45, 0x53), W(0x62, 0x56), W(0x65, 0x55),
            W(0x82, 0x58), W(0x85, 0x57), W(0xE2, 0x5B), W(0xE5, 0x5A), W(0xC2, 0x59), W(0xA2, 0xAE), W(0xB2, 0x3E)}},
          {"channel 3: operator offset 0x08, first write to 0x28, the carrier's to 0x2B",
           3,
           5,
           0,
           {KeyOff(3), W(0x28, 0x52), W(0x2B, 0x51), W(0x48, 0x54), W(0x4B, 0x53), W(0x68, 0x56), W(0x6B, 0x55),
            W(0x88, 0x58), W(0x8B, 0x57), W(0xE8, 0x5B), W(0xEB, 0x5A), W(0xC3, 0x59), W(0xA3, 0xCA), W(0xB3, 0x21)}},
          {"channel 8: instrument to 0x32 ... 0xC8, key-on to 0xA8 and 0xB8",
           8,
           7,
           2,
           {KeyOff(8), W(0x32, 0x52), W(0x35, 0x51), W(0x52, 0x54), W(0x55, 0x53), W(0x72, 0x56), W(0x75, 0x55),
            W(0x92, 0x58), W(0x95, 0x57), W(0xF2, 0x5B), W(0xF5, 0x5A), W(0xC8, 0x59), W(0xA8, 0x02), W(0xB8, 0x2A)}},
      };
    }()),
    testnames::ByWhat());

// Playing a line sets the channel's volume state back to 64 without telling the driver. The second
// line's note names no instrument, and it too must do without a volume call.
TEST_F(PlayerTest, ANewNoteStartsAtVolume64WithoutAVolumeCall) {
  Song song({0});
  song.inst(1, numbered_inst(0x20)).cell(0, 0, 0, 1, 4, 1).cell(0, 0, 1, 3, 4, 0, 2, 5).cell(0, 0, 2, 1, 4, 1);
  for (auto& fx : rad_effects) fx.command = 255;
  adl_channels[0].vol = 10;
  dorivu_play(song.get(), 1);
  ticks(1);
  EXPECT_EQ(adl_channels[0].vol, 64);
  ticks(1);  // note 3 (408) with slide down 5: freq moves, note stays
  EXPECT_EQ(adl_channels[0].note, 408);
  EXPECT_EQ(adl_channels[0].freq, 403);
  for (const auto& e : events) EXPECT_NE(e.kind, Ev::set_volume);
}

// Here the state goes frequency, volume, octave, before and after the pass, with use_volume
// between the two groups; the channel's own fields go note, octave, frequency, volume. Mind the
// difference when adding a row. The numbers are signed so that rows can start below zero.
struct EffectCase {
  const char* what;
  int cmd, value;
  int32_t freq, vol, octave;
  uint8_t use_volume;
  int32_t freq_after, vol_after, octave_after;
  E expected;
};
class EachEffectActsOnceWithinItsLimits : public PlayerTest, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(EachEffectActsOnceWithinItsLimits, Holds) {
  // No note has this pitch, so an effect that wrote the note as well as the frequency would be
  // seen.
  const int32_t untouched = -1;
  const EffectCase& c = GetParam();
  SCOPED_TRACE(c.what);
  for (auto& fx : rad_effects) fx.command = 255;
  rad_effects[0].command = static_cast<uint8_t>(c.cmd);
  rad_effects[0].value = static_cast<uint8_t>(c.value);
  adl_channels[0] = {untouched, c.octave, c.freq, c.vol};
  dorivu_flags.use_volume = c.use_volume;
  dorivu_apply_channels();
  EXPECT_EQ(events, c.expected);
  EXPECT_EQ(adl_channels[0].freq, c.freq_after);
  EXPECT_EQ(adl_channels[0].vol, c.vol_after);
  EXPECT_EQ(adl_channels[0].octave, c.octave_after);
  EXPECT_EQ(adl_channels[0].note, untouched);
  // 255 stands for no pending effect. Setting it after acting is what keeps an effect from acting
  // again on the next pass.
  EXPECT_EQ(rad_effects[0].command, 255);
  // A second pass on the same line finds nothing to do.
  clear();
  dorivu_apply_channels();
  EXPECT_TRUE(events.empty());
}
// Results are held to 363..686 for the frequency, 0..64 for the volume and 0..7 for the octave.
// 680 + 127 = 807 becomes 686 (0x2AE), sent as 0xAE and 0x20 + 4 * 4 + 2 = 0x32. The octave must
// be held before the key-on is built: 8 * 4 = 0x20 would fall on the key-on bit and leave block 0.
// In a volume slide 1 to 49 goes down by that much and 51 to 99 up by the value less 50, so 99
// from 10 gives 59.
INSTANTIATE_TEST_SUITE_P(
    Cases, EachEffectActsOnceWithinItsLimits,
    ::testing::ValuesIn(std::vector<EffectCase>{
        {"slide up 127 from 680 stops at 686", 1, 127, 680, 64, 4, 1, 686, 64, 4, {W(0xA0, 0xAE), W(0xB0, 0x32)}},
        {"slide up 5", 1, 5, 400, 64, 4, 1, 405, 64, 4, {W(0xA0, 0x95), W(0xB0, 0x31)}},
        {"slide down 20 from 0 in octave 0: 363, block 0",
         2,
         20,
         0,
         64,
         0,
         1,
         363,
         64,
         0,
         {W(0xA0, 0x6B), W(0xB0, 0x21)}},
        {"slide down never carries into the block below",
         2,
         100,
         400,
         64,
         4,
         1,
         363,
         64,
         4,
         {W(0xA0, 0x6B), W(0xB0, 0x31)}},
        {"commands 3 and 4 re-send the key-on", 3, 0, 514, 40, 5, 1, 514, 40, 5, {W(0xA0, 0x02), W(0xB0, 0x36)}},
        {"a slide at block 8 is held at block 7 before its key-on",
         1,
         5,
         400,
         64,
         8,
         1,
         405,
         64,
         7,
         {W(0xA0, 0x95), W(0xB0, 0x3D)}},
        {"a key-on below block 0 (at -1) is held at block 0",
         3,
         0,
         514,
         64,
         -1,
         1,
         514,
         64,
         0,
         {W(0xA0, 0x02), W(0xB0, 0x22)}},
        {"block 7 itself stays", 4, 0, 514, 64, 7, 1, 514, 64, 7, {W(0xA0, 0x02), W(0xB0, 0x3E)}},
        {"command 4 likewise", 4, 9, 514, 40, 5, 1, 514, 40, 5, {W(0xA0, 0x02), W(0xB0, 0x36)}},
        {"command 5: the volume first, then the key-on",
         5,
         30,
         400,
         64,
         4,
         1,
         400,
         34,
         4,
         {Vol(0, 34), W(0xA0, 0x90), W(0xB0, 0x31)}},
        {"volume slide 30 from 64", 10, 30, 400, 64, 4, 1, 400, 34, 4, {Vol(0, 34)}},
        {"volume slide 60 from 60 stops at 64", 10, 60, 400, 60, 4, 1, 400, 64, 4, {Vol(0, 64)}},
        {"volume slide 49 from 10 stops at 0", 10, 49, 400, 10, 4, 1, 400, 0, 4, {Vol(0, 0)}},
        {"volume slide 51 from 10 is one up", 10, 51, 400, 10, 4, 1, 400, 11, 4, {Vol(0, 11)}},
        {"volume slide 99 from 10 is 49 up", 10, 99, 400, 10, 4, 1, 400, 59, 4, {Vol(0, 59)}},
        {"volume slide 50 changes nothing, yet is sent", 10, 50, 400, 33, 4, 1, 400, 33, 4, {Vol(0, 33)}},
        {"volume slide 0 likewise", 10, 0, 400, 33, 4, 1, 400, 33, 4, {Vol(0, 33)}},
        {"volume slide 100 likewise", 10, 100, 400, 33, 4, 1, 400, 33, 4, {Vol(0, 33)}},
        {"set volume 20", 12, 20, 400, 64, 4, 1, 400, 20, 4, {Vol(0, 20)}},
        {"set volume 100 stops at 64", 12, 100, 400, 10, 4, 1, 400, 64, 4, {Vol(0, 64)}},
        {"set volume with use_volume 0 reaches only the state", 12, 20, 400, 64, 4, 0, 400, 20, 4, {}},
        {"command 0: only the limits", 0, 0, 0, 70, 9, 1, 363, 64, 7, {}},
        {"command 7: only the limits", 7, 3, 700, -5, -2, 1, 686, 0, 0, {}},
        {"command 13 with parameter 64 does nothing", 13, 64, 500, 64, 3, 1, 500, 64, 3, {}},
        {"no pending effect: not even the limits", 255, 0, 0, 70, 9, 1, 0, 70, 9, {}},
    }),
    testnames::ByWhat());

TEST_F(PlayerTest, TheFirstEffectPassAfterStartRaisesEveryChannelTo363) {
  Song song({0});
  song.cell(0, 4, 0, 0, 0, 0, 10, 60);  // one channel with a volume slide up by 10
  // The effects are deliberately not set to 255 here: starting does not clear them, so the zeroed
  // channels hold command 0, which applies the limits and sends nothing. Channel 4 goes from 0 to
  // 60 - 50 = 10.
  dorivu_play(song.get(), 1);
  ticks(1);
  EXPECT_EQ(events, E{Vol(4, 10)}) << "the all-zero state sends nothing else";
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(adl_channels[i].freq, 363) << i;
    EXPECT_EQ(rad_effects[i].command, 255) << i;
  }
  EXPECT_EQ(adl_channels[0].vol, 0) << "untouched volumes are held at 0, not 64";
}

TEST_F(PlayerTest, ASlideMovesThePitchOncePerLineNotPerTick) {
  Song song({0}, 3);
  song.cell(0, 0, 0, 0, 0, 0, 1, 10).cell(0, 0, 2, 0, 0, 0, 1, 10);
  for (auto& fx : rad_effects) fx.command = 255;
  adl_channels[0] = {400, 4, 400, 64};
  dorivu_play(song.get(), 1);
  ticks(9);  // lines 0, 1 and 2
  EXPECT_EQ(adl_channels[0].freq, 420);
  EXPECT_EQ(writes(), (E{W(0xA0, 0x9A), W(0xB0, 0x31), W(0xA0, 0xA4), W(0xB0, 0x31)}));
}

// The octave and the effect's value are left as they were, so code that runs after a reset can't
// count on zeros there. The volume returns to full, 64, and both command and speed to 255.
TEST_F(PlayerTest, ResetChannelsClearsNotesVolumesAndEffects) {
  for (int i = 0; i < 9; ++i) {
    adl_channels[i] = {500, 3, 510, 12};
    rad_effects[i] = {4, 17, 0};
  }
  dorivu_reset_channels();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(adl_channels[i].note, 0);
    EXPECT_EQ(adl_channels[i].octave, 3);
    EXPECT_EQ(adl_channels[i].freq, 0);
    EXPECT_EQ(adl_channels[i].vol, 64);
    EXPECT_EQ(rad_effects[i].command, 255);
    EXPECT_EQ(rad_effects[i].value, 17);
    EXPECT_EQ(rad_effects[i].speed, 255);
  }
  // Just the player's state is reset: no key-off is sent, so a note that is sounding goes on.
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace ptest
