// chip::ChipKind access and detection: the register write on the ports, the port
// search, the presence test, classification against the id asked for, the
// description and the voice counts, and the chip reset of each chip type.
#include <cstring>

#include "fm_test_support.h"

namespace fmtest {
namespace {

// The presence test's 100 ms wait, in chip frames.
constexpr uint64_t kWaitFrames = (100u * platform::Machine::kFrameRate + 999) / 1000;

class DetectTest : public FmTest {
 protected:
  // fm_detect as install_sound calls it, with midi_card set to the id asked for.
  int detect(int id) {
    // midi_card is both input and output: detection reads the id asked for and, on success, stores
    // the id it found, so OPL can become OPL3. Set it again before each call.
    midi_card = id;
    return midi_adlib.detect(0);
  }
};

// Port accesses of one fm_write, with the delays given.
std::vector<PortOp> write_ops(int base, int reg, int value, int delay1, int delay2, int status) {
  // Bit 8 of the register number picks the port pair and the low eight bits go out as the address:
  // 0x1BD at base 0x388 sends 0xBD to port 0x38A and its value to 0x38B.
  const int port = base + ((reg & 0x100) ? 2 : 0);
  std::vector<PortOp> ops{{true, port, reg & 0xFF}};
  for (int i = 0; i < delay1; i++) ops.push_back({false, port, status});
  ops.push_back({true, port + 1, value});
  for (int i = 0; i < delay2; i++) ops.push_back({false, port, status});
  return ops;
}

TEST_F(DetectTest, RegisterWriteUsesThePortPairOfItsBankAndTheDelaysOfTheChipType) {
  struct Case {
    chip::ChipKind chip;
    int id;
    int reg;
    int delay1, delay2;
  } cases[] = {
      {chip::ChipKind::opl2, OPL2, 0x0B0, 6, 35},
      {chip::ChipKind::dual, OPLX, 0x1B0, 6, 35},
      {chip::ChipKind::opl3, OPL3, 0x0B0, 1, 2},
      {chip::ChipKind::opl3, OPL3, 0x1BD, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id) + " reg " + std::to_string(c.reg));
    use_card(c.chip);
    // The script left by the previous case would feed 0x5A to the presence test; the card must
    // answer for itself while the driver installs.
    status_script = nullptr;
    ASSERT_EQ(install(c.id), 0) << allegro_error;
    status_script = [](uint16_t) { return std::optional<uint8_t>(0x5A); };
    port_log.clear();
    port_logging = true;
    fm_write(c.reg, 0xC0);
    port_logging = false;
    EXPECT_EQ(port_log, write_ops(0x388, c.reg, 0xC0, c.delay1, c.delay2, 0x5A));
    remove();
  }
}

// A result of -1 is success and 0 is failure. When OPL is asked for, the DSP version settles how
// the opl2 chip is classed: a pair at 0x300, a single chip at 0x2FF or with no DSP (-1). Asking
// for OPL2 keeps nine voices even on an OPL3 or dual card.
TEST_F(DetectTest, DetectionMatrix) {
  struct Case {
    chip::ChipKind chip;
    int port;
    int dsp;
    int asked;
    int result;
    int card_after;    // midi_card and midi_adlib.id after a success
    const char* text;  // description after a success, allegro_error after a failure
    int voices;
  } cases[] = {
      {chip::ChipKind::opl2, 0x388, -1, OPL2, -1, OPL2, "OPL2 synth on port 388", 9},
      {chip::ChipKind::opl3, 0x388, 0x405, OPL2, -1, OPL2, "OPL2 synth on port 388", 9},
      {chip::ChipKind::dual, 0x388, 0x300, OPL2, -1, OPL2, "OPL2 synth on port 388", 9},
      {chip::ChipKind::opl3, 0x220, 0x405, OPL, -1, OPL3, "OPL3 synth on port 220", 18},
      {chip::ChipKind::opl3, 0x388, -1, OPL3, -1, OPL3, "OPL3 synth on port 388", 18},
      {chip::ChipKind::dual, 0x240, 0x300, OPLX, -1, OPLX, "Dual OPL2 synths on port 240", 18},
      {chip::ChipKind::opl2, 0x388, 0x2FF, OPL, -1, OPL2, "OPL2 synth on port 388", 9},
      {chip::ChipKind::opl2, 0x388, 0x300, OPL, -1, OPLX, "Dual OPL2 synths on port 388", 18},
      {chip::ChipKind::opl2, 0x388, -1, OPL, -1, OPL2, "OPL2 synth on port 388", 9},
      {chip::ChipKind::dual, 0x388, 0x300, OPL, -1, OPLX, "Dual OPL2 synths on port 388", 18},
      {chip::ChipKind::dual, 0x388, 0x300, OPL3, 0, 0, "OPL3 synth not found", 0},
      {chip::ChipKind::opl2, 0x388, 0x405, OPL3, 0, 0, "OPL3 synth not found", 0},
      {chip::ChipKind::opl2, 0x388, 0x2FF, OPLX, 0, 0, "Second OPL2 synth not found", 0},
      {chip::ChipKind::opl3, 0x388, 0x405, OPLX, 0, 0, "Second OPL2 synth not found", 0},
      {chip::ChipKind::none, 0x388, 0x405, OPL2, 0, 0, "OPL synth not found", 0},
      {chip::ChipKind::opl3, 0x300, 0x405, OPL, 0, 0, "OPL synth not found", 0},  // not a port that is searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::chip_kind_name(c.chip)) + " asked " + id_name(c.asked) + " port " +
                 std::to_string(c.port) + " dsp " + std::to_string(c.dsp));
    use_card(c.chip, c.port, c.dsp);
    std::strcpy(allegro_error, "");
    const int r = detect(c.asked);
    EXPECT_EQ(r, c.result);
    if (c.result) {
      EXPECT_EQ(id_name(midi_card), id_name(c.card_after));
      EXPECT_EQ(id_name(midi_adlib.id), id_name(c.card_after));
      EXPECT_STREQ(midi_adlib.desc, c.text);
      EXPECT_EQ(midi_adlib.voices, c.voices);
      EXPECT_EQ(midi_adlib.max_voices, c.voices);
      EXPECT_EQ(midi_adlib.def_voices, c.voices);
      EXPECT_EQ(_fm_port, c.port);
    } else {
      EXPECT_STREQ(allegro_error, c.text);
      EXPECT_EQ(midi_card, c.asked);
    }
  }
}

