// The row sequencer: tick counting, speed, pattern breaks, the order list,
// and how the cells of a line become notes and effects.
#include <string>

#include "tests/player/player_fixture.h"

namespace ptest {
namespace {

using testnames::PrintTo;

using E = std::vector<Event>;

// The events of one note start with instrument `in` on channel 0 at note 1,
// octave 4: key-off, the eleven instrument writes, the key-on.
E note_start_ch0(const DORIVUInst& in) {
  // The last two writes carry the pitch: F-number 363 is 0x16B, so 0xA0 gets 0x6B, and 0xB0 gets
  // key-on 0x20 plus block 4 shifted left by 2 (0x10) plus the top bits 1, which is 0x31. Key-off
  // comes first and key-on last, so the instrument registers change while the voice is released.
  return {KeyOff(0),      W(0x20, in.m0), W(0x23, in.c0), W(0x40, in.m1), W(0x43, in.c1),
          W(0x60, in.m2), W(0x63, in.c2), W(0x80, in.m3), W(0x83, in.c3), W(0xE0, in.m4),
          W(0xE3, in.c4), W(0xC0, in.cm), W(0xA0, 0x6B),  W(0xB0, 0x31)};
}

struct TheFirstLinePlaysOnTheCurSpeedthTickCase {
  uint8_t speed;
  std::vector<int> lines;  // ticks among the first 12 that play a line
};
class TheFirstLinePlaysOnTheCurSpeedthTick
    : public PlayerTest,
      public ::testing::WithParamInterface<TheFirstLinePlaysOnTheCurSpeedthTickCase> {};

// Speed is the number of ticks per line, and the first line waits a full count: speed 6 plays on
// ticks 6 and 12. Speed 0 behaves as speed 1.
TEST_P(TheFirstLinePlaysOnTheCurSpeedthTick, Holds) {
  const TheFirstLinePlaysOnTheCurSpeedthTickCase& c = GetParam();
  SCOPED_TRACE(static_cast<int>(c.speed));
  Song song({0}, c.speed);
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);
  EXPECT_EQ(ticks(12), c.lines);
  // cur_line starts at 0 and names the next line to play, so below 64 lines it equals the number
  // played: 2 at speed 6.
  EXPECT_EQ(song.get()->cur_line, c.lines.size());
}
INSTANTIATE_TEST_SUITE_P(Cases, TheFirstLinePlaysOnTheCurSpeedthTick, ::testing::ValuesIn([] {
                           return std::vector<TheFirstLinePlaysOnTheCurSpeedthTickCase>{
                               {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                               {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                               {2, {2, 4, 6, 8, 10, 12}},
                               {6, {6, 12}},
                           };
                         }()),
                         [](const auto& info) { return "speed_" + std::to_string(info.param.speed); });

struct SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31Case {
  int value;
  uint8_t speed_after;
  std::vector<int> lines;  // among the first 13 ticks
  uint8_t pending;         // rad_effects[0].command with effects off
};
class SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31
    : public PlayerTest,
      public ::testing::WithParamInterface<SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31Case> {};

TEST_P(SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31, Holds) {
  const SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31Case& c = GetParam();
  SCOPED_TRACE(c.value);
  Song song({0}, 6);
  song.cell(0, 4, 0, 0, 0, 0, 15, c.value);
  dorivu_play(song.get(), 1);
  dorivu_flags.use_effects = 0;  // keep the pending effect visible
  // With value 31 the line after tick 6 is due on tick 37, far beyond these thirteen.
  EXPECT_EQ(ticks(13), c.lines);
  EXPECT_EQ(song.get()->cur_speed, c.speed_after);
  EXPECT_EQ(rad_effects[4].command, c.pending);
}
INSTANTIATE_TEST_SUITE_P(Cases, SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31, ::testing::ValuesIn([] {
                           return std::vector<SetSpeedCountsFromTheNextLineAndIgnoresZeroAndAbove31Case>{
                               {3, 3, {6, 9, 12}, 0}, {1, 1, {6, 7, 8, 9, 10, 11, 12, 13}, 0},
                               {31, 31, {6}, 0},  // the slowest speed taken: the next line 31 ticks on
                               {0, 6, {6, 12}, 15},   {32, 6, {6, 12}, 15},
                           };
                         }()),
                         [](const auto& info) { return "value_" + std::to_string(info.param.value); });

// One cell with command 13, whose value is the line to enter in the next order.
struct Break {
  int ch, line, value;
};
struct PatternBreakCase {
  const char* what;
  std::vector<uint8_t> orders;
  uint8_t start_order, start_line;
  std::vector<Break> breaks;  // in the pattern of the start order
  uint8_t order_after, line_after;
  unsigned passes;
};
class PatternBreaksMoveToALineOfTheNextOrder : public PlayerTest,
                                               public ::testing::WithParamInterface<PatternBreakCase> {};

TEST_P(PatternBreaksMoveToALineOfTheNextOrder, Holds) {
  const PatternBreakCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Song song(c.orders, 1);
  DORIVU* m = song.get();
  // The start order must hold a pattern number, not a jump marker, as it indexes the pattern
  // storage.
  const int pattern = c.orders[c.start_order];
  // Cells may be added after get, because they are written into storage whose address m already
  // holds.
  for (const auto& b : c.breaks) song.cell(pattern, b.ch, b.line, 0, 0, 0, 13, b.value);
  // dorivu_play starts from the position found in the module, so it is set beforehand.
  m->cur_order = c.start_order;
  m->cur_line = c.start_line;
  // SetUp does not reset player::passes, so only its growth is compared; reading it before
  // dorivu_play includes a pass counted there.
  const unsigned passes = player::passes;
  dorivu_play(m, 1);
  ticks(1);
  EXPECT_EQ(m->cur_order, c.order_after);
  EXPECT_EQ(m->cur_line, c.line_after);
  EXPECT_EQ(player::passes - passes, c.passes);
  EXPECT_EQ(dorivu_flags.music_is_playing, 1);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternBreaksMoveToALineOfTheNextOrder,
    ::testing::ValuesIn(std::vector<PatternBreakCase>{
        {"parameter 10 on line 5", {0, 1, 2}, 0, 5, {{0, 5, 10}}, 1, 10, 0},
        {"two on one line: the higher channel wins", {0, 1, 2}, 0, 0, {{2, 0, 7}, {5, 0, 3}}, 1, 3, 0},
        {"two on one line, the other way round", {0, 1, 2}, 0, 0, {{2, 0, 3}, {5, 0, 7}}, 1, 7, 0},
        {"parameter 63", {0, 1, 2}, 0, 0, {{8, 0, 63}}, 1, 63, 0},
        {"parameter 64 is no break", {0, 1, 2}, 0, 0, {{0, 0, 64}}, 0, 1, 0},
        {"on the last pattern: into the loop", {0, 1}, 1, 0, {{0, 0, 9}}, 0, 9, 1},
        {"before a jump marker: into its target", {0, 1, 0x81}, 1, 0, {{0, 0, 9}}, 1, 9, 1},
    }),
    testnames::ByWhat());

// Every pattern ends after its first line, so each line played is one order entry.
struct TheOrderListIsWalkedHonouringJumpMarkersAnywhereCase {
  const char* what;
  std::vector<uint8_t> orders;
  int loop;
  std::string played;  // patterns of the first 8 lines (or until playback stops)
  bool stops;
  // Compared only when stops is set; looping rows hold 0 as filler.
  uint8_t order_at_stop;
  unsigned passes;
};
class TheOrderListIsWalkedHonouringJumpMarkersAnywhere
    : public PlayerTest,
      public ::testing::WithParamInterface<TheOrderListIsWalkedHonouringJumpMarkersAnywhereCase> {};

TEST_P(TheOrderListIsWalkedHonouringJumpMarkersAnywhere, Holds) {
  const TheOrderListIsWalkedHonouringJumpMarkersAnywhereCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Song song(c.orders, 1);
  for (int p = 0; p < module::kPatterns; ++p) song.cell(p, 0, 0, 0, 0, 0, 13, 0);
  DORIVU* m = song.get();
  const unsigned passes = player::passes;
  dorivu_play(m, c.loop);

  std::string played;
  for (int line = 0; line < 8 && dorivu_flags.music_is_playing; ++line) {
    // Cleared each round, so after the loop the log holds just the last tick, or what dorivu_play
    // logged if no tick ran.
    clear();
    m->cur_pattern = 255;  // set again only when a line is played
    ticks(1);
    // A tick can stop playback without playing a line; it adds no pattern, and the loop condition
    // then ends the walk.
    if (m->cur_pattern == 255) continue;
    if (!played.empty()) played += ' ';
    played += std::to_string(m->cur_pattern);
  }
  EXPECT_EQ(played, c.played);
  EXPECT_EQ(dorivu_flags.music_is_playing, c.stops ? 0 : 1);
  EXPECT_EQ(player::passes - passes, c.passes);
  if (c.stops) {
    EXPECT_EQ(m->cur_order, c.order_at_stop);
    E keyoffs;
    for (int v = 0; v < 9; ++v) keyoffs.push_back(KeyOff(v));
    ASSERT_GE(events.size(), 9u);
    EXPECT_EQ(E(events.end() - 9, events.end()), keyoffs) << "stopping keys off voices 0 to 8";
  }
}
// A pass is counted for a jump back to an earlier order and for the end of the list. {0, 1, 2,
// 0x81} returns to order 1 three times in eight lines, so 3. A forward jump adds none: {0, 0x83,
// 5, 6, 7} skips to order 3 (pattern 6), and its 2 passes come from running off the end after
// pattern 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, TheOrderListIsWalkedHonouringJumpMarkersAnywhere, ::testing::ValuesIn([] {
      // Even when looping, playback stops with one pass counted on a target outside the list, on
      // markers that lead only to each other, on pattern number 32 and on an empty list. {0, 0x85,
      // 1} stops with cur_order on the marker itself, 1.
      return std::vector<TheOrderListIsWalkedHonouringJumpMarkersAnywhereCase>{
          {"marker last, looping", {0, 1, 2, 0x81}, 1, "0 1 2 1 2 1 2 1", false, 0, 3},
          {"marker last, not looping", {0, 1, 0x81}, 0, "0 1", true, 2, 1},
          {"plain last entry, looping: it is played", {0, 1, 2}, 1, "0 1 2 0 1 2 0 1", false, 0, 2},
          {"plain last entry, not looping", {0, 1, 2}, 0, "0 1 2", true, 2, 1},
          {"marker in the middle, looping", {0, 0x80, 1}, 1, "0 0 0 0 0 0 0 0", false, 0, 8},
          {"marker in the middle, not looping", {0, 0x80, 1}, 0, "0", true, 1, 1},
          {"forward marker", {0, 0x83, 5, 6, 7}, 1, "0 6 7 0 6 7 0 6", false, 0, 2},
          {"marker first", {0x81, 5, 6}, 1, "5 6 5 6 5 6 5 6", false, 0, 4},
          {"marker outside the list", {0, 0x85, 1}, 1, "0", true, 1, 1},
          {"markers that only lead to markers", {0x81, 0x80}, 1, "", true, 1, 1},
          {"pattern 32", {0, 32, 1}, 1, "0", true, 1, 1},
          {"pattern 31", {31, 0x80}, 1, "31 31 31 31 31 31 31 31", false, 0, 8},
          {"one entry, looping", {7}, 1, "7 7 7 7 7 7 7 7", false, 0, 8},
          {"empty order list", {}, 1, "", true, 0, 1},
      };
    }()),
    testnames::ByWhat());

