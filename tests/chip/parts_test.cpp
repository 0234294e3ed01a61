// The parts of the chip's sound: muting at the output and each part's own
// sound beside the mix, checked exactly against the reference vectors'
// register logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "chip/opl.h"
#include "chip/synth.h"
#include "reglog/register_log.h"

namespace {

namespace fs = std::filesystem;

const fs::path kVectors = fs::path(VOZ_SOURCE_DIR) / "tests/data/chip-vectors";

reglog::LogProgram load(const std::string& name) {
  reglog::LogProgram program;
  base::Fault error;
  EXPECT_TRUE(reglog::read_log_file((kVectors / (name + ".log")).string(), &program, &error)) << error.what;
  return program;
}

// The mix, and each part's sound beside it, of a program on a chip with
// `muted` parts.
struct Rendered {
  std::vector<int16_t> mix;
  std::vector<int16_t> parts;  // chip::kParts stereo pairs a frame
};
Rendered render_parts(const reglog::LogProgram& program, chip::PartMask muted = 0) {
  Rendered r;
  chip::Synth synth(program.kind);
  synth.set_muted(muted);
  std::vector<int16_t> mix, parts;
  for (const reglog::LogStep& s : program.steps) {
    if (s.type == reglog::LogStep::write) {
      synth.write(s.reg, s.value);
      continue;
    }
    mix.resize(s.frames * 2);
    parts.resize(s.frames * 2 * chip::kParts);
    synth.generate_parts(mix.data(), parts.data(), s.frames);
    r.mix.insert(r.mix.end(), mix.begin(), mix.end());
    r.parts.insert(r.parts.end(), parts.begin(), parts.end());
  }
  return r;
}

std::vector<int16_t> render_muted(const reglog::LogProgram& program, chip::PartMask muted) {
  std::vector<int16_t> out;
  chip::Synth synth(program.kind);
  synth.set_muted(muted);
  reglog::play_log(program, synth, [&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n * 2); });
  return out;
}

// Sample by sample where the sums are not clipped: mix == the sum of the
// parts in `heard`. Returns the samples compared, or -1 at the first that differs.
long check_sum(const Rendered& r, chip::PartMask heard, std::string* where) {
  long compared = 0;
  const size_t samples = r.mix.size();
  for (size_t i = 0; i < samples; ++i) {
    const size_t frame = i / 2, side = i % 2;
    int sum = 0;
    bool clipped = false;
    for (int p = 0; p < chip::kParts; ++p) {
      const int v = r.parts[frame * 2 * chip::kParts + 2 * p + side];
      clipped |= v == 32767 || v == -32768;
      if (heard & chip::part_bit(p)) sum += v;
    }
    if (clipped || sum > 32767 || sum < -32768) continue;
    ++compared;
    if (sum != r.mix[i]) {
      *where = "frame " + std::to_string(frame) + " side " + std::to_string(side) + ": mix " +
               std::to_string(r.mix[i]) + ", parts " + std::to_string(sum);
      return -1;
    }
  }
  return compared;
}

constexpr chip::PartMask kAll = (chip::PartMask{1} << chip::kParts) - 1;

// Vectors of each card kind and voice layout: two-operator voices, rhythm
// mode, four-operator voices, eighteen stereo voices, a pair of chips.
class PartsOfAVector : public ::testing::TestWithParam<const char*> {};

TEST_P(PartsOfAVector, TheMixIsUnchangedAndThePartsAddUpToIt) {
  const reglog::LogProgram program = load(GetParam());
  const Rendered r = render_parts(program);
  EXPECT_EQ(r.mix, reglog::render_log(program)) << "the mix with the parts beside it differs";
  std::string where;
  const long compared = check_sum(r, kAll, &where);
  EXPECT_GT(compared, static_cast<long>(r.mix.size() / 2)) << where;
}