// The first call fills the record for an OPL3 at 0x220. The second meets a dual card that cannot
// serve OPL3 and must fail without changing what the first one stored.
TEST_F(DetectTest, FailedDetectionLeavesTheDriverRecordAsItWas) {
  use_card(chip::ChipKind::opl3, 0x220);
  ASSERT_EQ(detect(OPL), -1);
  use_card(chip::ChipKind::dual, 0x388, 0x300);
  EXPECT_EQ(detect(OPL3), 0);
  EXPECT_EQ(midi_adlib.id, OPL3);
  EXPECT_EQ(midi_adlib.voices, 18);
  EXPECT_STREQ(midi_adlib.desc, "OPL3 synth on port 220");
}

// 0x388 ends the common list twice, and OPL2 also tries it first, giving nine tests against eight.
// The last candidate stays in _fm_port after the failure.
TEST_F(DetectTest, PortSearchOrderWithNoChipAnywhere) {
  const std::vector<int> common = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x388, 0x388};
  std::vector<int> opl2 = {0x388};
  opl2.insert(opl2.end(), common.begin(), common.end());
  struct Case {
    int id;
    std::vector<int> ports;
  } cases[] = {{OPL2, opl2}, {OPL3, common}, {OPLX, common}, {OPL, common}};
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id));
    use_card(chip::ChipKind::none);
    port_log.clear();
    port_logging = true;
    EXPECT_EQ(detect(c.id), 0);
    port_logging = false;
    EXPECT_EQ(tested_ports(), c.ports);
    EXPECT_EQ(_fm_port, 0x388);
    EXPECT_STREQ(allegro_error, "OPL synth not found");
    // An empty port reads 0xFF and fails before the timer wait: only the
    // port accesses themselves took time.
    EXPECT_LT(platform::machine().frames(), kWaitFrames / 10);
  }
}

