// The instrument banks: the built-in General MIDI bank, IBK bank files and
// the "ibk_file" / "ibk_drum_file" settings.
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fm_test_support.h"

namespace fmtest {
namespace {

using Row = std::array<unsigned char, 14>;

// Checks the instrument banks by turning entries into rows of 14 bytes and comparing them whole.
// row_of() serves the built-in tables, current() the bank in use, which load_ibk() and install()
// change. The tests build bank files in memory with make_ibk(), write them to temporary files,
// load them, and then look at both banks, so that a change to the wrong one shows as well. Drum
// entries are indexed by key minus 35, so key 81 is entry 46.
Row row_of(const FM_INSTRUMENT& e) {
  Row r;
  std::memcpy(r.data(), &e, r.size());
  return r;
}

// An index without an entry gives a row of zeros, which shows up as a mismatch against a real row
// instead of a crash.
Row current(int drums, int index) {
  const FM_INSTRUMENT* e = fm::bank_entry(drums, index);
  return e ? row_of(*e) : Row{};
}

// The rows the built-in bank must hold byte for byte.
struct BankRow {
  bool drum;
  int index;
  Row bytes;
};
// Bytes 0 to 10 describe the sound; the last three are freq, key and type. The melodic rows have
// zeros there, while drum 0 has 0x87, 0x06 and 0x10.
const BankRow kFixedRows[] = {
    {false, 0, {0x21, 0x21, 0x8F, 0x0C, 0xF2, 0xF2, 0x45, 0x76, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
    {false, 15, {0x03, 0x81, 0x49, 0x89, 0x74, 0xB3, 0x55, 0x05, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00}},
    {false, 78, {0x62, 0xA1, 0xA2, 0x09, 0x57, 0x56, 0x07, 0x07, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00}},
    {false, 127, {0x00, 0x00, 0x00, 0x09, 0xF3, 0xF6, 0xF0, 0xC9, 0x00, 0x02, 0x0E, 0x00, 0x00, 0x00}},
    {true, 0, {0x10, 0x11, 0x22, 0x0B, 0xF8, 0xF3, 0x77, 0x06, 0x02, 0x00, 0x38, 0x87, 0x06, 0x10}},
    {true, 3, {0x00, 0x00, 0x00, 0x0B, 0xFC, 0xFA, 0x05, 0x17, 0x02, 0x00, 0x3E, 0xAD, 0x0A, 0x08}},
    {true, 7, {0x01, 0x01, 0x03, 0x03, 0xB8, 0xB8, 0xB5, 0xB5, 0x01, 0x01, 0x0D, 0x57, 0x11, 0x02}},
    {true, 12, {0x01, 0x01, 0x08, 0x08, 0xC6, 0xC6, 0x98, 0x98, 0x00, 0x00, 0x05, 0x57, 0x11, 0x04}},
    {true, 35, {0x00, 0x00, 0x2E, 0x2E, 0x8B, 0x8B, 0xE6, 0xE6, 0x02, 0x02, 0x0A, 0x57, 0x11, 0x01}},
    {true, 46, {0xC5, 0xD5, 0x4F, 0x10, 0xF6, 0xF6, 0x84, 0x72, 0x00, 0x00, 0x08, 0x02, 0x16, 0x10}},
};

class BankTest : public FmTest {
 protected:
  // load_ibk on a file holding `bytes`.
  int load(const std::vector<unsigned char>& bytes, int drums) {
    const std::string path = write_temp_file("bank.ibk", bytes);
    // load_ibk() is given a writable, null-terminated copy of the path, as it does not get a const
    // string here.
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    return load_ibk(name.data(), drums);
  }
};

TEST_F(BankTest, BuiltInBankHoldsTheFixedRows) {
  for (const BankRow& r : kFixedRows) {
    SCOPED_TRACE(std::string(r.drum ? "drum " : "patch ") + std::to_string(r.index));
    EXPECT_EQ(row_of(r.drum ? fm::kGmDrum[r.index] : fm::kGmInstrument[r.index]), r.bytes);
    // No file has been loaded in this test, so the bank in use must match the built-in table.
    EXPECT_EQ(current(r.drum, r.index), r.bytes);
  }
}

TEST_F(BankTest, BuiltInDrumsPlayOnTheirRhythmSounds) {
  struct Case {
    unsigned char type;
    std::vector<int> keys;
  } cases[] = {
      {0x10, {35, 36, 80, 81}},
      {0x08, {38, 39, 40, 56, 58, 59}},
      {0x04, {37, 41, 43, 45, 47, 48, 50, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 75, 76, 77}},
      {0x02, {42, 44, 46, 49, 51, 52, 53, 54, 55, 57}},
      {0x01, {69, 70, 73, 74, 78, 79}},
  };
  // The keys run from 35 to 81, which makes 47; the count catches a key left out of the lists
  // above.
  int keys = 0;
  for (const Case& c : cases) {
    for (int key : c.keys) {
      keys++;
      EXPECT_EQ(fm::kGmDrum[key - 35].type, c.type) << "key " << key;
    }
  }
  EXPECT_EQ(keys, 47);
  // Every drum pitch is one the chip can play: block and F-number high bits only.
  for (const FM_INSTRUMENT& d : fm::kGmDrum) EXPECT_EQ(d.key & 0xE0, 0);
  for (const FM_INSTRUMENT& p : fm::kGmInstrument) {
    // The three bytes joined by OR are zero only when each of them is: a melodic entry brings no
    // pitch and no rhythm sound of its own.
    EXPECT_EQ(p.freq | p.key | p.type, 0);
    EXPECT_EQ(p.feedback & 0xF0, 0) << "output bits are the driver's to choose";
  }
}

// The committed bank is what the generator makes of Freedoom's GENMIDI.
TEST_F(BankTest, CommittedBankIsTheGeneratorsOutput) {
  // Where Debian's freedoom package puts it, or where scripts/install-deps.sh does.
  std::string wad = "/usr/share/games/doom/freedoom2.wad";
  if (!std::ifstream(wad)) wad = "/usr/local/share/games/doom/freedoom2.wad";
  if (!std::ifstream(wad))
    GTEST_SKIP() << "no freedoom2.wad (scripts/install-deps.sh puts it in /usr/local/share/games/doom)";
  const std::string out = write_temp_file("fm_gm_bank.cpp", {});
  // Anything but a clean exit of the generator ends the test here, before its output is compared.
  ASSERT_EQ(std::system((std::string(VOZ_GENMIDI) + " " + wad + " " + out).c_str()), 0);
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const std::string committed = slurp(VOZ_SOURCE_DIR "/fm/fm_gm_bank.cpp");
  // A source file that cannot be read also comes back empty, and would then equal an empty output.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(slurp(out), committed);
}

TEST_F(BankTest, FilesThatAreNotBanksLeaveTheBankAlone) {
  // Every record is filled with 0x5A, so a record stored from a refused file would differ from the
  // built-in rows.
  const std::vector<unsigned char> full = make_ibk([](int, unsigned char* r) { std::memset(r, 0x5A, 16); });
  std::vector<unsigned char> wrong_mark = full;
  // The fourth byte is the last of the mark; the three letters before it stay right.
  wrong_mark[3] = 0x00;
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int drums;
  } cases[] = {
      {"empty", {}, 0},
      {"three bytes", {'I', 'B', 'K'}, 0},
      {"IBK without 0x1A", wrong_mark, 0},
      {"melodic file one byte short", std::vector<unsigned char>(full.begin(), full.end() - 1), 0},
      {"drum file ending inside record 81", std::vector<unsigned char>(full.begin(), full.begin() + 4 + 82 * 16 - 1),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(c.bytes, c.drums), -1);
    // The two cut files hold many complete records before the cut. None of these may reach a bank,
    // so both banks are compared entry by entry after each refusal.
    for (int i = 0; i < fm::kMelodicPatches; i++) ASSERT_EQ(current(0, i), row_of(fm::kGmInstrument[i])) << i;
    for (int i = 0; i < fm::kDrumPatches; i++) ASSERT_EQ(current(1, i), row_of(fm::kGmDrum[i])) << i;
  }
  char missing[] = "/nonexistent/bank.ibk";
  EXPECT_EQ(load_ibk(missing, 0), -1);
}

TEST_F(BankTest, MelodicFileFillsTheWholeBank) {
  // Byte b of record i is i + b, so a shift by a byte or a record shows. Record 5 holds 5 to 20;
  // its entry keeps 5 to 15 and has zeros in the last three places.
  ASSERT_EQ(load(make_ibk([](int i, unsigned char* r) {
                   for (int b = 0; b < 16; b++) r[b] = static_cast<unsigned char>(i + b);
                 }),
                 0),
            0);
  for (int i = 0; i < fm::kMelodicPatches; i++) {
    Row expected{};
    for (int b = 0; b < 11; b++) expected[b] = static_cast<unsigned char>(i + b);  // freq, key, type 0
    EXPECT_EQ(current(0, i), expected) << i;
  }
  // A melodic file must leave the drum bank as it was.
  for (int i = 0; i < fm::kDrumPatches; i++) ASSERT_EQ(current(1, i), row_of(fm::kGmDrum[i]));
}

TEST_F(BankTest, DrumFileFillsKeys35To81) {
  // Record n carries n in its operator bytes, voice number 6 and pitch 60,
  // except for the records that try the voice numbers and pitches below.
  struct Case {
    int key;
    // Voice numbers 6 to 10 each select one rhythm bit; the numbers tried outside that range give
    // type 0.
    int voice_number, pitch;
    // freq is the low byte of the F-number; block holds the octave block in bits 2 to 4 above the
    // F-number's top two bits. Pitch 60 is block 4 with F-number 0x157, so freq is 0x57 and block
    // is 4 * 4 + 1 = 0x11. Pitch 255 comes down 13 octaves to 99, block 7 with 0x198: 0x98 and
    // 0x1D.
    unsigned char type, freq, block;
  } cases[] = {
      {35, 6, 35, 0x10, 0x87, 0x06},  // top of block 1
      {36, 7, 24, 0x01, 0x57, 0x05},  // block 1
      {37, 8, 60, 0x04, 0x57, 0x11},  // block 4
      {38, 9, 60, 0x08, 0x57, 0x11},
      {39, 10, 60, 0x02, 0x57, 0x11},
      {40, 0, 60, 0, 0x57, 0x11},
      {41, 5, 60, 0, 0x57, 0x11},
      {42, 11, 60, 0, 0x57, 0x11},
      // Pitches outside 24-107 move by whole octaves into it.
      {43, 6, 23, 0x10, 0x87, 0x06},   // 35
      {44, 6, 12, 0x10, 0x57, 0x05},   // 24
      {45, 6, 0, 0x10, 0x57, 0x05},    // 24
      {46, 6, 107, 0x10, 0x87, 0x1E},  // top of block 7
      {47, 6, 108, 0x10, 0x57, 0x1D},  // 96
      {48, 6, 255, 0x10, 0x98, 0x1D},  // 99
      {81, 9, 60, 0x08, 0x57, 0x11},
  };
  // In a drum file the record number is the key itself, so records 0 to 34 have no entry in the
  // bank.
  const std::vector<unsigned char> file = make_ibk([&cases](int n, unsigned char* r) {
    for (int b = 0; b < 11; b++) r[b] = static_cast<unsigned char>(n);
    r[11] = 6;
    r[13] = 60;
    for (const Case& c : cases) {
      if (c.key == n) {
        r[11] = static_cast<unsigned char>(c.voice_number);
        r[13] = static_cast<unsigned char>(c.pitch);
      }
    }
    r[12] = r[14] = r[15] = 0xEE;  // never read
  });
  // Records 82 to 127 are not needed: the file may end after record 81.
  ASSERT_EQ(load(std::vector<unsigned char>(file.begin(), file.begin() + 4 + 82 * 16), 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    // Not initialised here: the loop fills bytes 0 to 10 and the three lines after it the rest.
    Row expected;
    for (int b = 0; b < 11; b++) expected[b] = static_cast<unsigned char>(c.key);
    expected[11] = c.freq;
    expected[12] = c.block;
    expected[13] = c.type;
    EXPECT_EQ(current(1, c.key - 35), expected);
  }
  for (int i = 0; i < fm::kMelodicPatches; i++) ASSERT_EQ(current(0, i), row_of(fm::kGmInstrument[i]));
}

TEST_F(BankTest, SettingsNameTheBankFiles) {
  const std::string melodic = write_temp_file("melodic.ibk", make_ibk([](int, unsigned char* r) { r[0] = 0x77; }));
  const std::string drums = write_temp_file("drums.ibk", make_ibk([](int, unsigned char* r) { r[0] = 0x66; }));
  // "missing-dir" is made as a plain file, so no path below it can be opened.
  const std::string missing = write_temp_file("missing-dir", {}) + "/none.ibk";
  const std::string long_path = "/" + std::string(300, 'x') + ".ibk";
  struct Case {
    const char* what;
    std::string ibk_file, ibk_drum_file;
    int result;
    // With the melodic file missing, the drum bank stays built-in although its file is good: the
    // first failure ends the reading.
    unsigned char melodic0, drum0;  // first byte of entry 0 of each bank afterwards
    std::string error;
  } cases[] = {
      {"no files", "", "", 0, 0x21, 0x10, ""},
      {"both files", melodic, drums, 0, 0x77, 0x66, ""},
      {"drum file only", "", drums, 0, 0x21, 0x66, ""},
      {"missing melodic file", missing, drums, -1, 0x21, 0x10, "Error reading .IBK file '" + missing + "'"},
      // The melodic bank read before the drum file failed keeps its new contents.
      {"missing drum file", melodic, missing, -1, 0x77, 0x10, "Error reading .IBK file '" + missing + "'"},
      {"path longer than the error text", long_path, "", -1, 0x21, 0x10,
       ("Error reading .IBK file '" + long_path).substr(0, ALLEGRO_ERROR_SIZE - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Banks loaded by one case would otherwise still be there in the next and hide a file that was
    // not read.
    fm::restore_builtin_banks();
    set_sound_config("ibk_file", c.ibk_file.c_str());
    set_sound_config("ibk_drum_file", c.ibk_drum_file.c_str());
    // Cleared so that the text compared below can only come from this install().
    std::strcpy(allegro_error, "");
    EXPECT_EQ(install(OPL2), c.result);
    EXPECT_EQ(current(0, 0)[0], c.melodic0);
    EXPECT_EQ(current(1, 0)[0], c.drum0);
    if (c.result) {
      // The longest message is cut to one character less than the buffer, which leaves room for
      // the terminating null.
      EXPECT_EQ(std::string(allegro_error), c.error);
    }
    // Called after a failed install() too, before the next case installs again.
    remove();
  }
}

}  // namespace
}  // namespace fmtest