struct EachCellStartsItsNoteOrItsEffectCase {
  const char* what;
  int note, octave, inst, cmd, value;
  E expected;
  // 64 after a note start; 20, the preset volume, when no note started.
  int32_t vol_after;
};
class EachCellStartsItsNoteOrItsEffect : public PlayerTest,
                                         public ::testing::WithParamInterface<EachCellStartsItsNoteOrItsEffectCase> {};

TEST_P(EachCellStartsItsNoteOrItsEffect, Holds) {
  const DORIVUInst in = numbered_inst(0x10);
  const EachCellStartsItsNoteOrItsEffectCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Song song({0});
  song.inst(1, in).cell(0, 0, 0, c.note, c.octave, c.inst, c.cmd, c.value);
  adl_channels[0] = {400, 3, 400, 20};  // F-number 0x190, block 3; volume slid to 20
  // 255 marks a channel without an effect, as dorivu_get_values reports it; SetUp leaves zeros
  // here.
  for (auto& fx : rad_effects) fx.command = 255;
  dorivu_play(song.get(), 1);
  ticks(1);
  EXPECT_EQ(events, c.expected);
  EXPECT_EQ(adl_channels[0].vol, c.vol_after);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, EachCellStartsItsNoteOrItsEffect, ::testing::ValuesIn([] {
      // Rows without a note start use the preset pitch, not the cell's octave: 400 is 0x190, so
      // 0xA0 gets 0x90 and 0xB0 gets 0x20 + (3 << 2) + 1 = 0x2D. Sliding up by 5 gives 405 =
      // 0x195, and 0x85 & 0x7F is the same 5.
      const DORIVUInst in = numbered_inst(0x10);
      return std::vector<EachCellStartsItsNoteOrItsEffectCase>{
          {"note 1, octave 4: 0xA0 = 0x6B, 0xB0 = 0x31", 1, 4, 1, 0, 0, note_start_ch0(in), 64},
          {"note 13 starts nothing, its effect is taken", 13, 4, 1, 1, 5, {W(0xA0, 0x95), W(0xB0, 0x2D)}, 20},
          {"note 14 likewise", 14, 4, 1, 3, 0, {W(0xA0, 0x90), W(0xB0, 0x2D)}, 20},
          {"note 15 keys on at the stored pitch", 15, 4, 1, 0, 0, {W(0xA0, 0x90), W(0xB0, 0x2D)}, 20},
          {"note 0 with an instrument number", 0, 4, 1, 0, 0, {}, 20},
          {"an effect parameter loses bit 7: 0x85 slides by 5", 0, 0, 0, 1, 0x85, {W(0xA0, 0x95), W(0xB0, 0x2D)}, 20},
      };
    }()),
    testnames::ByWhat());