// The setting is read as hexadecimal, so "220" means 0x220. A chip at 0x388 is then missed, with
// no fallback to the search, until the second half moves the card.
TEST_F(DetectTest, ConfiguredPortIsTheOnlyPortTried) {
  set_sound_config("fm_port", "220");
  use_card(chip::ChipKind::opl3, 0x388);
  port_logging = true;
  EXPECT_EQ(detect(OPL2), 0);
  port_logging = false;
  EXPECT_EQ(tested_ports(), std::vector<int>{0x220});
  EXPECT_STREQ(allegro_error, "OPL synth not found");
  EXPECT_EQ(_fm_port, 0x220);

  use_card(chip::ChipKind::opl3, 0x220);
  EXPECT_EQ(detect(OPL2), -1);
  EXPECT_STREQ(midi_adlib.desc, "OPL2 synth on port 220");
}

TEST_F(DetectTest, SearchFindsTheFirstAnsweringCandidate) {
  // 'OPL2' tries 0x388 first, so a chip there is found at once; the other ids
  // reach it last.
  use_card(chip::ChipKind::opl2, 0x388);
  port_logging = true;
  ASSERT_EQ(detect(OPL2), -1);
  EXPECT_EQ(tested_ports(), std::vector<int>{0x388});
  port_log.clear();
  ASSERT_EQ(detect(OPL), -1);
  port_logging = false;
  EXPECT_EQ(tested_ports(), (std::vector<int>{0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x388}));
}

TEST_F(DetectTest, DetectForInputTouchesNothing) {
  use_card(chip::ChipKind::opl3);
  std::strcpy(allegro_error, "untouched");
  _fm_port = 0x123;
  // This card could satisfy the id, so the 0 returned comes from the input argument and not from a
  // missing chip.
  midi_card = OPL3;
  port_logging = true;
  EXPECT_EQ(midi_adlib.detect(1), 0);
  port_logging = false;
  EXPECT_STREQ(allegro_error, "untouched");
  EXPECT_EQ(_fm_port, 0x123);
  EXPECT_EQ(midi_card, OPL3);
  EXPECT_TRUE(port_log.empty());
}

// The chip sits at the first port OPL2 tries, so the list holds a single presence test. Register
// 0x04 gets 0x60 and 0x80 once near the start and once more to close.
TEST_F(DetectTest, PresenceTestRegisterWritesAndWait) {
  use_card(chip::ChipKind::opl2);
  ASSERT_EQ(detect(OPL2), -1);
  const std::vector<Write> expected = {{0x01, 0x00}, {0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF},
                                       {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}};
  EXPECT_EQ(take_writes(), expected);
  // 100 ms of machine time, and the time the port accesses took.
  EXPECT_GE(platform::machine().frames(), kWaitFrames);
  EXPECT_LT(platform::machine().frames(), kWaitFrames + kWaitFrames / 10);
}