TEST_P(PartsOfAVector, AMutedPartContributesNothingAndTheOthersStayExact) {
  const reglog::LogProgram program = load(GetParam());
  const Rendered all = render_parts(program);
  // Each part that sounds, muted on its own: the mix is the sum of the others.
  for (int p = 0; p < chip::kParts; ++p) {
    bool sounds = false;
    for (size_t f = 0; f < all.mix.size() / 2 && !sounds; ++f) {
      const int16_t* v = &all.parts[f * 2 * chip::kParts + 2 * p];
      sounds = v[0] > 8 || v[0] < -8 || v[1] > 8 || v[1] < -8;
    }
    if (!sounds) continue;
    const Rendered muted = render_parts(program, chip::part_bit(p));
    EXPECT_EQ(muted.parts, all.parts) << "muting " << chip::part_name(p) << " changed a part's own sound";
    std::string where;
    EXPECT_GE(check_sum(muted, kAll & ~chip::part_bit(p), &where), 0)
        << GetParam() << " with " << chip::part_name(p) << " muted: " << where;
    EXPECT_EQ(muted.mix, render_muted(program, chip::part_bit(p)));
  }
  // Everything muted: silence.
  const std::vector<int16_t> none = render_muted(program, kAll);
  EXPECT_EQ(none, std::vector<int16_t>(none.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Vectors, PartsOfAVector,
                         ::testing::Values("benchmark_10s", "rhythm_mode", "opl3_four_operator",
                                           "opl3_stereo_18_voices", "dual_opl2", "random_05_opl3", "random_09_dual",
                                           "nine_voices_clipping"),
                         [](const auto& info) { return std::string(info.param); });

// A muted channel sounds as though none of its registers had been written.
TEST(Parts, AMutedChannelIsTheLogWithItsWritesLeftOut) {
  const reglog::LogProgram program = load("benchmark_10s");
  for (int ch : {0, 4, 8}) {
    std::vector<int> own;
    for (int base : {chip::kFnumLow, chip::kKeyBlock, chip::kFeedback}) own.push_back(chip::channel_register(base, ch));
    for (int base : {chip::kOpCharacter, chip::kOpLevel, chip::kOpAttackDecay, chip::kOpSustainRelease, chip::kOpWave}) {
      own.push_back(chip::operator_register(base, ch, false));
      own.push_back(chip::operator_register(base, ch, true));
    }
    reglog::LogProgram without = program;
    std::erase_if(without.steps, [&](const reglog::LogStep& s) {
      return s.type == reglog::LogStep::write && std::find(own.begin(), own.end(), s.reg) != own.end();
    });
    ASSERT_LT(without.steps.size(), program.steps.size());
    EXPECT_TRUE(render_muted(program, chip::part_bit(ch)) == reglog::render_log(without)) << "channel " << ch + 1;
  }
}

// Parts muted and heard again while the music plays, between every few
// frames: the scalar path, which carries what the operators mixed after an
// output's mixing point give into the next frame, sounds as the vector
// paths, which weigh each operator's last output themselves. The masks take
// channels mixed on time and late on one or both outputs, and the drums.
TEST(Parts, MutingWhileItPlaysSoundsTheSameOnEveryPath) {
  if (!chip::vector_path_available()) GTEST_SKIP() << "the scalar path is the only one here";
  auto bits = [](int first, int last) {
    chip::PartMask m = 0;
    for (int p = first; p <= last; ++p) m |= chip::part_bit(p);
    return m;
  };
  const chip::PartMask masks[] = {0, bits(6, 8), bits(15, 17), bits(9, 14), chip::kDrumParts, bits(0, 5) | bits(15, 17)};
  for (const char* name : {"opl3_stereo_18_voices", "rhythm_mode", "dual_opl2", "opl3_four_operator"}) {
    const reglog::LogProgram program = load(name);
    auto render = [&](chip::ChipPath path) {
      chip::use_chip_path(path);
      chip::Synth synth(program.kind);
      chip::use_vector_path(true);
      std::vector<int16_t> out, block;
      size_t turn = 0;
      for (const reglog::LogStep& s : program.steps) {
        if (s.type == reglog::LogStep::write) {
          synth.write(s.reg, s.value);
          continue;
        }
        for (uint64_t done = 0; done < s.frames;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(37, s.frames - done));
          synth.set_muted(masks[turn++ % std::size(masks)]);
          block.resize(2 * n);
          synth.generate(block.data(), n);
          out.insert(out.end(), block.begin(), block.end());
          done += n;
        }
      }
      return out;
    };
    const std::vector<int16_t> scalar = render(chip::ChipPath::scalar);
    for (chip::ChipPath path : {chip::ChipPath::avx2, chip::ChipPath::avx512}) {
      if (!chip::chip_path_available(path)) continue;
      EXPECT_TRUE(render(path) == scalar) << name << " path " << static_cast<int>(path);
    }
  }
}

TEST(Parts, MutingIsKeptOverAResetAndTakenBack) {
  const reglog::LogProgram program = load("rhythm_mode");
  chip::Synth synth(program.kind);
  synth.set_muted(chip::part_bit(static_cast<int>(chip::Part::snare)));
  synth.reset();
  EXPECT_EQ(synth.muted(), chip::part_bit(static_cast<int>(chip::Part::snare)));
  synth.set_muted(0);
  std::vector<int16_t> out;
  reglog::play_log(program, synth, [&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n * 2); });
  EXPECT_TRUE(out == reglog::render_log(program));
}

