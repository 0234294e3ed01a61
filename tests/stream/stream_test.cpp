// Register streams: every reader against the register log of the same
// writes, replayed by oplrender, sample for sample on each chip kind; what
// the readers take from headers and tags; damaged files; the schedule's
// passes and loops; a stream on another card.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "stream/stream.h"
#include "tests/stream/stream_writer.h"

namespace {

using chip::ChipKind;
using streamtest::Scratch;
using streamtest::Song;

// EXPECT_TRUE notes a failure but does not stop the test, because gtest's ASSERT macros cannot be
// used in a function that returns a value. After a failure the caller goes on with whatever stream
// came back. The name matters only to readers that go by it, as for IMF.
stream::Stream read_ok(const std::vector<uint8_t>& bytes, const std::string& name = "song") {
  stream::Stream s;
  base::Fault fault;
  stream::ReadOptions options;
  options.name = name;
  EXPECT_TRUE(stream::read_stream(bytes.data(), bytes.size(), options, &s, &fault)) << base::fault_text(fault);
  return s;
}

// ---- exact playback ------------------------------------------------------------------------------

enum class Encoding { vgm151, vgm110, vgm172_other_chips, vgz, dro01, dro01_early, dro20, imf0, imf1, wlf1, text_log };

// Ticks per second in which a song is built for an encoding. They must be the ticks its reader
// reports: the playback test compares units and length as they stand, with no conversion between
// rates.
uint32_t units_of(Encoding e) {
  switch (e) {
    case Encoding::dro01:
    case Encoding::dro01_early:
    case Encoding::dro20:
      return 1000;
    case Encoding::imf0:
    case Encoding::imf1:
      return stream::kImfRate;
    case Encoding::wlf1:
      return stream::kWlfRate;
    case Encoding::text_log:
      return chip::kFrameRate;
    default:
      // The four VGM encodings, the gzipped one included, come here. A new encoding with another
      // rate needs its own case, or it silently gets 44100.
      return 44100;
  }
}

struct ExactCase {
  const char* name;
  Encoding encoding;
  ChipKind kind;
  unsigned passes = 1;
  // Negative means no loop. The DRO and IMF cases of two passes give 0: encode puts no loop into
  // such a file, but the reference log still gets one from the start, which is how a file without
  // a loop should repeat.
  double loop_at = -1;  // seconds; VGM only
};

// gtest finds this by the argument's type and prints the case's name in its messages; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// Only the VGM forms carry the loop into the file; for the other encodings it is dropped here.
std::vector<uint8_t> encode(const ExactCase& c, const Song& song, std::optional<size_t> loop) {
  streamtest::VgmForm form;
  form.loop_write = loop;
  switch (c.encoding) {
    case Encoding::vgm151:
      return streamtest::vgm(song, form);
    case Encoding::vgm110:
      // A header of 0x40 bytes ends before the YM3812's clock at 0x50, so it cannot say which OPL
      // chip is meant. The test still expects the right kind, which the reader then has to work
      // out from the commands.
      form.version = 0x110, form.data_start = 0x40, form.name_chips = false;
      return streamtest::vgm(song, form);
    case Encoding::vgm172_other_chips:
      form.version = 0x172, form.data_start = 0x100, form.other_chips = true;
      return streamtest::vgm(song, form);
    case Encoding::vgz:
      return streamtest::gzip(streamtest::vgm(song, form));
    case Encoding::dro01:
      return streamtest::dro01(song);
    case Encoding::dro01_early:
      return streamtest::dro01(song, true);
    case Encoding::dro20:
      return streamtest::dro20(song);
    case Encoding::imf0:
      return streamtest::imf(song, 0);
    case Encoding::imf1:
    case Encoding::wlf1:
      // Both encodings have the same layout. What tells them apart lies outside the bytes: the
      // song's tick rate from units_of, and the file name the test gives the reader.
      return streamtest::imf(song, 1, {"Track", "Author", "Remarks", "Program"});
    case Encoding::text_log: {
      const std::string log = streamtest::reference_log(song);
      return std::vector<uint8_t>(log.begin(), log.end());
    }
  }
  // Each encoding returns inside the switch, so this is reached only by a value outside the enum.
  // With no default case there, a compiler can warn when a new encoding is left out.
  return {};
}

class ExactPlayback : public testing::TestWithParam<ExactCase> {};

// One song goes two ways: encoded, read and rendered by the stream code, and written as a register
// log that oplrender replays. The header fields are compared first, so that a wrong chip or rate
// shows up as such and not just as differing samples.
TEST_P(ExactPlayback, IsTheReplayedLogSampleForSample) {
  const ExactCase& c = GetParam();
  const bool vgm = c.encoding == Encoding::vgm151 || c.encoding == Encoding::vgm110 ||
                   c.encoding == Encoding::vgm172_other_chips || c.encoding == Encoding::vgz;
  // The song is built in the encoding's own ticks, so its times need no rounding on the way into
  // the file and the checks of units and length below can be exact.
  const Song song = streamtest::make_song(c.kind, units_of(c.encoding), 0.6, vgm);
  std::optional<size_t> loop;
  if (c.loop_at >= 0) loop = streamtest::write_at(song, c.loop_at);
  // IMF data has no signature, so the reader is chosen by the name's ending, which also sets the
  // rate: .wlf runs faster than .imf. The other formats are known by content and get a bare name.
  const std::string name = c.encoding == Encoding::wlf1                                   ? "song.wlf"
                           : c.encoding == Encoding::imf0 || c.encoding == Encoding::imf1 ? "song.imf"
                                                                                          : "song";
  const stream::Stream s = read_ok(encode(c, song, loop), name);
  // gtest evaluates the streamed message only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(s.dropped.empty()) << s.dropped.front();
  EXPECT_EQ(s.chip, c.kind);
  EXPECT_EQ(s.units, song.units);
  EXPECT_EQ(s.length, song.length);

  Scratch scratch;
  const std::vector<int16_t> expected =
      streamtest::oplrender(streamtest::reference_log(song, c.passes, loop), scratch.path);
  ASSERT_FALSE(expected.empty());
  const std::vector<int16_t> got = stream::render(s, c.passes);
  // Two silent renders would also agree with each other. If each sample equals the first one, the
  // count equals the size and the case fails.
  EXPECT_NE(std::count(got.begin(), got.end(), got.front()), static_cast<std::ptrdiff_t>(got.size())) << "silence";
  // An empty text stands for no difference, so a failure prints what first_difference found
  // instead of two long sample lists.
  EXPECT_EQ(streamtest::first_difference(expected, got), "");
}

// Passes and loop start default to one pass without a loop. With "3, 0.3" the song of 0.6 s plays
// once and its last 0.3 s twice more, about 1.2 s in all; "2, 0" plays the whole song twice.
const ExactCase kExact[] = {
    {"Vgm151Opl2", Encoding::vgm151, ChipKind::opl2},
    {"Vgm151Dual", Encoding::vgm151, ChipKind::dual},
    {"Vgm151Opl3", Encoding::vgm151, ChipKind::opl3},
    {"Vgm110HeaderOpl2", Encoding::vgm110, ChipKind::opl2},
    {"Vgm110HeaderDual", Encoding::vgm110, ChipKind::dual},
    {"Vgm110HeaderOpl3", Encoding::vgm110, ChipKind::opl3},
    {"Vgm172OtherChipsOpl3", Encoding::vgm172_other_chips, ChipKind::opl3},
    {"Vgm172OtherChipsOpl2", Encoding::vgm172_other_chips, ChipKind::opl2},
    {"VgmLoopThreePassesOpl2", Encoding::vgm151, ChipKind::opl2, 3, 0.3},
    {"VgmLoopThreePassesDual", Encoding::vgm151, ChipKind::dual, 3, 0.3},
    {"VgmLoopThreePassesOpl3", Encoding::vgm151, ChipKind::opl3, 3, 0.3},
    {"VgzDual", Encoding::vgz, ChipKind::dual},
    {"VgzLoopOpl3", Encoding::vgz, ChipKind::opl3, 2, 0.2},
    {"Dro01Opl2", Encoding::dro01, ChipKind::opl2},
    {"Dro01Dual", Encoding::dro01, ChipKind::dual},
    {"Dro01Opl3", Encoding::dro01, ChipKind::opl3},
    {"Dro01EarlyFormOpl2", Encoding::dro01_early, ChipKind::opl2},
    {"Dro01EarlyFormOpl3", Encoding::dro01_early, ChipKind::opl3},
    {"Dro20Opl2", Encoding::dro20, ChipKind::opl2},
    {"Dro20Dual", Encoding::dro20, ChipKind::dual},
    {"Dro20Opl3", Encoding::dro20, ChipKind::opl3},
    {"Dro20TwoPassesFromTheStart", Encoding::dro20, ChipKind::opl3, 2, 0},
    {"ImfType0", Encoding::imf0, ChipKind::opl2},
    {"ImfType1", Encoding::imf1, ChipKind::opl2},
    {"WlfType1At700Hz", Encoding::wlf1, ChipKind::opl2},
    {"ImfTwoPasses", Encoding::imf1, ChipKind::opl2, 2, 0},
    {"RegisterLogOpl3", Encoding::text_log, ChipKind::opl3},
    {"RegisterLogDual", Encoding::text_log, ChipKind::dual},
};
// The case's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ExactPlayback, testing::ValuesIn(kExact),
                         [](const testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

// ---- what the readers take from the file ---------------------------------------------------------

TEST(StreamReaders, HeaderLoopAndTagOfAVgm) {
  const Song song = streamtest::make_song(ChipKind::dual, 44100);
  streamtest::VgmForm form;
  form.loop_write = streamtest::write_at(song, 0.25);
  // The track's English name empty: the Japanese one stands in. A character
  // beyond the 16-bit plane comes through as one.
  form.gd3 = {"", "曲", "Game Ünïcode", "", "PC", "", "Composer 𝄞", "", "1992", "ripper", "notes"};
  const stream::Stream s = read_ok(streamtest::vgm(song, form));
  EXPECT_EQ(s.format, stream::Format::vgm);
  EXPECT_EQ(s.version, "1.51");
  ASSERT_EQ(s.chips.size(), 1u);
  EXPECT_EQ(s.chips[0].name, "YM3812");
  EXPECT_EQ(s.chips[0].clock, 3579545u);
  // A pair of chips is one entry with a count of 2, not two entries. VGM marks the second chip by
  // a high bit in the clock field, and the clock expected above is free of that bit.
  EXPECT_EQ(s.chips[0].count, 2);
  EXPECT_EQ(s.writes.size(), song.writes.size());
  ASSERT_TRUE(s.loop);
  EXPECT_EQ(s.loop->first_write, *form.loop_write);
  // The loop is held both as the index of a write and as a time, and the two have to name the same
  // place.
  EXPECT_EQ(s.loop->time, song.writes[*form.loop_write].time);
  // The tag's strings come in pairs, English then Japanese, for track, game, system and author;
  // date, ripper and notes follow singly.
  EXPECT_EQ(s.tag.track, "曲");
  EXPECT_EQ(s.tag.game, "Game Ünïcode");
  EXPECT_EQ(s.tag.system, "PC");
  EXPECT_EQ(s.tag.author, "Composer 𝄞");
  EXPECT_EQ(s.tag.date, "1992");
  EXPECT_EQ(s.tag.ripper, "ripper");
  EXPECT_EQ(s.tag.notes, "notes");
}

TEST(StreamReaders, VersionsChipsAndTagsOfTheOthers) {
  const Song opl2 = streamtest::make_song(ChipKind::opl2, 1000);
  struct Case {
    std::vector<uint8_t> bytes;
    std::string name;
    stream::Format format;
    std::string version;
    std::string chip;
    int count;
  };
  const Song dual = streamtest::make_song(ChipKind::dual, 1000), opl3 = streamtest::make_song(ChipKind::opl3, 1000);
  const Song imf = streamtest::make_song(ChipKind::opl2, 560);
  const std::string log = streamtest::reference_log(streamtest::make_song(ChipKind::opl3, chip::kFrameRate));
  // The files named "a" must be recognised by content alone, while "a.IMF" shows that the ending's
  // case does not matter. A gzipped VGM is reported as its own format but with the version of the
  // VGM inside.
  const Case cases[] = {
      {streamtest::dro01(dual), "a", stream::Format::dro, "0.1", "YM3812", 2},
      {streamtest::dro01(opl3, true), "a", stream::Format::dro, "0.1", "YMF262", 1},
      {streamtest::dro20(opl2), "a", stream::Format::dro, "2.0", "YM3812", 1},
      {streamtest::imf(imf, 0), "a.IMF", stream::Format::imf, "type 0", "YM3812", 1},
      {streamtest::gzip(streamtest::vgm(streamtest::make_song(ChipKind::opl3, 44100))), "a", stream::Format::vgz,
       "1.51", "YMF262", 1},
      {std::vector<uint8_t>(log.begin(), log.end()), "a", stream::Format::register_log, "", "YMF262", 1},
  };
  for (const Case& c : cases) {
    const stream::Stream s = read_ok(c.bytes, c.name);
    EXPECT_EQ(s.format, c.format) << stream::format_name(c.format);
    EXPECT_EQ(s.version, c.version) << stream::format_name(c.format);
    // An ASSERT, since the lines after it index the first chip.
    ASSERT_EQ(s.chips.size(), 1u);
    EXPECT_EQ(s.chips[0].name, c.chip) << stream::format_name(c.format);
    EXPECT_EQ(s.chips[0].count, c.count) << stream::format_name(c.format);
  }
  // A type 1 IMF can end in four texts. The third becomes the tag's notes and the fourth, the
  // program, goes into the ripper field.
  const stream::Stream tagged = read_ok(streamtest::imf(imf, 1, {"Track", "Author", "Remarks", "Program"}), "x.imf");
  EXPECT_EQ(tagged.tag.track, "Track");
  EXPECT_EQ(tagged.tag.author, "Author");
  EXPECT_EQ(tagged.tag.notes, "Remarks");
  EXPECT_EQ(tagged.tag.ripper, "Program");
}

TEST(StreamReaders, ProbedByContentAndImfByItsName) {
  // Content goes before the name: a VGM called .imf is still a VGM. Headerless IMF data is
  // accepted only by its ending, and that must be the file's own: "dir.wlf/music" has .wlf in the
  // folder's name and finds no reader.
  const std::vector<uint8_t> v = streamtest::vgm(streamtest::make_song(ChipKind::opl2, 44100));
  stream::ReadOptions options;
  options.name = "misnamed.imf";
  ASSERT_NE(stream::find_reader(v.data(), v.size(), options), nullptr);
  EXPECT_EQ(stream::find_reader(v.data(), v.size(), options)->format, stream::Format::vgm);
  const std::vector<uint8_t> i = streamtest::imf(streamtest::make_song(ChipKind::opl2, 560), 0);
  options.name = "music.dro";
  EXPECT_EQ(stream::find_reader(i.data(), i.size(), options), nullptr);
  options.name = "dir.wlf/music";
  EXPECT_EQ(stream::find_reader(i.data(), i.size(), options), nullptr);
  // --imf-rate sets the rate whatever the name.
  options.name = "music.wlf";
  // 280 is neither the song's 560 nor the rate a .wlf name gives, so the units checked below can
  // only come from this option.
  options.imf_rate = 280;
  stream::Stream s;
  base::Fault fault;
  ASSERT_TRUE(stream::read_stream(i.data(), i.size(), options, &s, &fault));
  EXPECT_EQ(s.units, 280u);
}

// ---- damaged files -------------------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;
// Overwrites four bytes in place, lowest byte first, and does not grow the buffer, so at + 3 must
// lie inside it. 0x7FFFFFF0 at 0x34 puts F0 FF FF 7F into bytes 52 to 55.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A gzip file that unpacks to `size` zero bytes, made without holding them.
Bytes gzip_of_zeros(size_t size) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  // Level 1 is the fastest, and zeros pack small at any level that compresses.
  deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // A real VGM goes in front of the zeros, so the unpacked data begins as a known format. It also
  // takes the total past `size`, which is why passing exactly kMaxBytes is enough to exceed the
  // limit.
  Bytes header = streamtest::vgm(streamtest::make_song(ChipKind::opl2, 44100));
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  std::vector<uint8_t> chunk(1 << 16);
  auto pump = [&](const uint8_t* in, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    // A chunk filled to the brim may mean that deflate holds more output, so it is called again
    // until room is left over. With Z_FINISH this also brings out the trailer.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  pump(header.data(), header.size(), Z_NO_FLUSH);
  // The same block of 1 MiB goes in again and again, so only the packed output grows. A `size`
  // that is no multiple of 1 MiB is rounded up.
  for (size_t done = 0; done < size; done += zeros.size()) pump(zeros.data(), zeros.size(), Z_NO_FLUSH);
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Each row gives either the exact text of a refusal or the start of a dropped line, and null for
// the other. The bytes are made by a function when the row's turn comes, so the large cases are
// not all held at once.
TEST(DamagedStreams, AreRefusedOrPlayedInPartWithWhatAndWhere) {
  const Song song = streamtest::make_song(ChipKind::opl2, 44100);
  const Bytes good = streamtest::vgm(song);
  const Song ms = streamtest::make_song(ChipKind::opl2, 1000);
  const Song ticks = streamtest::make_song(ChipKind::opl2, 560);
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* file;
    const char* refused;  // the fault's text, or null
    const char* dropped;  // else the first dropped line begins so
  };
  const Case cases[] = {
      {"vgm cut inside a command", [&] { return Bytes(good.begin(), good.begin() + 0x80 + 1000); }, "a", nullptr,
       "its data is cut inside a command at byte"},
      {"vgm too short", [&] { return Bytes(good.begin(), good.begin() + 40); }, "a",
       "is too short: it ends inside its header (at byte 40 of 64)", nullptr},
      {"vgm data offset past the end",
       [&] {
         Bytes b = good;
         // 0x34 is byte 52, the place the fault names.
         put32(b, 0x34, 0x7FFFFFF0);
         return b;
       },
       "a", "is damaged: its data offset points past the end of the file (at byte 52)", nullptr},
      {"vgm end offset past the end",
       [&] {
         Bytes b = good;
         // The end offset counts from its own place at byte 4, so the file's size would be
         // 4294967295 + 4 = 4294967299. The message shows that the sum is made in more than 32
         // bits, where it would wrap to 3.
         put32(b, 0x04, 0xFFFFFFFF);
         return b;
       },
       "a", nullptr, "the file is cut: its header gives 4294967299 bytes"},
      {"vgm unknown command",
       [&] {
         Bytes b = good;
         // This must land on the first byte of a command; on an operand it would only change a
         // register or a value. A change to the commands make_song leads to can shift that place.
         b[0x80 + 600] = 0x21;
         return b;
       },
       "a", nullptr, "an unknown command 0x21 at byte"},
      {"vgm loop past the end",
       [&] {
         Bytes b = good;
         put32(b, 0x1C, 0x7FFFFFF0);
         return b;
       },
       "a", nullptr, "its loop offset points outside its data"},
      {"vgm data block of 2^31-1 bytes",
       [&] {
         Bytes b(good.begin(), good.begin() + 0x80);
         // A write of 0x20 to register 0xB0, a wait of 0x1000 samples, then a data block. The two
         // commands take 3 bytes each after the header's 128, so the block starts at byte 134. The
         // top bit of its size field marks a second chip, which leaves 2^31-1 as the size.
         for (uint8_t x : {0x5A, 0xB0, 0x20, 0x61, 0x00, 0x10, 0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})
           b.push_back(x);
         // The header copied from the good file still gives that file's end. Set to 141 - 4 = 137,
         // it agrees with this shorter one, and the block alone is at fault.
         put32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
         return b;
       },
       "a", nullptr, "a data block at byte 134 runs past the end of the data"},
      {"vgm of another chip",
       [&] {
         Bytes b(good.begin(), good.begin() + 0x80);
         // With the YM3812's clock at zero the header names no OPL chip, and the commands added
         // below are a write to another chip, a wait and the end.
         put32(b, 0x50, 0);
         for (uint8_t x : {0x50, 0x9F, 0x62, 0x66}) b.push_back(x);
         return b;
       },
       "a", "holds no music for a chip of the OPL family (YM3812, YM3526, Y8950 or YMF262)", nullptr},
      {"vgz bomb", [&] { return gzip_of_zeros(stream::kMaxBytes); }, "a",
       "unpacks to more than a stream file's 256 MiB", nullptr},
      {"vgz cut",
       [&] {
         Bytes z = streamtest::gzip(good);
         // Two thirds of the packed data still unpack to the song's beginning, so this file is
         // played in part and not refused.
         z.resize(z.size() * 2 / 3);
         return z;
       },
       "a", nullptr, "its compressed data is cut at byte"},
      {"dro 0.1 of length 2^32-1",
       [&] {
         Bytes b = streamtest::dro01(ms);
         put32(b, 0x10, 0xFFFFFFFF);
         return b;
       },
       "a", nullptr, "the file is cut: its header gives 4294967295 bytes of data"},
      {"dro 2.0 of length 2^32-1",
       [&] {
         Bytes b = streamtest::dro20(ms);
         // This field counts pairs of two bytes, so the length in bytes would be 8589934590, which
         // does not fit in 32 bits.
         put32(b, 0x0C, 0xFFFFFFFF);
         return b;
       },
       "a", nullptr, "the file is cut: its header gives 4294967295 pairs"},
      {"dro 2.0 code past its map",
       [&] {
         Bytes b = streamtest::dro20(ms);
         // Ten bytes from the end is five whole pairs back, so this byte is a code and not a
         // value; an odd distance would hit a value and damage nothing the reader can notice.
         b[b.size() - 10] = 0x7E;
         return b;
       },
       "a", nullptr, "1 writes whose code lies past the code map"},
      {"dro 2.0 code map of 200",
       [&] {
         Bytes b = streamtest::dro20(ms);
         // A code has seven bits for its place in the map, the eighth choosing the bank, hence the
         // limit of 128 entries.
         b[0x19] = 200;
         return b;
       },
       "a", "is damaged: its code map has 200 entries (at most 128) (at byte 25)", nullptr},
      {"dro of version 1.0",
       [&] {
         Bytes b = streamtest::dro20(ms);
         b[8] = 1;
         return b;
       },
       "a", "is a DOSBox DRO file of version 1.0, which this program does not read (0.1 and 2.0) (at byte 8)", nullptr},
      {"dro 2.0 hardware 7",
       [&] {
         Bytes b = streamtest::dro20(ms);
         b[0x14] = 7;
         return b;
       },
       "a", "is damaged: its header gives hardware type 7 (0 an OPL2, 1 two OPL2s, 2 an OPL3) (at byte 20)", nullptr},
      {"dro with delays only",
       [&] {
         Bytes b = streamtest::dro20(ms);
         // Keeps the header and the code map and cuts off all the pairs. The four added below use
         // the file's own short delay code from 0x17, and the count at 0x0C is set to match them,
         // so nothing but the missing writes is wrong.
         b.resize(0x1A + b[0x19]);
         for (int k = 0; k < 4; ++k) b.push_back(b[0x17]), b.push_back(9);
         put32(b, 0x0C, 4);
         return b;
       },
       "a", "holds no register writes", nullptr},
      {"imf of an odd size",
       [&] {
         Bytes b = streamtest::imf(ticks, 0);
         // Records are four bytes long, so one byte more leaves a remainder of 1.
         b.push_back(0x20);
         return b;
       },
       "a.imf", nullptr, "its records end in 1 bytes that are no whole record"},
      {"imf type 1 cut",
       [&] {
         Bytes b = streamtest::imf(ticks, 1);
         // Takes off four bytes while the length at the front of a type 1 file stays as it was.
         b.resize(b.size() - 4);
         return b;
       },
       "a.imf", nullptr, "the file is cut: its header gives"},
      {"imf in no time", [&] { return Bytes{0x00, 0x00, 0x00, 0x00, 0xB0, 0x20, 0x00, 0x00}; }, "a.imf",
       "takes no time: all its writes fall on its first frame", nullptr},
      {"register log with a bad line",
       [&] {
         const std::string t = "chip opl2\nw 0b0 2x\n";
         return Bytes(t.begin(), t.end());
       },
       "a", "is damaged: line 2: bad value \"2x\" (hexadecimal 00-FF)", nullptr},
      {"no stream",
       [&] {
         return Bytes{'M', 'T', 'h', 'd'};
       },
       "a.mid", "is not a register stream of a known kind (VGM, VGZ, DOSBox DRO, id IMF, register log)", nullptr},
  };
  for (const Case& c : cases) {
    const Bytes bytes = c.make();
    stream::Stream s;
    base::Fault fault;
    stream::ReadOptions options;
    options.name = c.file;
    const bool read = stream::read_stream(bytes.data(), bytes.size(), options, &s, &fault);
    // A refusal is compared as a whole, with the byte it names, and nothing is asked of the stream
    // afterwards.
    if (c.refused) {
      EXPECT_FALSE(read) << c.name;
      EXPECT_EQ(base::fault_text(fault), c.refused) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << base::fault_text(fault);
    bool said = false;
    // rfind from position 0 matches only at the start of the line. One matching line is enough,
    // since the same damage may lead to several.
    for (const std::string& line : s.dropped) said |= line.rfind(c.dropped, 0) == 0;
    EXPECT_TRUE(said) << c.name << ": " << (s.dropped.empty() ? "nothing dropped" : s.dropped.front());
    EXPECT_FALSE(s.writes.empty()) << c.name;
    // What is left of a damaged file must still be in time order. Equal times are allowed, as many
    // writes can fall on one tick.
    for (size_t k = 1; k < s.writes.size(); ++k) ASSERT_LE(s.writes[k - 1].time, s.writes[k].time) << c.name;
  }
}

// The first text ends in the system's own message for a missing file. A folder is tested apart
// because on some systems it can be opened like a file and fails only when read.
TEST(DamagedStreams, FilesTooLargeOrMissingAreNamed) {
  stream::Stream s;
  base::Fault fault;
  EXPECT_FALSE(stream::read_stream_file("/nonexistent/song.vgm", {}, &s, &fault));
  EXPECT_EQ(base::fault_text(fault), "cannot be opened: No such file or directory");
  EXPECT_FALSE(stream::read_stream_file("/tmp", {}, &s, &fault));
  EXPECT_EQ(base::fault_text(fault), "is a folder, not a file");
}

// ---- the schedule --------------------------------------------------------------------------------

TEST(StreamSchedule, PassesLoopsAndPositions) {
  stream::Stream s;
  s.units = 1000;
  s.length = 1000;  // a second
  auto w = [](uint64_t t, uint16_t reg) {
    stream::Write x;
    x.time = t, x.reg = reg, x.value = 0;
    return x;
  };
  // The first write lies before the loop and must sound once; the other two lie inside it and
  // return on each pass.
  s.writes = {w(0, 0xA0), w(400, 0xA1), w(999, 0xA2)};
  s.loop = stream::Loop{400, 1};  // the last 0.6 s loop
  stream::Schedule one(s, 1);
  EXPECT_EQ(one.frames(), 49716u);
  stream::Schedule three(s, 3);
  // Three passes take 1000 + 600 + 600 = 2200 ticks, since only the first one plays the 400 ticks
  // before the loop.
  EXPECT_EQ(three.frames(), stream::frame_at(2200, 1000));
  std::vector<std::pair<uint64_t, uint16_t>> seen;
  // Steps from write to write as a player does: play hands out what is due at a frame, and
  // next_frame then tells where to go. After the last write it must give frames() or more, or the
  // loop would not end.
  for (uint64_t f = 0; f < three.frames(); f = three.next_frame())
    three.play(f, [&](uint16_t reg, uint8_t) { seen.push_back({f, reg}); });
  // Later passes shift the loop's writes by 600 ticks each: 400 comes back at 1000 and 1600, 999
  // at 1599 and 2199. Each time is converted from the whole tick count, so rounding does not add
  // up over the passes.
  const std::vector<std::pair<uint64_t, uint16_t>> expected = {{0, 0xA0},
                                                               {stream::frame_at(400, 1000), 0xA1},
                                                               {stream::frame_at(999, 1000), 0xA2},
                                                               {stream::frame_at(1000, 1000), 0xA1},
                                                               {stream::frame_at(1599, 1000), 0xA2},
                                                               {stream::frame_at(1600, 1000), 0xA1},
                                                               {stream::frame_at(2199, 1000), 0xA2}};
  EXPECT_EQ(seen, expected);
  // Tick 1700 is 700 after the first pass; less one loop of 600 that leaves 100, and 400 + 100 =
  // 500. The extra frame is needed because frame_at rounds down: 84517.2 becomes 84517, which is
  // still just before tick 1700.
  EXPECT_EQ(three.time_at(stream::frame_at(1700, 1000) + 1), 500u);  // the third pass, 0.1 s into the loop

  stream::Schedule forever(s, 0);
  EXPECT_EQ(forever.frames(), UINT64_MAX);
  // A loop that takes no time plays once, whatever is asked.
  s.loop = stream::Loop{1000, 3};
  // The loop starts at the song's end, with an index just past its three writes. Repeating it
  // without end would never move the time on, so even 0 passes gives the plain second.
  EXPECT_EQ(stream::Schedule(s, 0).frames(), 49716u);
  // The rule in whole frames: 1 ms is 49.716 frames.
  EXPECT_EQ(stream::frame_at(1, 1000), 49u);
  // A whole second converts exactly; a single tick of 44100 is 1.127 frames and is cut to 1.
  EXPECT_EQ(stream::frame_at(44100, 44100), 49716u);
  EXPECT_EQ(stream::frame_at(1, 44100), 1u);
}

TEST(StreamSchedule, AnotherCardDropsWhatItsChipCannotTake) {
  const Song song = streamtest::make_song(ChipKind::opl3, 44100);
  const stream::Stream s = read_ok(streamtest::vgm(song));
  size_t high = 0;
  // Registers of the second bank have this bit set, and an OPL2 has no second bank, so each such
  // write counts as dropped.
  for (const auto& w : song.writes) high += (w.reg & chip::kSecondBank) != 0;
  uint64_t dropped = 0;
  const std::vector<int16_t> sound = stream::render(s, 1, ChipKind::opl2, &dropped);
  EXPECT_EQ(dropped, high);
  // Two samples a frame, left and right. Dropped writes do not shorten the sound.
  EXPECT_EQ(sound.size(), 2 * stream::frame_at(song.length, 44100));
  // On a pair the OPL3's own registers (0x105 here) are dropped, the second bank plays on the second chip.
  stream::render(s, 1, ChipKind::dual, &dropped);
  // render sets the count afresh and does not add to it, as the variable still holds the OPL2's
  // figure when this call begins.
  EXPECT_EQ(dropped, 1u);
  stream::render(s, 1, ChipKind::opl3, &dropped);
  EXPECT_EQ(dropped, 0u);
}

}  // namespace