struct ANoteAndAnEffectOnOneLineStartTheNoteFirstCase {
  const char* what;
  int cmd, value;
  // What the effect adds after the fourteen events of the note start.
  E after_note;
  int32_t freq, vol;
};
class ANoteAndAnEffectOnOneLineStartTheNoteFirst
    : public PlayerTest,
      public ::testing::WithParamInterface<ANoteAndAnEffectOnOneLineStartTheNoteFirstCase> {};

TEST_P(ANoteAndAnEffectOnOneLineStartTheNoteFirst, Holds) {
  const DORIVUInst in = numbered_inst(0x40);
  const ANoteAndAnEffectOnOneLineStartTheNoteFirstCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Song song({0});
  song.inst(1, in).cell(0, 0, 0, 1, 4, 1, c.cmd, c.value);
  for (auto& fx : rad_effects) fx.command = 255;
  dorivu_play(song.get(), 1);
  ticks(1);
  E expected = note_start_ch0(in);
  expected.insert(expected.end(), c.after_note.begin(), c.after_note.end());
  EXPECT_EQ(events, expected);
  // note keeps the pitch the note started at, while freq moves with a slide: 363 + 10 = 373 =
  // 0x175, hence 0x75 in 0xA0 and an unchanged 0x31 in 0xB0. Setting the volume touches neither.
  EXPECT_EQ(adl_channels[0].note, 363);
  EXPECT_EQ(adl_channels[0].freq, c.freq);
  EXPECT_EQ(adl_channels[0].vol, c.vol);
}
INSTANTIATE_TEST_SUITE_P(Cases, ANoteAndAnEffectOnOneLineStartTheNoteFirst, ::testing::ValuesIn([] {
                           return std::vector<ANoteAndAnEffectOnOneLineStartTheNoteFirstCase>{
                               {"slide up 10", 1, 10, {W(0xA0, 0x75), W(0xB0, 0x31)}, 373, 64},
                               {"set volume 20", 12, 20, {Vol(0, 20)}, 363, 20},
                           };
                         }()),
                         testnames::ByWhat());

