// The card models: what each is made of, the ports it decodes, how the
// settings and the command line choose one, and its analogue output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "platform/output_stage.h"
#include "platform/platform.h"

namespace {

using platform::Card;
using platform::CardConfig;
using platform::CardModel;
using platform::OutputFilter;
using platform::OutputStage;

constexpr int kRate = 49716;
constexpr uint8_t kFirst = 1, kSecond = 2, kBoth = 3;

// What one number/value pair of ports does on a card: which banks a register
// write there reaches, and what a read of its number port gives.
struct Pair {
  uint8_t banks;
  int status;  // -1: 0xFF; 0 or 1: the status of that bank's chip
};

// Every pair the card decodes in 200-2FF and 380-38F, found by trying each.
std::map<int, Pair> decoded_pairs(const CardConfig& config) {
  std::map<int, Pair> found;
  for (int lo : {0x200, 0x380}) {
    for (int port = lo; port < lo + (lo == 0x200 ? 0x100 : 0x10); port += 2) {
      Card card(config);
      // The second chip's timer 1 runs out, so its status (0xC0 bits) tells
      // the two chips' status ports apart.
      if (config.chip == chip::ChipKind::dual) card.synth()->write(0x102, 0xFF), card.synth()->write(0x104, 0x01);
      card.skip(4);
      uint8_t banks = 0;
      card.set_write_observer([&](uint16_t reg, uint8_t) { banks |= reg & 0x100 ? kSecond : kFirst; });
      card.out(static_cast<uint16_t>(port), 0xA0);
      card.out(static_cast<uint16_t>(port + 1), 0x44);
      const uint8_t status = card.in(static_cast<uint16_t>(port));
      EXPECT_EQ(card.in(static_cast<uint16_t>(port + 1)), 0xFF) << std::hex << port + 1;
      if (banks == 0) {
        EXPECT_EQ(status, 0xFF) << "undecoded port " << std::hex << port;
        continue;
      }
      const uint8_t family = config.chip == chip::ChipKind::opl3 ? 0x00 : 0x06;
      int who = -1;
      if (status == family) who = 0;
      if (status == (family | 0xC0)) who = 1;
      if (status != 0xFF) {
        EXPECT_NE(who, -1) << std::hex << "port " << port << " status " << int(status);
      }
      found[port] = {banks, who};
    }
  }
  return found;
}

bool operator==(const Pair& a, const Pair& b) { return a.banks == b.banks && a.status == b.status; }
std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << "{banks " << int(p.banks) << ", status " << p.status << "}";
}

