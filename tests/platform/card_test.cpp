// The emulated card: the chip behind its four I/O ports, the presence test
// the FM driver runs on it, the card kinds' outputs, and the Sound Blaster
// DSP version and mixer stand-ins.
#include <gtest/gtest.h>

#include <vector>

#include "chip/synth.h"
#include "platform/platform.h"

namespace {

using platform::Card;
using platform::CardConfig;

constexpr size_t k100ms = 4972;  // 100 ms of the chip's 49716 Hz clock, rounded up

// A register write the way the FM driver makes it: number, then value, on
// the port pair of the register's bank.
void write_reg(Card& card, int base, uint16_t reg, uint8_t value) {
  const uint16_t port = static_cast<uint16_t>(base + ((reg & 0x100) ? 2 : 0));
  card.out(port, reg & 0xFF);
  card.out(port + 1, value);
}

// One voice on channel 0 of a bank: a silent modulator and a carrier playing
// 440 Hz in waveform `wave`, added (so the modulator cannot colour it).
void play_voice(Card& card, int base, uint16_t bank, uint8_t wave) {
  const uint8_t regs[][2] = {{0x20, 0x01}, {0x40, 0x3F}, {0x60, 0x00}, {0x80, 0x00}, {0x23, 0x01}, {0x43, 0x00},
                             {0x63, 0xF0}, {0x83, 0x00}, {0xE3, wave}, {0xC0, 0x31}, {0xA0, 0x44}, {0xB0, 0x32}};
  for (const auto& r : regs) write_reg(card, base, static_cast<uint16_t>(bank | r[0]), r[1]);
}

std::vector<int16_t> frames_of(Card& card, size_t n) {
  std::vector<int16_t> out(n * 2);
  card.generate(out.data(), n);
  return out;
}

bool channel_silent(const std::vector<int16_t>& stereo, int channel) {
  for (size_t i = channel; i < stereo.size(); i += 2) {
    if (stereo[i] != 0) return false;
  }
  return true;
}

TEST(Card, PresenceTestFindsEveryKindOfChip) {
  struct Case {
    chip::ChipKind chip;
    int port;
    uint8_t family_bits;  // status bits 2-1: set on the OPL2 family, clear on the OPL3
  };
  for (const auto& c : {Case{chip::ChipKind::opl2, 0x388, 0x06}, Case{chip::ChipKind::dual, 0x220, 0x06},
                        Case{chip::ChipKind::opl3, 0x388, 0x00}, Case{chip::ChipKind::opl3, 0x240, 0x00}}) {
    Card card(CardConfig{c.chip, c.port, 0x405});
    SCOPED_TRACE(platform::chip_kind_name(c.chip));
    write_reg(card, c.port, 0x01, 0x00);
    write_reg(card, c.port, 0x04, 0x60);
    write_reg(card, c.port, 0x04, 0x80);
    EXPECT_EQ(card.in(c.port) & 0xE0, 0x00);
    write_reg(card, c.port, 0x02, 0xFF);
    write_reg(card, c.port, 0x04, 0x21);
    card.skip(k100ms);
    const uint8_t status = card.in(c.port);
    EXPECT_EQ(status & 0xE0, 0xC0);
    EXPECT_EQ(status & 0x06, c.family_bits);
    write_reg(card, c.port, 0x04, 0x60);
    write_reg(card, c.port, 0x04, 0x80);
    EXPECT_EQ(card.in(c.port) & 0xE0, 0x00);
  }
}

TEST(Card, PortsWithoutAChipReadFF) {
  Card none(CardConfig{chip::ChipKind::none, 0x388, 0x405});
  for (int p = 0x388; p < 0x38C; ++p) EXPECT_EQ(none.in(static_cast<uint16_t>(p)), 0xFF) << std::hex << p;
  EXPECT_TRUE(channel_silent(frames_of(none, 16), 0));

  struct Case {
    chip::ChipKind chip;
    int offset;
  };
  const Case unanswered[] = {{chip::ChipKind::opl2, 1}, {chip::ChipKind::opl2, 2},  {chip::ChipKind::opl2, 3},
                             {chip::ChipKind::opl2, 4}, {chip::ChipKind::opl2, -1}, {chip::ChipKind::opl3, 1},
                             {chip::ChipKind::opl3, 3}, {chip::ChipKind::dual, 1},  {chip::ChipKind::dual, 3},
                             {chip::ChipKind::dual, 4}};
  for (const auto& c : unanswered) {
    Card card(CardConfig{c.chip, 0x220, 0x405});
    EXPECT_EQ(card.in(static_cast<uint16_t>(0x220 + c.offset)), 0xFF)
        << platform::chip_kind_name(c.chip) << " base" << std::showpos << c.offset;
  }
  // The second chip of a dual card answers at base+2 with its own status.
  Card dual(CardConfig{chip::ChipKind::dual, 0x220, 0x405});
  write_reg(dual, 0x220, 0x102, 0xFF);
  write_reg(dual, 0x220, 0x104, 0x01);
  dual.skip(4);
  EXPECT_EQ(dual.in(0x220), 0x06);
  EXPECT_EQ(dual.in(0x222), 0xC6);
}

TEST(Card, DualCardPlaysTheFirstChipLeftAndTheSecondRight) {
  for (uint16_t bank : {0x000, 0x100}) {
    Card card(CardConfig{chip::ChipKind::dual, 0x388, 0x405});
    play_voice(card, 0x388, bank, 0);
    const auto sound = frames_of(card, 2000);
    EXPECT_EQ(channel_silent(sound, 0), bank != 0) << "bank " << bank;
    EXPECT_EQ(channel_silent(sound, 1), bank == 0) << "bank " << bank;
  }
  // The same voice on both chips is the same sound on both sides; the right
  // comes from the second chip's other output, which reaches the pins a frame
  // later (as in the reference sound of the dual card).
  Card card(CardConfig{chip::ChipKind::dual, 0x388, 0x405});
  play_voice(card, 0x388, 0x000, 0);
  play_voice(card, 0x388, 0x100, 0);
  const auto sound = frames_of(card, 2000);
  EXPECT_EQ(sound[1], 0);
  for (size_t i = 2; i < sound.size(); i += 2) ASSERT_EQ(sound[i - 2], sound[i + 1]) << "frame " << i / 2;
}

TEST(Card, SingleOplTwoHasNoSecondBank) {
  Card card(CardConfig{chip::ChipKind::opl2, 0x388, 0x405});
  play_voice(card, 0x388, 0x100, 0);
  const auto sound = frames_of(card, 2000);
  EXPECT_TRUE(channel_silent(sound, 0));
  EXPECT_TRUE(channel_silent(sound, 1));
}

// Register 01 bit 5 opens the waveforms other than the sine on an OPL2; the
// OPL3 has all four (eight in its OPL3 mode) without it.
TEST(Card, WaveformSelectEnableOnTheOplTwoOnly) {
  struct Case {
    chip::ChipKind chip;
    uint8_t reg01;
    bool half_sine_heard;
  };
  for (const auto& c : {Case{chip::ChipKind::opl2, 0x00, false}, Case{chip::ChipKind::opl2, 0x20, true},
                        Case{chip::ChipKind::dual, 0x00, false}, Case{chip::ChipKind::dual, 0x20, true},
                        Case{chip::ChipKind::opl3, 0x00, true}}) {
    std::vector<int16_t> sound[2];
    for (uint8_t wave : {0, 1}) {
      Card card(CardConfig{c.chip, 0x388, 0x405});
      write_reg(card, 0x388, 0x01, c.reg01);
      play_voice(card, 0x388, 0x000, wave);
      sound[wave] = frames_of(card, 2000);
    }
    EXPECT_EQ(sound[0] != sound[1], c.half_sine_heard)
        << platform::chip_kind_name(c.chip) << " register 01 = " << int(c.reg01);
  }
}

TEST(Card, FmVolumeScalesTheOutput) {
  std::vector<int16_t> full;
  for (int volume : {255, 128, 0}) {
    Card card(CardConfig{chip::ChipKind::opl3, 0x388, 0x405});
    card.set_fm_volume(volume);
    play_voice(card, 0x388, 0x000, 0);
    const auto sound = frames_of(card, 2000);
    if (volume == 255) {
      full = sound;
      EXPECT_FALSE(channel_silent(full, 0));
      continue;
    }
    for (size_t i = 0; i < sound.size(); ++i) ASSERT_EQ(sound[i], full[i] * volume / 255) << "volume " << volume;
  }
}

TEST(SoundBlaster, DspVersionAndMixer) {
  struct Case {
    int dsp_version;
    int mixer_result;  // of _sb_set_mixer(-1, 100)
  };
  for (const auto& c : {Case{0x405, 0}, Case{0x300, 0}, Case{0x2FF, -1}, Case{-1, -1}}) {
    platform::machine().configure(CardConfig{chip::ChipKind::opl3, 0x388, c.dsp_version});
    EXPECT_EQ(_sb_read_dsp_version(), c.dsp_version);
    EXPECT_EQ(_sb_set_mixer(-1, 100), c.mixer_result) << std::hex << c.dsp_version;
    EXPECT_EQ(platform::machine().card().fm_volume(), c.mixer_result == 0 ? 100 : 255);
  }
  platform::machine().configure(CardConfig{});
}

TEST(Card, PortsDecodeToRegisterWritesOfEachBank) {
  struct Case {
    chip::ChipKind chip;
    unsigned short port;
    bool second_bank_reaches_chip;
    uint8_t status_at_base_plus_2;
  };
  const Case cases[] = {
      {chip::ChipKind::opl3, 0x388, true, 0xFF},
      {chip::ChipKind::dual, 0x220, true, 0x06},
      {chip::ChipKind::opl2, 0x388, true, 0xFF},  // written, but the chip ignores it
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
  platform::Card none(CardConfig{chip::ChipKind::none, 0x388, 0x405});
  EXPECT_EQ(none.in(0x388), 0xFF);
}

}  // namespace