// Of these cases only 0x00 followed by 0xC0 succeeds. After the wait, 0x80 lacks the timer 1 flag
// and 0xE0 carries the timer 2 flag as well. Flags set at the start fail at once, even though 0xC0
// would follow.
TEST_F(DetectTest, PresenceTestStatusEdgeCases) {
  struct Case {
    const char* what;
    uint8_t before_wait, after_wait;
    int result;
    bool waited;
  } cases[] = {
      {"empty port", 0xFF, 0xFF, 0, false},
      {"flags already set", 0x80, 0xC0, 0, false},
      {"timer 2 flag too", 0x00, 0xE0, 0, true},
      {"interrupt flag only", 0x00, 0x80, 0, true},
      {"interrupt and timer 1", 0x00, 0xC0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_card(chip::ChipKind::opl2);
    // Pinning the port limits detection to one presence test, so the writes and the clock checked
    // below belong to it alone.
    set_sound_config("fm_port", "388");
    // use_card has set the clock back to 0, so machine time decides which status is returned.
    // Other ports get nullopt and keep the card's own answer.
    status_script = [&c](uint16_t port) -> std::optional<uint8_t> {
      if (port != 0x388) return std::nullopt;
      return platform::machine().frames() < kWaitFrames ? c.before_wait : c.after_wait;
    };
    EXPECT_EQ(detect(OPL2), c.result);
    EXPECT_EQ(platform::machine().frames() >= kWaitFrames, c.waited);
    // The presence test opens with 0x01 <- 0x00, 0x04 <- 0x60 and 0x04 <- 0x80, so a run that
    // stops there already ends like a successful one. The size check tells them apart: three
    // writes against seven.
    const std::vector<Write> w = take_writes();
    // The closing timer writes are made only on success.
    const bool closed =
        w.size() >= 2 && w[w.size() - 2] == Write{0x04, 0x60} && w.back() == Write{0x04, 0x80} && w.size() > 3;
    EXPECT_EQ(closed, c.result != 0);
  }
}

// The chip reset: what fm_init (enable 1) and fm_exit (enable 0) write.
std::vector<Write> expected_reset(int id, bool enable, int voices) {
  // Voices 0 to 8 lie in the first bank and 9 to 17 in the second, so voice 9 gives registers
  // 0x140 and 0x143 below.
  static const int offset[18] = {0x000, 0x001, 0x002, 0x008, 0x009, 0x00A, 0x010, 0x011, 0x012,
                                 0x100, 0x101, 0x102, 0x108, 0x109, 0x10A, 0x110, 0x111, 0x112};
  std::vector<Write> w;
  for (int r = 0xF5; r >= 0x01; r--) w.push_back({r, 0});
  if (id == OPL3) {
    // 0x105 is set before the second bank is cleared, because an OPL3 uses that bank only in its
    // new mode. The two loops step over 0x105, since clearing it would end the mode halfway.
    w.push_back({0x105, 1});
    for (int r = 0x1F5; r >= 0x106; r--) w.push_back({r, 0});
    for (int r = 0x104; r >= 0x101; r--) w.push_back({r, 0});
    if (!enable) w.push_back({0x105, 0});
  } else if (id == OPLX) {
    // A pair has no mode register to step over. Its second chip has registers of its own and needs
    // the same 0x01 and 0xBD settings that the first gets at the end.
    for (int r = 0x1F5; r >= 0x101; r--) w.push_back({r, 0});
    w.push_back({0x101, 0x20});
    w.push_back({0x1BD, 0xC0});
  }
  for (int v = 0; v < voices; v++) {
    w.push_back({0x40 + offset[v], 63});
    w.push_back({0x43 + offset[v], 63});
  }
  w.push_back({0x01, 0x20});
  w.push_back({0xBD, 0xC0});
  return w;
}

// The writes from the reset's first write (0xF5 <- 0) on.
std::vector<Write> from_reset(const std::vector<Write>& w) {
  // An installation writes the presence test first, which is skipped here. With no reset in the
  // list the result is empty and the caller's comparison fails.
  for (size_t i = 0; i < w.size(); i++) {
    if (w[i] == Write{0xF5, 0}) return std::vector<Write>(w.begin() + static_cast<long>(i), w.end());
  }
  return {};
}

TEST_F(DetectTest, ResetSequencesOfEachChipType) {
  struct Case {
    chip::ChipKind chip;
    int dsp;
    int id;
    int voices;
  } cases[] = {{chip::ChipKind::opl2, -1, OPL2, 9},
               {chip::ChipKind::dual, 0x300, OPLX, 18},
               {chip::ChipKind::opl3, 0x405, OPL3, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id));
    use_card(c.chip, 0x388, c.dsp);
    ASSERT_EQ(install(c.id), 0) << allegro_error;
    // The comparison runs to the end of the list, so it also demands that the program, volume and
    // pan messages sent by install() write no registers.
    EXPECT_EQ(from_reset(take_writes()), expected_reset(c.id, true, c.voices));
    EXPECT_EQ(midi_adlib.xmin, -1);
    EXPECT_EQ(midi_adlib.xmax, -1);
    remove();
    EXPECT_EQ(take_writes(), expected_reset(c.id, false, c.voices));
  }
}

}  // namespace
}  // namespace fmtest