TEST(Parts, TheHistoryHoldsEachPartsLastSamples) {
  const reglog::LogProgram program = load("rhythm_mode");
  const Rendered r = render_parts(program);
  chip::Synth synth(program.kind);
  constexpr size_t kLength = 3000;
  synth.keep_part_history(kLength);
  EXPECT_EQ(synth.part_history_length(), kLength);
  std::vector<int16_t> mix;
  reglog::play_log(program, synth, [&](const int16_t* s, size_t n) { mix.insert(mix.end(), s, s + n * 2); });
  EXPECT_TRUE(mix == r.mix) << "keeping the history changed the sound";
  // A sample every kPartHistoryStep frames, at the last frame of each step;
  // output A as it is, B of the sample before.
  constexpr size_t kStep = chip::Synth::kPartHistoryStep;
  const size_t last_taken = r.mix.size() / 2 / kStep * kStep - 1;
  for (int p : {0, static_cast<int>(chip::Part::bass_drum), static_cast<int>(chip::Part::hi_hat)}) {
    std::vector<int16_t> last(kLength);
    synth.part_history(p, last.data(), kLength);
    for (size_t i = 0; i < kLength; ++i) {
      const size_t f = last_taken - (kLength - 1 - i) * kStep;
      const int a = r.parts[f * 2 * chip::kParts + 2 * p];
      const int b = r.parts[(f - kStep + 1) * 2 * chip::kParts + 2 * p + 1];
      ASSERT_EQ(last[i], (a + b) / 2) << chip::part_name(p) << " at " << i;
    }
  }
  // All parts at once: the same samples, frame by frame.
  std::vector<int16_t> all(kLength * chip::kParts), one(kLength);
  synth.part_history_frames(all.data(), kLength);
  for (int p = 0; p < chip::kParts; ++p) {
    synth.part_history(p, one.data(), kLength);
    for (size_t i = 0; i < kLength; ++i)
      ASSERT_EQ(all[i * chip::kParts + p], one[i]) << chip::part_name(p) << " at " << i;
  }
  synth.keep_part_history(0);
  EXPECT_EQ(synth.part_history_length(), 0u);
}

TEST(Parts, NamesAndParsing) {
  struct Case {
    const char* name;
    int part;
  };
  for (const Case& c : {Case{"1", 0}, Case{"9", 8}, Case{"18", 17}, Case{"bd", 18}, Case{"sd", 19}, Case{"tt", 20},
                        Case{"cy", 21}, Case{"hh", 22}}) {
    EXPECT_EQ(chip::parse_part(c.name), c.part) << c.name;
    EXPECT_EQ(chip::part_name(c.part), c.name);
  }
  for (const char* bad : {"0", "19", "", "01", "BD", "x", "m1"}) EXPECT_EQ(chip::parse_part(bad), -1) << bad;
}

}  // namespace
