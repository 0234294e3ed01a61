// The RAD loader: header, description, instruments, order list, patterns,
// damaged files, and the real modules beside the project.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "module/dorivu.h"
#include "tests/module/rad_fixture.h"

namespace {

using radfix::Bytes;
using radfix::inst_bytes;
using radfix::RadFile;

// Lets a unique_ptr release a module through free_dorivu, so that a failed ASSERT does not leak
// it.
struct Freer {
  void operator()(DORIVU* m) const { free_dorivu(m); }
};
using Module = std::unique_ptr<DORIVU, Freer>;

Module load(const Bytes& b) { return Module(module::load_rad_memory(b.data(), b.size())); }

// The indices go pattern, channel, line, and nothing checks them: each must be below kPatterns,
// kChannels or kLines.
const DORIVUNote& cell(const DORIVU& m, int p, int c, int l) { return m.Pat[p].channel[c].line[l]; }

// Adding up is_used counts cells because the loader sets it to 1. Beside a check of one cell, this
// total shows that nothing was stored elsewhere as well.
int used_cells(const DORIVU& m, int p) {
  int n = 0;
  for (int c = 0; c < module::kChannels; ++c)
    for (int l = 0; l < module::kLines; ++l) n += cell(m, p, c, l).is_used;
  return n;
}

// Compares the first 11 bytes of the record in memory with those in the file, so it depends on
// DORIVUInst starting with them in file order and without padding.
bool same_inst(const DORIVUInst& a, const radfix::InstBytes& b) { return std::memcmp(&a, b.data(), 11) == 0; }

// A file on disk for the path-taking functions; removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& b) {
    char name[] = "/tmp/voz-loader-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      if (!b.empty() && write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) path_.clear();
      close(fd);
    }
  }
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

TEST(ModuleRecord, FreeNullAndLoaded) {
  EXPECT_EQ(free_dorivu(nullptr), -1);
  RadFile f;
  Bytes b = f.bytes();
  DORIVU* m = module::load_rad_memory(b.data(), b.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(free_dorivu(m), 0);
}

TEST(RadLoader, HeaderFlags) {
  struct Case {
    uint8_t flags;
    int speed;
    int slow;
  };
  // The low five bits are the speed and bit 6 is the slow timer: 0x46 gives speed 6 with the slow
  // timer, 0xFF gives 31 with it. Bit 7 announces a description, so 0x86 differs from 0x06 only in
  // where the instrument list starts.
  const Case cases[] = {
      {0x46, 6, 1}, {0x86, 6, 0},  {0x83, 3, 0}, {0x06, 6, 0}, {0x1F, 31, 0}, {0x20, 0, 0},  // bit 5 is not examined
      {0x00, 0, 0}, {0xFF, 31, 1}, {0xC1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(c.flags));
    RadFile f;
    f.flags = c.flags;
    f.description = {'a', 0x01, 'b', 0x7F, 0xFF};
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->initial_speed, c.speed);
    EXPECT_EQ(m->cur_speed, c.speed);
    EXPECT_EQ(m->slow_timer, c.slow);
    EXPECT_EQ(m->cur_order, 0);
    EXPECT_EQ(m->cur_pattern, 0);
    EXPECT_EQ(m->cur_line, 0);
    ASSERT_EQ(m->num_inst, 1);  // the list was found after the header or the description
    EXPECT_TRUE(same_inst(m->Inst[0], inst_bytes(1)));
  }
}