struct InstrumentsAreNamedByTheFilesOwnNumbersCase {
  const char* what;
  int number;
  E expected;
};
class InstrumentsAreNamedByTheFilesOwnNumbers
    : public PlayerTest,
      public ::testing::WithParamInterface<InstrumentsAreNamedByTheFilesOwnNumbersCase> {};

// Instrument 3 is record 0 and 17 is record 1, so neither number matches its position. 17 is 0x11:
// its low four bits alone would read as 1, which names no instrument here.
TEST_P(InstrumentsAreNamedByTheFilesOwnNumbers, Holds) {
  const DORIVUInst three = numbered_inst(0x30), seventeen = numbered_inst(0x70);
  const InstrumentsAreNamedByTheFilesOwnNumbersCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Song song({0});
  song.inst(3, three).inst(17, seventeen).cell(0, 0, 0, 1, 4, c.number);
  for (auto& fx : rad_effects) fx.command = 255;
  dorivu_play(song.get(), 1);
  ticks(1);
  EXPECT_EQ(events, c.expected);
  EXPECT_EQ(adl_channels[0].freq, 363);
  EXPECT_EQ(adl_channels[0].octave, 4);
}
INSTANTIATE_TEST_SUITE_P(Cases, InstrumentsAreNamedByTheFilesOwnNumbers, ::testing::ValuesIn([] {
                           const DORIVUInst three = numbered_inst(0x30), seventeen = numbered_inst(0x70);
                           // Without a valid instrument the note still starts: key-off, then pitch
                           // and key-on, and the voice keeps its sound registers.
                           E keep = {KeyOff(0), W(0xA0, 0x6B), W(0xB0, 0x31)};  // no instrument writes
                           return std::vector<InstrumentsAreNamedByTheFilesOwnNumbersCase>{
                               {"number 3, listed first", 3, note_start_ch0(three)},
                               {"number 17, its fifth bit in note[0]", 17, note_start_ch0(seventeen)},
                               {"number 1, which names no instrument", 1, keep},
                               {"number 0", 0, keep},
                           };
                         }()),
                         testnames::ByWhat());

