// The chip against the reference vectors: every register log in
// tests/data/chip-vectors rendered with the code oplrender uses, compared
// sample for sample with the reference sound stored beside it (xz-compressed;
// in a build of the chip alone, unpacked by the build into
// VOZ_UNPACKED_VECTORS).
#include <gtest/gtest.h>

#ifndef VOZ_UNPACKED_VECTORS
#include <lzma.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "reglog/register_log.h"

namespace {

namespace fs = std::filesystem;

const fs::path kVectors = fs::path(VOZ_SOURCE_DIR) / "tests/data/chip-vectors";
// The shared set is optional: the tests that read it skip when no vector is found there.
const fs::path kShared = fs::path(VOZ_SHARED_DIR) / "chip-vectors";

// A file that cannot be opened gives an empty string and no error, so callers must tell "missing"
// from "empty" by other means.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole of an .xz file, or an empty string with *error set.
std::string unxz(const fs::path& path, std::string* error) {
#ifdef VOZ_UNPACKED_VECTORS
  // stem() drops the last extension only: name.raw.xz is looked up as name.raw.
  const fs::path unpacked = fs::path(VOZ_UNPACKED_VECTORS) / path.stem();
  if (!fs::exists(unpacked)) *error = unpacked.string() + " is not there";
  return read_file(unpacked);
#else
  const std::string packed = read_file(path);
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX lifts the decoder's memory limit. Without the concatenated flag, decoding ends with
  // the first xz stream.
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) {
    *error = "no xz decoder";
    return {};
  }
  std::string out;
  std::vector<uint8_t> buffer(1 << 16);
  s.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  s.avail_in = packed.size();
  lzma_ret r = LZMA_OK;
  // The whole input is handed over at the start, hence LZMA_FINISH on each call. LZMA_OK means
  // there may be more to write out. Cut-off or empty input cannot loop for ever: once no progress
  // is possible, liblzma returns LZMA_BUF_ERROR, which is reported below as damage.
  while (r == LZMA_OK) {
    s.next_out = buffer.data();
    s.avail_out = buffer.size();
    r = lzma_code(&s, LZMA_FINISH);
    // Only the filled part of the buffer counts: with 64536 of its 65536 bytes still free, 1000
    // are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - s.avail_out);
  }
  // Frees the decoder before the result is looked at, so that the failure return below does not
  // leak it.
  lzma_end(&s);
  if (r != LZMA_STREAM_END) {
    *error = path.string() + ": damaged xz data";
    return {};
  }
  return out;
#endif
}

// Reads the bytes as little-endian 16-bit samples whatever the machine's own order; an odd last
// byte is dropped. The bytes 38 FF become 0xFF38, which is -200.
std::vector<int16_t> samples_of(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The casts to uint8_t come first because a plain char may be signed: a low byte of 0x80 or
    // more would otherwise fill the high byte with ones.
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

// Empty when the sounds are equal; otherwise where and how they part.
std::string compare(const std::vector<int16_t>& ref, const std::vector<int16_t>& ours) {
  if (ref == ours) return {};
  std::ostringstream report;
  if (ref.size() != ours.size()) {
    report << "length: reference " << ref.size() / 2 << " frames, ours " << ours.size() / 2 << "; ";
  }
  const size_t n = std::min(ref.size(), ours.size());
  // n stands for "no difference yet", which no index in the loop can equal.
  size_t first = n, differing = 0;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(ref[i]) - ours[i];
    signal += double(ref[i]) * ref[i];
    noise += d * d;
    if (ref[i] != ours[i]) {
      // Samples are interleaved left, right. Clearing the lowest bit goes back to the frame's left
      // sample, so first / 2 is the frame and first + 1 its right sample: a difference at index 3
      // gives first = 2, frame 1.
      if (first == n) first = i & ~size_t{1};
      ++differing;
    }
  }
  if (first < n) {
    report << "first differing frame " << first / 2 << " (reference " << ref[first] << "/" << ref[first + 1]
           << ", ours " << ours[first] << "/" << ours[first + 1] << "), " << differing << " samples differ";
  }
  char snr[64];
  // Noise is zero when only the lengths differ; the ratio below would then divide by zero.
  if (noise == 0)
    std::snprintf(snr, sizeof snr, "; SNR infinite");
  else
    std::snprintf(snr, sizeof snr, "; SNR %.1f dB", 10 * std::log10(signal / noise));
  report << snr;
  return report.str();
}