TEST(RadLoader, DescriptionSkip) {
  struct Case {
    const char* what;
    Bytes description;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text with line breaks and space runs", {'T', 'u', 'n', 'e', 0x01, 0x05, 'b', 'y'}},
      {"bytes that look like an instrument list", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
      {"long", Bytes(3000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RadFile f;
    f.flags = 0x86;
    f.description = c.description;
    // Two records that differ from each other, so a list found at the wrong place or read out of
    // order does not match by chance.
    f.instruments = {{1, inst_bytes(7)}, {2, inst_bytes(8)}};
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->num_inst, 2);
    EXPECT_TRUE(same_inst(m->Inst[0], inst_bytes(7)));
    EXPECT_TRUE(same_inst(m->Inst[1], inst_bytes(8)));
  }
  // Without flag bit 7 the same bytes are the instrument list.
  RadFile f;
  f.flags = 0x06;
  Module m = load(f.bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->num_inst, 1);
}

TEST(RadLoader, InstrumentNumbers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> numbers;  // in file order; record k gets inst_bytes(k + 1)
  };
  // Records stay in file order in Inst, and inst_of leads from a file number to an index there.
  // For 1 2 5, number 5 leads to index 2 while 3 and 4 lead to kNoInst. For 200 3 both records are
  // kept, but only 3 has an entry, leading to index 1. For 4 4 both are kept and number 4 leads to
  // index 1.
  const Case cases[] = {
      {"1 2 3", {1, 2, 3}},
      {"gap: 1 2 5", {1, 2, 5}},
      {"gaps and 17: 1 2 3 5 6 7 8 9 10 11 12 13 17", {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17}},
      {"out of order: 9 4 31", {9, 4, 31}},
      {"numbers beyond 31 are kept but unreachable: 200 3", {200, 3}},
      {"a number twice: the later record takes it", {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RadFile f;
    f.instruments.clear();
    for (size_t k = 0; k < c.numbers.size(); ++k)
      f.instruments.push_back({c.numbers[k], inst_bytes(static_cast<uint8_t>(k + 1))});
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->num_inst, c.numbers.size());
    for (size_t k = 0; k < c.numbers.size(); ++k)
      EXPECT_TRUE(same_inst(m->Inst[k], inst_bytes(static_cast<uint8_t>(k + 1)))) << "record " << k;
    for (int n = 0; n < module::kInstNumbers; ++n) {
      int want = module::kNoInst;
      // The search runs on after a match, so a number that occurs twice ends with its last record.
      for (size_t k = 0; k < c.numbers.size(); ++k)
        if (c.numbers[k] == n) want = static_cast<int>(k);
      EXPECT_EQ(m->inst_of[n], want) << "number " << n;
    }
  }
}

TEST(RadLoader, CellInstrumentNumberUsesBit7OfTheNoteByte) {
  struct Case {
    uint8_t note0, note1;
    int number;
  };
  // The number's low four bits are the high nibble of the second note byte, and bit 7 of the first
  // adds 16. So 9C 12 is 16 + 1 = 17 and 81 F0 is 16 + 15 = 31, while in 7F 53 the first byte adds
  // nothing and leaves 5.
  const Case cases[] = {
      {0x1C, 0x12, 1}, {0x9C, 0x12, 17}, {0x81, 0xF0, 31}, {0x01, 0x00, 0}, {0x80, 0x00, 16}, {0x7F, 0x53, 5},
  };
  RadFile f;
  f.instruments = {{1, inst_bytes(1)}, {5, inst_bytes(2)}, {17, inst_bytes(3)}};
  Module m = load(f.bytes());
  ASSERT_TRUE(m);
  for (const Case& c : cases) {
    DORIVUNote n{1, {c.note0, c.note1}, 0};
    EXPECT_EQ(module::cell_inst_number(n), c.number);
    // The indices follow the order of the records above, not their numbers. Numbers such as 31 and
    // 0, which no record has, must give kNoInst.
    uint8_t want = c.number == 1 ? 0 : c.number == 5 ? 1 : c.number == 17 ? 2 : module::kNoInst;
    EXPECT_EQ(module::cell_inst(m.get(), n), want) << "number " << c.number;
  }
}

TEST(RadLoader, InstrumentCount255LoadsAnd256Fails) {
  for (int count : {254, 255, 256, 300}) {
    SCOPED_TRACE(count);
    RadFile f;
    f.instruments.clear();
    // The numbers run from 1 to 255 and start again at 1 for k = 255, so none is 0. The limit is
    // therefore on records, not on different numbers: the 256th record fails though its number is
    // already in use.
    for (int k = 0; k < count; ++k)
      f.instruments.push_back({static_cast<uint8_t>(k % 255 + 1), inst_bytes(static_cast<uint8_t>(k))});
    Module m = load(f.bytes());
    if (count <= 255) {
      ASSERT_TRUE(m);
      EXPECT_EQ(m->num_inst, count);
      EXPECT_TRUE(same_inst(m->Inst[count - 1], inst_bytes(static_cast<uint8_t>(count - 1))));
    } else {
      EXPECT_FALSE(m);
    }
  }
}

TEST(RadLoader, EmptyInstrumentListFails) {
  RadFile f;
  f.instruments.clear();
  EXPECT_FALSE(load(f.bytes()));
}

TEST(RadLoader, OrderList) {
  // The lengths run from an empty list to 255 entries. Values such as 32 and 0xFF name no pattern
  // that exists but are stored as read, since the loader does not judge an order entry.
  const Bytes cases[] = {{}, {0}, {0, 1, 2, 0x81}, {31, 32, 0x7F, 0xFF}, Bytes(255, 3)};
  for (const Bytes& orders : cases) {
    SCOPED_TRACE(orders.size());
    RadFile f;
    f.orders = orders;
    f.patterns[0] = {0x80, 0x80, 0x01, 0x10};
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->num_orders, orders.size());
    // Even an empty list must have a pointer, not null.
    EXPECT_NE(m->Order, nullptr);
    for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(m->Order[i].play_pattern, orders[i]) << i;
    EXPECT_EQ(used_cells(*m, 0), 1);  // the offsets were read after the list
  }
}

TEST(RadLoader, SpecimenPatternFillsOneCell) {
  RadFile f;
  f.patterns[5] = {0x80, 0x83, 0x1C, 0x12, 0x05};
  Module m = load(f.bytes());
  ASSERT_TRUE(m);
  const DORIVUNote& n = cell(*m, 5, 3, 0);
  EXPECT_EQ(n.is_used, 1);
  EXPECT_EQ(n.note[0], 0x1C);
  EXPECT_EQ(n.note[1], 0x12);
  EXPECT_EQ(n.effect, 0x05);
  for (int p = 0; p < module::kPatterns; ++p) EXPECT_EQ(used_cells(*m, p), p == 5 ? 1 : 0) << p;
}

TEST(RadLoader, PatternOffsets) {
  RadFile f;
  f.patterns[0] = {0x80, 0x80, 0x01, 0x10};  // line 0, channel 0
  f.patterns[7] = {0x85, 0x88, 0x02, 0x20};  // line 5, channel 8
  f.same_as[3] = 7;                          // two offsets, one block of data
  f.same_as[31] = 0;
  Module m = load(f.bytes());
  ASSERT_TRUE(m);
  // Patterns 3 and 31 have no data of their own, so a loader that moved on from pattern to pattern
  // instead of following the offsets would leave them empty or misread them.
  const struct { int p, c, l; } used[] = {{0, 0, 0}, {31, 0, 0}, {7, 8, 5}, {3, 8, 5}};
  for (const auto& u : used) {
    EXPECT_EQ(cell(*m, u.p, u.c, u.l).is_used, 1) << "pattern " << u.p;
    EXPECT_EQ(used_cells(*m, u.p), 1) << "pattern " << u.p;
  }
  EXPECT_EQ(cell(*m, 3, 8, 5).note[0], 0x02);
  for (int p : {1, 2, 4, 5, 6, 8, 30}) EXPECT_EQ(used_cells(*m, p), 0) << p;

  // All offsets 0: every pattern empty. Offsets past the end: empty too.
  RadFile g;
  // An offset beyond the file costs only its own pattern; the module still loads.
  g.offset[4] = 0xFFFF;
  Module e = load(g.bytes());
  ASSERT_TRUE(e);
  for (int p = 0; p < module::kPatterns; ++p) EXPECT_EQ(used_cells(*e, p), 0) << p;
}

TEST(RadLoader, EffectParameterPresentOrAbsent) {
  struct Case {
    Bytes data;  // one line entry with two channel entries
    uint8_t effect0, effect1;
    uint8_t note1_second;
  };
  // The low nibble of the second note byte decides whether a parameter byte follows. The second
  // entry is there to catch a wrong count: if the first took a byte too many or too few, 0x81
  // would no longer be read as channel 1. In the third case the second entry is 00 00 and still
  // marks its cell as used.
  const Case cases[] = {
      // no effect nibble: three bytes, effect 0
      {{0x80, 0x00, 0x1C, 0x10, 0x81, 0x2D, 0x20}, 0, 0, 0x20},
      // effect nibble: four bytes
      {{0x80, 0x00, 0x1C, 0x1A, 0x33, 0x81, 0x2D, 0x2C, 0x44}, 0x33, 0x44, 0x2C},
      // effect without a note or instrument
      {{0x80, 0x00, 0x00, 0x0F, 0x7F, 0x81, 0x00, 0x00}, 0x7F, 0, 0x00},
      // effect byte with bit 7 set is stored as read
      {{0x80, 0x00, 0x01, 0x05, 0xFF, 0x81, 0x01, 0x01, 0x80}, 0xFF, 0x80, 0x01},
  };
  for (const Case& c : cases) {
    RadFile f;
    f.patterns[0] = c.data;
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    ASSERT_EQ(cell(*m, 0, 0, 0).is_used, 1);
    ASSERT_EQ(cell(*m, 0, 1, 0).is_used, 1);
    EXPECT_EQ(cell(*m, 0, 0, 0).effect, c.effect0);
    EXPECT_EQ(cell(*m, 0, 1, 0).effect, c.effect1);
    EXPECT_EQ(cell(*m, 0, 1, 0).note[1], c.note1_second);
    EXPECT_EQ(used_cells(*m, 0), 2);
  }
}

TEST(RadLoader, LinesAndChannelsOutOfRangeAreSkippedInStep) {
  struct Case {
    const char* what;
    Bytes bad;  // one channel entry, not the line's last
  };
  // An entry for a channel that does not exist must be read to its end and thrown away, three
  // bytes for 11 10 and four for 11 1F 22. Otherwise the entry for channel 8 behind it would be
  // read from the wrong byte.
  const Case cases[] = {
      {"channel 9", {0x09, 0x11, 0x10}},
      {"channel 127 with effect", {0x7F, 0x11, 0x1F, 0x22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RadFile f;
    Bytes d = {0x00};
    d.insert(d.end(), c.bad.begin(), c.bad.end());
    d.insert(d.end(), {0x88, 0x2D, 0x21, 0x09});  // channel 8, last of line 0
    f.patterns[0] = d;
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    EXPECT_EQ(used_cells(*m, 0), 1);
    EXPECT_EQ(cell(*m, 0, 8, 0).note[0], 0x2D);
    EXPECT_EQ(cell(*m, 0, 8, 0).effect, 0x09);
  }
  // All three have bit 7 clear, so they are line numbers without the last-line mark. Their entries
  // are read and dropped, and 0xBF, which is 0x80 | 63, must then be seen as the next line.
  for (uint8_t line : {64, 100, 127}) {
    SCOPED_TRACE(int(line));
    RadFile f;
    // line `line` with two entries (one with an effect), then line 63, the last.
    f.patterns[0] = {line, 0x00, 0x11, 0x13, 0x44, 0x81, 0x11, 0x10, 0xBF, 0x82, 0x22, 0x20};
    Module m = load(f.bytes());
    ASSERT_TRUE(m);
    EXPECT_EQ(used_cells(*m, 0), 1);
    EXPECT_EQ(cell(*m, 0, 2, 63).note[0], 0x22);
  }
}

TEST(RadLoader, LaterEntryOverwritesEarlier) {
  RadFile f;
  f.patterns[0] = {0x00, 0x84, 0x11, 0x13, 0x44, 0x80, 0x84, 0x22, 0x20};
  Module m = load(f.bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(cell(*m, 0, 4, 0).note[0], 0x22);
  EXPECT_EQ(cell(*m, 0, 4, 0).effect, 0);
}

// Every prefix of a file: cut before the pattern data it fails; cut inside a
// pattern it keeps the complete entries of that pattern (and every pattern
// whose data lies before the cut).
TEST(RadLoader, EveryTruncationPoint) {
  RadFile f;
  f.flags = 0x86;
  f.description = {'d', 'e', 's', 'c'};
  f.instruments = {{1, inst_bytes(1)}, {3, inst_bytes(2)}};
  f.orders = {0, 1};
  f.patterns[0] = {0x00, 0x00, 0x1C, 0x12, 0x05, 0x81, 0x2D, 0x20, 0x81, 0x82, 0x31, 0x33, 0x07};
  f.patterns[1] = {0x80, 0x80, 0x41, 0x10};
  const Bytes full = f.bytes();
  const size_t p0 = f.patterns_at;
  // End offsets (exclusive) of the channel entries of pattern 0, in file order,
  // and the cells they fill.
  const struct {
    // Pattern 0 starts with a line byte, so its first entry ends after 1 + 4 bytes and its second
    // after 3 more. Another line byte and 4 bytes bring the third to 13. A cut at p0 + 9 therefore
    // leaves two cells, the new line having no whole entry yet.
    size_t end;
    int c, l;
  } entries[] = {{p0 + 5, 0, 0}, {p0 + 8, 1, 0}, {p0 + 13, 2, 1}};
  // Pattern 1 holds a single entry at the very end of the file, so it counts only when nothing is
  // cut.
  const size_t p1_end = full.size();

  // The last round cuts nothing and serves as a check on the expected values themselves. At len =
  // p0 the module must load with both patterns empty.
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(testing::Message() << "cut at " << len << " of " << full.size());
    Bytes cut(full.begin(), full.begin() + len);
    Module m = load(cut);
    if (len < p0) {
      EXPECT_FALSE(m);
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->num_inst, 2);
    EXPECT_EQ(m->num_orders, 2);
    int want0 = 0;
    for (const auto& e : entries) {
      bool in = len >= e.end;
      EXPECT_EQ(cell(*m, 0, e.c, e.l).is_used, in ? 1 : 0);
      want0 += in;
    }
    EXPECT_EQ(used_cells(*m, 0), want0);
    EXPECT_EQ(used_cells(*m, 1), len >= p1_end ? 1 : 0);
  }
}

TEST(RadLoader, UnterminatedPatternStopsAtTheEnd) {
  // No line or channel entry ever says "last": the data runs to the file's end.
  RadFile f;
  f.patterns[0] = {0x00, 0x00, 0x11, 0x10, 0x01, 0x01, 0x22, 0x20};
  Module m = load(f.bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(used_cells(*m, 0), 2);
}

TEST(RadLoader, RefusedFiles) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  auto with_version = [](uint8_t v) {
    RadFile f;
    f.version = v;
    return f.bytes();
  };
  auto with_id = [](const char* id) {
    RadFile f;
    f.id = id;
    return f.bytes();
  };
  // A good version 1 file, to be cut after its first 18 bytes, so that this case fails for its
  // length alone and not for its version.
  const Bytes v1 = with_version(0x10);
  const Case cases[] = {
      {"version 2", with_version(0x21)},
      {"version 2.0", with_version(0x20)},
      {"version 0", with_version(0x00)},
      {"version 1.1", with_version(0x11)},
      {"not RAD", with_id("RAX by fixture  ")},
      {"lower case", with_id("rad by fixture  ")},
      {"empty", {}},
      {"R", {'R'}},
      {"RA", {'R', 'A'}},
      {"RAD", {'R', 'A', 'D'}},
      {"header only", Bytes(v1.begin(), v1.begin() + 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(load(c.bytes));
    // The same bytes go through the disk too, as loading by path must refuse what loading from
    // memory refuses.
    TempFile t(c.bytes);
    EXPECT_EQ(dorivu_load(t.path()), nullptr);
  }
  RadFile unterminated;
  unterminated.flags = 0x86;
  Bytes b = unterminated.bytes();
  b.resize(18 + 3);  // inside the description
  EXPECT_FALSE(load(b));
}

TEST(RadDetect, FirstThreeBytes) {
  struct Case {
    Bytes bytes;
    int type;
  };
  // Detection goes by the letters alone: a file of just RAD counts as type 1 here, although the
  // loader refuses it.
  const Case cases[] = {
      {{}, 0},
      {{'R'}, 0},
      {{'R', 'A'}, 0},
      {{'R', 'A', 'X'}, 0},
      {{'R', 'A', 'D'}, 1},
      {{'R', 'A', 'D', 0x20, 0x21}, 1},
      {{'r', 'a', 'd'}, 0},
      {{0x00, 'R', 'A', 'D'}, 0},
  };
  for (const Case& c : cases) {
    TempFile t(c.bytes);
    EXPECT_EQ(dorivu_detect_header(t.path()), c.type) << c.bytes.size() << " bytes";
  }
  EXPECT_EQ(dorivu_detect_header("/nonexistent/voz.rad"), 0);
}

TEST(RadFiles, LoadByPath) {
  RadFile f;
  f.patterns[2] = {0x80, 0x83, 0x1C, 0x12, 0x05};
  TempFile t(f.bytes());
  Module m(dorivu_load(t.path()));
  ASSERT_TRUE(m);
  EXPECT_EQ(cell(*m, 2, 3, 0).effect, 0x05);
  // Both ways in by path must give the same kind of module and, below, null for a path that cannot
  // be opened.
  Module direct(load_rad(t.path()));
  ASSERT_TRUE(direct);
  EXPECT_EQ(cell(*direct, 2, 3, 0).note[1], 0x12);

  EXPECT_EQ(dorivu_load("/nonexistent/voz.rad"), nullptr);
  EXPECT_EQ(load_rad("/nonexistent/voz.rad"), nullptr);
  EXPECT_EQ(dorivu_load("/tmp"), nullptr);  // a folder opens but does not read
  EXPECT_EQ(dorivu_load(nullptr), nullptr);
}

// The real modules beside the project.
class RealModules : public testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without these modules does
  // not report failures. The folder name ends in a slash because load_file simply appends the file
  // name.
  void SetUp() override {
    dir_ = std::string(VOZ_SHARED_DIR) + "/modules/";
    if (!std::filesystem::exists(dir_)) GTEST_SKIP() << "no reference modules at " << dir_;
  }
  Module load_file(const char* name) { return Module(dorivu_load((dir_ + name).c_str())); }
  std::string dir_;
};

TEST_F(RealModules, MindfluxKeepsTheFileInstrumentNumbers) {
  Module m = load_file("mindflux.rad");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->num_inst, 13);  // 1, 2, 3, 5 .. 13, 17
  EXPECT_EQ(m->inst_of[4], module::kNoInst);
  // Number 4 is not in the file, so number 5 belongs to the fourth record, index 3, and 17 to the
  // thirteenth, index 12.
  EXPECT_EQ(m->inst_of[5], 3);
  EXPECT_EQ(m->inst_of[17], 12);
  // Some cell names instrument 17 through bit 7 of its note byte.
  int with17 = 0;
  for (int p = 0; p < module::kPatterns; ++p)
    for (int c = 0; c < module::kChannels; ++c)
      for (int l = 0; l < module::kLines; ++l) {
        const DORIVUNote& n = cell(*m, p, c, l);
        if (n.is_used && (n.note[0] & 0x80) && module::cell_inst_number(n) == 17) {
          ++with17;
          EXPECT_EQ(module::cell_inst(m.get(), n), 12);
        }
      }
  EXPECT_GT(with17, 0);
}

TEST_F(RealModules, Rip4LoadsItsCutPattern) {
  Module m = load_file("rip4.rad");
  ASSERT_TRUE(m);
  bool marker_inside = false;
  // The last entry is left out, since a marker there is the usual loop at the end of a song; this
  // looks for one in the middle of the list.
  for (int i = 0; i + 1 < m->num_orders; ++i) marker_inside |= (m->Order[i].play_pattern & 0x80) != 0;
  EXPECT_TRUE(marker_inside);
  int used_total = 0;
  for (int p = 0; p < module::kPatterns; ++p) used_total += used_cells(*m, p);
  EXPECT_GT(used_total, 0);
  EXPECT_GT(used_cells(*m, 7), 0);  // the pattern the end of the file cuts
  EXPECT_EQ(used_cells(*m, 1), 0);  // in the order list, but not in the file
}

TEST_F(RealModules, DamagedAndVersion2AreRefused) {
  EXPECT_FALSE(load_file("i-89_1.rad"));
  EXPECT_FALSE(load_file("canonind.rad"));
}

// The bundled demo tune: a version-1 module that loops and shows the effects
// the player supports on all nine channels.
TEST(DemoModule, LoadsLoopsAndUsesThePlayersEffects) {
  Module m(dorivu_load(VOZ_SOURCE_DIR "/examples/demo.rad"));
  ASSERT_TRUE(m);
  ASSERT_GE(m->num_orders, 2);
  EXPECT_NE(m->Order[m->num_orders - 1].play_pattern & 0x80, 0) << "the last order entry loops";
  unsigned effects = 0, channels = 0;
  for (int i = 0; i + 1 < m->num_orders; ++i) {
    const int p = m->Order[i].play_pattern;
    // Checked before p is used as an index, as cell does no check. It also rules out a marker
    // before the last entry, because such a value is at least 0x80.
    ASSERT_LT(p, module::kPatterns);
    for (int c = 0; c < module::kChannels; ++c)
      for (int l = 0; l < module::kLines; ++l) {
        const DORIVUNote& n = cell(*m, p, c, l);
        if (!n.is_used) continue;
        // One bit for each effect number met, so an effect counts however rarely it is used. Cells
        // without an effect set bit 0, which is not asked about below.
        effects |= 1u << (n.note[1] & 0x0F);
        // A low nibble of 0 means that the cell has no note. A cell with one marks its channel as
        // in use and must name an instrument that the file holds.
        if ((n.note[0] & 0x0F) != 0) {
          channels |= 1u << c;
          EXPECT_NE(module::cell_inst(m.get(), n), module::kNoInst) << "pattern " << p << " channel " << c;
        }
      }
  }
  // Nine low bits, one for each channel from 0 to 8.
  EXPECT_EQ(channels, 0x1FFu);
  for (int e : {0x1, 0x2, 0xA, 0xC, 0xD, 0xF}) EXPECT_NE(effects & (1u << e), 0u) << "effect " << e;
}

TEST(RadSeeds, EverySeedLoads) {
  for (const auto& [name, bytes] : radfix::seed_modules()) EXPECT_TRUE(load(bytes)) << name;
}

}  // namespace