TEST(CardModels, ChipsDspVersionsAndPortMaps) {
  struct Case {
    CardModel model;
    const char* name;
    chip::ChipKind chip;
    int dsp;
    double low_pass_hz;
    std::map<int, Pair> pairs;  // with the Sound Blaster at 220
  };
  const std::map<int, Pair> opl3_pairs = {
      {0x220, {kFirst, 0}}, {0x222, {kSecond, -1}}, {0x228, {kFirst, 0}}, {0x388, {kFirst, 0}}, {0x38A, {kSecond, -1}}};
  const Case cases[] = {
      {CardModel::adlib, "adlib", chip::ChipKind::opl2, -1, 0, {{0x388, {kFirst, 0}}}},
      {CardModel::sb2, "sb2", chip::ChipKind::opl2, 0x201, 12000, {{0x228, {kFirst, 0}}, {0x388, {kFirst, 0}}}},
      {CardModel::sbpro,
       "sbpro",
       chip::ChipKind::dual,
       0x300,
       8000,
       {{0x220, {kFirst, 0}}, {0x222, {kSecond, 1}}, {0x228, {kBoth, 0}}, {0x388, {kBoth, 0}}}},
      {CardModel::sbpro2, "sbpro2", chip::ChipKind::opl3, 0x302, 8000, opl3_pairs},
      {CardModel::sb16, "sb16", chip::ChipKind::opl3, 0x405, 0, opl3_pairs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardConfig config = platform::card_config(c.model);
    EXPECT_EQ(config.chip, c.chip);
    EXPECT_EQ(config.dsp_version, c.dsp);
    EXPECT_EQ(platform::card_model_info(c.model).low_pass_hz, c.low_pass_hz);
    CardModel parsed;
    ASSERT_TRUE(platform::parse_card_model(c.name, &parsed));
    EXPECT_EQ(parsed, c.model);
    EXPECT_EQ(decoded_pairs(config), c.pairs);
  }
  CardModel unused;
  EXPECT_FALSE(platform::parse_card_model("sb32", &unused));
}

TEST(CardModels, TheSoundBlasterPortsFollowItsBasePort) {
  CardConfig config = platform::card_config(CardModel::sbpro);
  config.sb_port = 0x240;
  const std::map<int, Pair> expected = {
      {0x240, {kFirst, 0}}, {0x242, {kSecond, 1}}, {0x248, {kBoth, 0}}, {0x388, {kBoth, 0}}};
  EXPECT_EQ(decoded_pairs(config), expected);
}

// On a pair of OPL2s the ports that reach both chips keep each chip's own
// register number: a number written to the left chip alone, then a value
// through the shared pair, writes each chip's last-numbered register.
TEST(CardModels, BothChipsPortsWriteEachChipsLatchedRegister) {
  Card card(platform::card_config(CardModel::sbpro));
  std::vector<uint16_t> regs;
  card.set_write_observer([&](uint16_t reg, uint8_t) { regs.push_back(reg); });
  card.out(0x388, 0xB0);
  card.out(0x220, 0xA0);
  card.out(0x389, 0x12);
  EXPECT_EQ(regs, (std::vector<uint16_t>{0x0A0, 0x1B0}));
}

// The card as the settings (card, chip, chip_port, dsp_version, sb_port,
// filter) and the command line (--card, --chip) give it.
platform::CardChoice choice(std::string card, std::string chip = "", std::string command_card = "",
                            std::string command_chip = "", std::string chip_port = "", std::string dsp = "",
                            std::string sb_port = "", std::string filter = "") {
  platform::CardChoice c;
  c.card = std::move(card);
  c.chip = std::move(chip);
  c.command_card = std::move(command_card);
  c.command_chip = std::move(command_chip);
  c.chip_port = std::move(chip_port);
  c.dsp_version = std::move(dsp);
  c.sb_port = std::move(sb_port);
  c.filter = std::move(filter);
  return c;
}

TEST(CardModels, SettingsAndCommandLineChooseTheCard) {
  struct Case {
    platform::CardChoice choice;
    CardModel model;
    chip::ChipKind chip;
    int dsp;
    int port = -1;
    int sb_port = 0x220;
    OutputFilter filter = OutputFilter::automatic;
  };
  const Case cases[] = {
      {choice(""), CardModel::sb16, chip::ChipKind::opl3, 0x405},
      {choice("sbpro"), CardModel::sbpro, chip::ChipKind::dual, 0x300},
      {choice("adlib"), CardModel::adlib, chip::ChipKind::opl2, -1},
      {choice("sbpro2"), CardModel::sbpro2, chip::ChipKind::opl3, 0x302},
      // A chip alone picks the card it came with.
      {choice("", "opl2"), CardModel::sb2, chip::ChipKind::opl2, 0x201},
      {choice("", "dual"), CardModel::sbpro, chip::ChipKind::dual, 0x300},
      {choice("", "none"), CardModel::sb16, chip::ChipKind::none, 0x405},
      // Beside a card, the chip overrides the card's.
      {choice("adlib", "opl3"), CardModel::adlib, chip::ChipKind::opl3, -1},
      // The command line's card or chip replaces the settings' pair.
      {choice("sbpro", "opl2", "", "opl3"), CardModel::sb16, chip::ChipKind::opl3, 0x405},
      {choice("", "dual", "adlib"), CardModel::adlib, chip::ChipKind::opl2, -1},
      {choice("adlib", "", "sbpro", "opl3"), CardModel::sbpro, chip::ChipKind::opl3, 0x300},
      // Ports, DSP and filter overrides.
      {choice("sbpro", "", "", "", "240", "none", "240", "off"), CardModel::sbpro, chip::ChipKind::dual, -1, 0x240,
       0x240, OutputFilter::off},
      {choice("", "", "", "", "", "2ff", "", "auto"), CardModel::sb16, chip::ChipKind::opl3, 0x2FF},
      // The Sound Blaster's base port at both ends of its jumpers.
      {choice("", "", "", "", "", "", "210"), CardModel::sb16, chip::ChipKind::opl3, 0x405, -1, 0x210},
      {choice("", "", "", "", "", "", "280"), CardModel::sb16, chip::ChipKind::opl3, 0x405, -1, 0x280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("card '" + c.choice.card + "' chip '" + c.choice.chip + "' --card '" + c.choice.command_card +
                 "' --chip '" + c.choice.command_chip + "'");
    CardConfig out;
    base::Fault fault;
    ASSERT_TRUE(platform::resolve_card(c.choice, &out, &fault)) << fault.what;
    EXPECT_EQ(out.model, c.model);
    EXPECT_EQ(out.chip, c.chip);
    EXPECT_EQ(out.dsp_version, c.dsp);
    EXPECT_EQ(out.port, c.port);
    EXPECT_EQ(out.sb_port, c.sb_port);
    EXPECT_EQ(out.filter, c.filter);
  }
}

TEST(CardModels, ABadSettingIsOneLineNamingWhatIsAccepted) {
  const std::pair<platform::CardChoice, const char*> cases[] = {
      {choice("sb32"), "Unknown card \"sb32\" in the settings (use adlib, sb2, sbpro, sbpro2 or sb16)"},
      {choice("", "opl4"), "Unknown chip \"opl4\" in the settings (use opl2, dual, opl3 or none)"},
      {choice("", "", "", "", "38g"), "Bad chip_port \"38g\" in the settings (a hexadecimal port, such as 388)"},
      {choice("", "", "", "", "", "4.05"), "Bad dsp_version \"4.05\" in the settings (hexadecimal, or none)"},
      {choice("", "", "", "", "", "", "225"), "Bad sb_port \"225\" in the settings (210, 220, ... 280)"},
      {choice("", "", "", "", "", "", "300"), "Bad sb_port \"300\" in the settings (210, 220, ... 280)"},
      {choice("", "", "", "", "", "", "290"), "Bad sb_port \"290\" in the settings (210, 220, ... 280)"},
      {choice("", "", "", "", "", "", "200"), "Bad sb_port \"200\" in the settings (210, 220, ... 280)"},
      {choice("", "", "", "", "", "", "", "on"), "Unknown filter \"on\" in the settings (use auto or off)"},
  };
  for (const auto& [bad, line] : cases) {
    CardConfig out;
    base::Fault fault;
    EXPECT_FALSE(platform::resolve_card(bad, &out, &fault));
    EXPECT_EQ(fault.what, line);
  }
}

TEST(CardModels, RegisterLogsNameTheCardAndItsFilter) {
  struct Case {
    CardConfig config;
    const char* comment;
  };
  CardConfig sbpro = platform::card_config(CardModel::sbpro);
  sbpro.filter = OutputFilter::automatic;
  CardConfig sb16 = platform::card_config(CardModel::sb16);
  sb16.filter = OutputFilter::automatic;
  CardConfig adlib = platform::card_config(CardModel::adlib);
  adlib.chip = chip::ChipKind::opl3;
  adlib.port = 0x240;
  adlib.dsp_version = 0x300;
  adlib.sb_port = 0x260;
  CardConfig sb2 = platform::card_config(CardModel::sb2);
  sb2.dsp_version = -1;
  const Case cases[] = {
      {sbpro, "card sbpro filter auto (DC block at 3 Hz, low-pass at 8000 Hz)"},
      {sb16, "card sb16 filter auto (DC block at 3 Hz, no low-pass)"},
      {adlib, "card adlib chip opl3 chip_port 240 dsp_version 300 sb_port 260 filter off (the chip's own samples)"},
      {sb2, "card sb2 dsp_version none filter off (the chip's own samples)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::card_log_comment(c.config), c.comment);
}

// ---- the output stage --------------------------------------------------------------------------

// The gain in dB of `stage` for a sine at `hz`, measured after it settles.
double gain_db(OutputStage stage, double hz) {
  constexpr double kAmplitude = 16000;
  const size_t settle = static_cast<size_t>(kRate * std::max(0.2, 3.0 / hz));
  const size_t measure = static_cast<size_t>(kRate * std::max(0.1, 4.0 / hz));
  std::vector<int16_t> buf(2 * (settle + measure));
  for (size_t i = 0; i < settle + measure; ++i) {
    const double v = kAmplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate);
    buf[2 * i] = buf[2 * i + 1] = static_cast<int16_t>(std::lround(v));
  }
  std::vector<int16_t> in = buf;
  stage.process(buf.data(), settle + measure);
  double e_in = 0, e_out = 0;
  for (size_t i = settle; i < settle + measure; ++i) {
    e_in += double(in[2 * i]) * in[2 * i];
    e_out += double(buf[2 * i]) * buf[2 * i];
    EXPECT_EQ(buf[2 * i], buf[2 * i + 1]);
  }
  return 10 * std::log10(e_out / e_in);
}

// A tone swept up in steps of a 48th of an octave: the frequency where the
// gain first falls through -3 dB, interpolated between two steps.
double measured_corner(const OutputStage& stage, double from_hz, double to_hz, bool rising) {
  const double step = std::pow(2.0, 1.0 / 48);
  double prev_hz = from_hz, prev_db = gain_db(stage, from_hz);
  for (double hz = from_hz * step; hz <= to_hz; hz *= step) {
    const double db = gain_db(stage, hz);
    if (rising ? (prev_db < -3 && db >= -3) : (prev_db > -3 && db <= -3))
      return prev_hz + (hz - prev_hz) * (-3 - prev_db) / (db - prev_db);
    prev_hz = hz;
    prev_db = db;
  }
  return 0;
}

TEST(OutputStage, LowPassCornersMeasureAsTheCardsOwn) {
  for (double corner : {8000.0, 12000.0}) {
    SCOPED_TRACE(corner);
    const OutputStage stage(kRate, true, corner);
    EXPECT_NEAR(measured_corner(stage, corner / 2, corner * 2, false), corner, corner * 0.01);
    EXPECT_GT(gain_db(stage, 1000), -0.1);  // the band below is untouched
  }
  // The DC block: -3 dB at its corner, nothing audible taken from 20 Hz up,
  // and no low-pass on a card without one.
  const OutputStage dc_only(kRate, true, 0);
  EXPECT_NEAR(measured_corner(dc_only, 1, 10, true), OutputStage::kDcBlockHz, 0.05);
  EXPECT_GT(gain_db(dc_only, 20), -0.1);
  EXPECT_GT(gain_db(dc_only, 20000), -0.01);
}

TEST(OutputStage, RemovesTheChipsDcOffset) {
  OutputStage stage(kRate, true, 8000);
  // A tone riding on an offset of 4 % of full scale, as some modules make.
  std::vector<int16_t> buf(2 * kRate);
  for (size_t i = 0; i < static_cast<size_t>(kRate); ++i)
    buf[2 * i] = buf[2 * i + 1] = static_cast<int16_t>(1310 + std::lround(8000 * std::sin(2 * M_PI * 440 * i / kRate)));
  stage.process(buf.data(), kRate);
  double mean = 0;
  const size_t last = kRate / 2;  // the last half second
  for (size_t i = kRate - last; i < static_cast<size_t>(kRate); ++i) mean += buf[2 * i];
  EXPECT_LT(std::fabs(mean / last), 5.0);
  // After the tone the line settles at zero, not at the offset.
  std::vector<int16_t> quiet(2 * kRate, 0);
  stage.process(quiet.data(), kRate);
  EXPECT_EQ(quiet[2 * kRate - 2], 0);
}

// A full-scale square wave: the DC block overshoots at each edge, far past
// the 16-bit range; the samples clip at the limits (never wrap round to the
// other sign), and the stage goes on from there. For every card's stage.
TEST(OutputStage, AFullScaleSquareClipsAtTheLimitsInsteadOfWrapping) {
  constexpr size_t kHalf = 2000;  // frames of each half period
  for (const double low_pass : {0.0, 8000.0, 12000.0}) {
    SCOPED_TRACE(low_pass);
    OutputStage stage(kRate, true, low_pass);
    std::vector<int16_t> buf(2 * 4 * kHalf);
    for (size_t i = 0; i < 4 * kHalf; ++i) buf[2 * i] = buf[2 * i + 1] = (i / kHalf) % 2 ? -32768 : 32767;
    stage.process(buf.data(), 4 * kHalf);
    for (size_t edge = kHalf; edge < 4 * kHalf; edge += kHalf) {
      const int sign = (edge / kHalf) % 2 ? -1 : 1;  // falling, rising, falling
      // The low-pass's first two frames still lean the old way; from then
      // on the whole half period is on the new side, its peak at the limit.
      int peak = 0;
      bool one_side = true;
      for (size_t i = edge + 2; i < edge + kHalf; ++i) {
        const int v = sign * buf[2 * i];
        peak = std::max(peak, v);
        one_side &= v >= 0;
      }
      EXPECT_EQ(peak, sign > 0 ? 32767 : 32768) << "edge at frame " << edge;
      EXPECT_TRUE(one_side) << "the edge at frame " << edge << " wrapped round";
    }
  }
}

TEST(OutputStage, RoundsAsTheLibraryDoes) {
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          1.5,
                          -1.5,
                          2.5,
                          -2.5,
                          0.49999999999999994,
                          -0.49999999999999994,
                          std::nextafter(0.5, 1.0),
                          std::nextafter(-0.5, -1.0),
                          32766.5,
                          32767.49999,
                          32767.5,
                          -32768.5,
                          -32767.5,
                          1e9,
                          -1e9,
                          123.25,
                          -123.75,
                          4503599627370495.5};
  for (double v : cases) {
    const long want = std::clamp(std::lround(v), -32768L, 32767L);
    EXPECT_EQ(platform::round_to_sample(v), want) << v;
  }
}

// The stage against the plain form of its arithmetic (each sample in turn,
// double precision, rounded by the library), in blocks of awkward sizes:
// the same samples, each stage on its own and both.
TEST(OutputStage, GivesThePlainFiltersSamples) {
  struct Plain {
    double b0, b1, a1, x1[2] = {0, 0}, y1[2] = {0, 0};
    double run(int c, double x) {
      const double y = b0 * x + b1 * x1[c] - a1 * y1[c];
      x1[c] = x;
      y1[c] = std::fabs(y) < 1e-20 ? 0 : y;
      return y;
    }
  };
  for (const auto& [dc, low_pass] : {std::pair{true, 0.0}, std::pair{true, 8000.0}, std::pair{false, 12000.0}}) {
    SCOPED_TRACE(testing::Message() << "dc " << dc << " low-pass " << low_pass);
    OutputStage stage(kRate, dc, low_pass);
    const double kh = std::tan(M_PI * OutputStage::kDcBlockHz / kRate), kl = std::tan(M_PI * low_pass / kRate);
    Plain high{1 / (1 + kh), -1 / (1 + kh), (kh - 1) / (kh + 1)};
    Plain low{kl / (1 + kl), kl / (1 + kl), (kl - 1) / (kl + 1)};
    uint32_t noise = 12345;
    std::vector<int16_t> in(2 * 30000);
    for (size_t i = 0; i < in.size(); ++i) {
      noise = noise * 1664525 + 1013904223;
      // Full-scale noise, then a stretch clipped at both rails, then silence.
      in[i] = i < 40000 ? static_cast<int16_t>(noise >> 16) : i < 50000 ? (i & 2 ? 32767 : -32768) : 0;
    }
    std::vector<int16_t> ours = in;
    for (size_t done = 0, block = 1; done < 30000; done += block, block = block * 3 % 997 + 1)
      stage.process(ours.data() + 2 * done, std::min(block, 30000 - done));
    for (size_t i = 0; i < in.size(); ++i) {
      double v = in[i];
      if (dc) v = high.run(static_cast<int>(i & 1), v);
      if (low_pass > 0) v = low.run(static_cast<int>(i & 1), v);
      const long want = std::clamp(std::lround(v), -32768L, 32767L);
      ASSERT_EQ(ours[i], want) << "sample " << i;
    }
  }
}

// An absolute-sine tone (one-sided, so it carries DC) on channel 0: register
// number, value.
constexpr uint8_t kAbsSineTone[][2] = {{0x20, 0x01}, {0x40, 0x3F}, {0x23, 0x01}, {0x43, 0x00}, {0x63, 0xF0},
                                       {0xE3, 0x01}, {0xC0, 0x31}, {0xA0, 0x44}, {0xB0, 0x32}};

TEST(OutputStage, OffIsTheChipsExactOutput) {
  for (CardModel model : {CardModel::adlib, CardModel::sb2, CardModel::sbpro, CardModel::sbpro2, CardModel::sb16}) {
    CardConfig config = platform::card_config(model);
    std::vector<int16_t> sound[2];
    for (OutputFilter filter : {OutputFilter::off, OutputFilter::automatic}) {
      config.filter = filter;
      Card card(config);
      EXPECT_EQ(card.output_stage().active(), filter == OutputFilter::automatic);
      EXPECT_EQ(card.output_stage().low_pass_hz(),
                filter == OutputFilter::off ? 0.0 : platform::card_model_info(model).low_pass_hz);
      // The tone through the AdLib ports, waveforms enabled.
      card.out(0x388, 0x01), card.out(0x389, 0x20);
      for (const auto& r : kAbsSineTone) card.out(0x388, r[0]), card.out(0x389, r[1]);
      sound[filter == OutputFilter::off ? 0 : 1].resize(2 * 20000);
      card.generate(sound[filter == OutputFilter::off ? 0 : 1].data(), 20000);
    }
    chip::Synth bare(config.chip);
    std::vector<int16_t> chip_sound(2 * 20000);
    bare.write(0x01, 0x20);
    for (const auto& r : kAbsSineTone) {
      bare.write(r[0], r[1]);
      if (config.chip == chip::ChipKind::dual) bare.write(0x100 | r[0], r[1]);  // 388 reaches both chips
    }
    if (config.chip == chip::ChipKind::dual) bare.write(0x101, 0x20);
    bare.generate(chip_sound.data(), 20000);
    EXPECT_EQ(sound[0], chip_sound) << platform::card_model_info(model).name;
    EXPECT_NE(sound[1], chip_sound) << platform::card_model_info(model).name;
  }
}

}  // namespace