// Names, without extension, of the logs that have a sound beside them; a log without one is left
// out. With the error_code a missing directory gives an empty list instead of an exception.
// Sorting makes two directories comparable, as their listing order is unspecified.
std::vector<std::string> vector_names(const fs::path& dir, const char* sound_suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const fs::path p = e.path();
    if (p.extension() != ".log") continue;
    if (fs::exists(dir / (p.stem().string() + sound_suffix))) names.push_back(p.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
// After a failed read the test is marked failed but goes on with the program as it stands.
reglog::LogProgram load(const fs::path& log) {
  reglog::LogProgram program;
  base::Fault error;
  EXPECT_TRUE(reglog::read_log_file(log.string(), &program, &error)) << error.what;
  return program;
}

// The parameter is a vector's name without extension; each test adds .log and .raw.xz to it.
class ChipVector : public ::testing::TestWithParam<std::string> {};

TEST_P(ChipVector, SoundsLikeTheReference) {
  std::string error;
  const std::string bytes = unxz(kVectors / (GetParam() + ".raw.xz"), &error);
  ASSERT_TRUE(error.empty()) << error;
  const std::vector<int16_t> ours = reglog::render_log(load(kVectors / (GetParam() + ".log")));
  const std::string diff = compare(samples_of(bytes), ours);
  EXPECT_TRUE(diff.empty()) << GetParam() << ": " << diff;
}

// The slower paths on their own: the scalar path, which the others must
// match, and AVX2 where the default is AVX-512.
void sounds_like_the_reference_on(chip::ChipPath path, const std::string& name) {
  // The default path is already covered by SoundsLikeTheReference. A skip here returns from this
  // helper only, so the tests calling it must do nothing afterwards.
  if (chip::next_chip_path() == path) GTEST_SKIP() << "the default path is this one";
  if (!chip::chip_path_available(path)) GTEST_SKIP() << "this machine does not have this path";
  std::string error;
  const std::string bytes = unxz(kVectors / (name + ".raw.xz"), &error);
  ASSERT_TRUE(error.empty()) << error;
  // The choice outlives this test, so it is made after the last early return and undone right
  // after rendering; otherwise later tests would run on this path too.
  chip::use_chip_path(path);
  const std::vector<int16_t> ours = reglog::render_log(load(kVectors / (name + ".log")));
  chip::use_vector_path(true);
  const std::string diff = compare(samples_of(bytes), ours);
  EXPECT_TRUE(diff.empty()) << name << ": " << diff;
}

TEST_P(ChipVector, SoundsLikeTheReferenceOnTheScalarPath) {
  sounds_like_the_reference_on(chip::ChipPath::scalar, GetParam());
}

TEST_P(ChipVector, SoundsLikeTheReferenceOnTheAvx2Path) {
  sounds_like_the_reference_on(chip::ChipPath::avx2, GetParam());
}

// The file names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, ChipVector, ::testing::ValuesIn(vector_names(kVectors, ".raw.xz")),
                         [](const auto& info) { return info.param; });

TEST(ChipVectors, ProjectCopiesMatchTheSharedVectors) {
  const auto shared = vector_names(kShared, ".raw");
  if (shared.empty()) GTEST_SKIP() << "no shared vectors at " << kShared;
  EXPECT_EQ(shared, vector_names(kVectors, ".raw.xz"));
  for (const auto& name : shared) {
    std::string error;
    EXPECT_EQ(read_file(kVectors / (name + ".log")), read_file(kShared / (name + ".log"))) << name;
    const std::string ours = unxz(kVectors / (name + ".raw.xz"), &error);
    // Compared inside EXPECT_TRUE so that a failure does not print both sounds. If unpacking
    // failed, ours is empty and the error text says why.
    EXPECT_TRUE(ours == read_file(kShared / (name + ".raw"))) << name << " differs from the shared copy " << error;
  }
  EXPECT_EQ(read_file(kVectors / "benchmark_10s.log"), read_file(kShared / "benchmark_10s.log"));
}

// The shared reference itself, when it is beside the project: our chip on
// each of its logs against its sound.
TEST(ChipVectors, SharedVectorsSoundLikeOurChip) {
  const auto shared = vector_names(kShared, ".raw");
  if (shared.empty()) GTEST_SKIP() << "no shared vectors at " << kShared;
  for (const auto& name : shared) {
    const std::vector<int16_t> ours = reglog::render_log(load(kShared / (name + ".log")));
    const std::string diff = compare(samples_of(read_file(kShared / (name + ".raw"))), ours);
    EXPECT_TRUE(diff.empty()) << name << ": " << diff;
  }
}

TEST(ChipVectors, AMismatchReportsItsFirstFrameAndTheSnr) {
  const std::vector<int16_t> ref = {100, 100, 200, -200, 300, 300, 400, 400};
  std::vector<int16_t> ours = ref;
  EXPECT_EQ(compare(ref, ours), "");
  ours[3] = -190;
  ours[6] = 0;
  // Samples 3 and 6 differ by 10 and 400: noise is 100 + 160000 = 160100 against a signal of
  // 600000, a ratio of 3.75 or 5.7 dB.
  EXPECT_EQ(compare(ref, ours),
            "first differing frame 1 (reference 200/-200, ours 200/-190), 2 samples differ; SNR 5.7 dB");
  ours.resize(4);
  // Only the four samples both sides have are compared now, so the change at index 6 drops out and
  // the one at index 3 remains.
  EXPECT_EQ(compare(ref, ours).substr(0, 45), "length: reference 4 frames, ours 2; first dif");
}

// VOZIVEZIVU_CHIP=scalar or =avx2 keeps the chips made while it is set on at
// most that path; anything else leaves them the fastest.
TEST(ChipPath, TheEnvironmentLimitsThePath) {
  // Both values are taken before the variable is set, as the baseline for the checks that follow.
  const bool available = chip::vector_path_available();
  const chip::ChipPath fastest = chip::next_chip_path();
  ASSERT_EQ(setenv("VOZIVEZIVU_CHIP", "scalar", 1), 0);
  EXPECT_FALSE(chip::vector_path_available());
  EXPECT_EQ(chip::next_chip_path(), chip::ChipPath::scalar);
  ASSERT_EQ(setenv("VOZIVEZIVU_CHIP", "avx2", 1), 0);
  // std::min relies on the enum running from slowest to fastest; a machine with only the scalar
  // path stays on it.
  EXPECT_EQ(chip::next_chip_path(), std::min(fastest, chip::ChipPath::avx2));
  EXPECT_FALSE(chip::chip_path_available(chip::ChipPath::avx512));
  ASSERT_EQ(setenv("VOZIVEZIVU_CHIP", "vector", 1), 0);
  EXPECT_EQ(chip::vector_path_available(), available);
  EXPECT_EQ(chip::next_chip_path(), fastest);
  // The variable belongs to the whole process; left set, it could limit the chips of later tests.
  unsetenv("VOZIVEZIVU_CHIP");
  EXPECT_EQ(chip::vector_path_available(), available);
  EXPECT_EQ(chip::next_chip_path(), fastest);
}

// The path asked for is taken up to the fastest the machine has.
TEST(ChipPath, ChipsTakeThePathAskedForAtMostTheFastest) {
  const chip::ChipPath fastest = chip::next_chip_path();
  for (chip::ChipPath p : {chip::ChipPath::scalar, chip::ChipPath::avx2, chip::ChipPath::avx512}) {
    chip::use_chip_path(p);
    EXPECT_EQ(chip::next_chip_path(), std::min(p, fastest));
  }
  chip::use_vector_path(false);
  EXPECT_EQ(chip::next_chip_path(), chip::ChipPath::scalar);
  // Puts the default back for later tests, and checks what sounds_like_the_reference_on relies on
  // to undo its choice.
  chip::use_vector_path(true);
  EXPECT_EQ(chip::next_chip_path(), fastest);
}

#ifdef VOZ_OPLRENDER
// Runs the built tool itself through the shell, so its argument handling and file writing are
// tested along with the rendering.
TEST(OplRender, WritesTheReferenceBytes) {
  const std::string name = "waveforms_opl3";
  const fs::path out = fs::path(::testing::TempDir()) / "oplrender_out.raw";
  const std::string command =
      std::string(VOZ_OPLRENDER) + " " + (kVectors / (name + ".log")).string() + " " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string error;
  const std::string ref = unxz(kVectors / (name + ".raw.xz"), &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_TRUE(read_file(out) == ref) << "oplrender output differs: "
                                     << compare(samples_of(ref), samples_of(read_file(out)));
  fs::remove(out);
}

TEST(OplRender, RefusesBadUse) {
  const std::string tool = VOZ_OPLRENDER;
  const fs::path bad = fs::path(::testing::TempDir()) / "bad.log";
  // The stream is a temporary, closed at the end of this statement, so the log is on disk before
  // the tool reads it.
  std::ofstream(bad) << "chip opl3\nw 2000 10\n";
  const std::string quiet = " >/dev/null 2>&1";
  // Three refusals, each a non-zero status: no arguments, an input that does not exist, and a log
  // with a write the reader must reject.
  EXPECT_NE(std::system((tool + quiet).c_str()), 0);
  EXPECT_NE(std::system((tool + " /nonexistent/x.log /tmp/x.raw" + quiet).c_str()), 0);
  EXPECT_NE(std::system((tool + " " + bad.string() + " /tmp/x.raw" + quiet).c_str()), 0);
  fs::remove(bad);
}
#endif

}  // namespace