// Decodes single cells without playback. inst comes back as a record index from 0, so number 20,
// defined second, gives 1. Command 0 reads as 255, no effect, and then the parameter is not
// written, even where the cell holds 9.
TEST_F(PlayerTest, CellsDecodeToNoteOctaveInstrumentAndEffect) {
  Song song({0});
  song.inst(2, numbered_inst(0)).inst(20, numbered_inst(0));
  song.cell(0, 1, 0, 12, 7, 20, 10, 0xB3).cell(0, 2, 0, 15, 6, 2).cell(0, 3, 0, 0, 5, 2, 0, 9);
  song.cell(0, 4, 0, 0, 0, 0, 8, 0xFF).cell(0, 5, 0, 0, 0, 0, 15, 0x1F);
  DORIVU* m = song.get();
  const struct {
    int ch;
    uint8_t note, octave, inst, cmd, val;
  } cases[] = {
      {0, 0, 0, 0, 255, 99},    // unused cell: e_val not written
      {1, 12, 7, 1, 10, 0x33},  // number 20 is the second record
      {2, 15, 0, 0, 255, 99},   // notes 13-15 carry no octave
      {3, 0, 0, 0, 255, 99},    // no note: no octave, no instrument
      {4, 0, 0, 0, 8, 0x7F},    // command 8 (bit 3 of the command), all seven parameter bits
      {5, 0, 0, 0, 15, 0x1F},   // the highest command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    // The seeds make a missing write show: where 0 or 255 is expected, a leftover 1 fails, and val
    // must still be 99 where no parameter is written.
    uint8_t note = 1, octave = 1, inst = 1, cmd = 1, val = 99;
    dorivu_get_values(m, 0, 0, c.ch, &note, &octave, &inst, &cmd, &val);
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(octave, c.octave);
    EXPECT_EQ(inst, c.inst);
    EXPECT_EQ(cmd, c.cmd);
    EXPECT_EQ(val, c.val);
  }
}

}  // namespace
}  // namespace ptest
