// The program with register streams: renders that are, sample for sample,
// oplrender's replay of the same writes; loops, --seconds and another card;
// --info; damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "stream/stream.h"
#include "tests/app/run_program.h"
#include "tests/midi/smf_writer.h"
#include "tests/stream/stream_writer.h"

namespace {

using chip::ChipKind;
using streamtest::Song;

// The program tests' fixture (a folder of each test's own, the program run
// in it), and a file written into the folder.
class StreamProgram : public apptest::ProgramTest {
 protected:
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    write(name, bytes);
    return path(name);
  }
};

std::vector<int16_t> samples(const std::string& path) {
  const std::string bytes = apptest::read_file(path);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

struct RenderCase {
  const char* name;
  ChipKind kind;
  uint32_t units;
  const char* file;
  std::function<std::vector<uint8_t>(const Song&, std::optional<size_t> loop)> write;
  bool loops_at_point;  // the stream has a loop point of its own
};

TEST_F(StreamProgram, RendersAreTheReplayedLogOnEveryCard) {
  const RenderCase cases[] = {
      {"VGM with a loop on an OPL2", ChipKind::opl2, 44100, "song.vgm",
       [](const Song& s, std::optional<size_t> loop) {
         streamtest::VgmForm form;
         form.loop_write = loop;
         return streamtest::vgm(s, form);
       },
       true},
      {"VGZ on two OPL2s", ChipKind::dual, 44100, "song.vgz",
       [](const Song& s, std::optional<size_t> loop) {
         streamtest::VgmForm form;
         form.loop_write = loop;
         return streamtest::gzip(streamtest::vgm(s, form));
       },
       true},
      {"DRO 2.0 on an OPL3", ChipKind::opl3, 1000, "song.dro",
       [](const Song& s, std::optional<size_t>) { return streamtest::dro20(s); }, false},
      {"DRO 0.1 on two OPL2s", ChipKind::dual, 1000, "song.dro",
       [](const Song& s, std::optional<size_t>) { return streamtest::dro01(s); }, false},
      {"IMF type 1", ChipKind::opl2, 560, "song.imf",
       [](const Song& s, std::optional<size_t>) { return streamtest::imf(s, 1); }, false},
  };
  for (const RenderCase& c : cases) {
    const Song song = streamtest::make_song(c.kind, c.units, 0.4);
    const std::optional<size_t> loop =
        c.loops_at_point ? std::optional<size_t>(streamtest::write_at(song, 0.2)) : std::nullopt;
    const std::string input = file(c.file, c.write(song, loop));
    const std::string out = path("out.raw");
    const auto r = run({"--render=" + out, "--filter=off", "--loops=2", input});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "Initing...\nLoading music...\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const std::vector<int16_t> expected =
        streamtest::oplrender(streamtest::reference_log(song, 2, loop), dir().string());
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(streamtest::first_difference(expected, samples(out)), "") << c.name;
  }
}

TEST_F(StreamProgram, SecondsCardsAndDroppedWrites) {
  const Song song = streamtest::make_song(ChipKind::opl3, 44100, 0.4);
  const std::string input = file("song.vgm", streamtest::vgm(song));
  const std::string out = path("out.raw");
  // --seconds: exactly that long, the stream looping to fill it.
  auto r = run({"--render=" + out, "--filter=off", "--seconds=2", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(out), 4u * 2 * 49716);
  // On an OPL2 the second bank goes, with one line saying how much.
  size_t high = 0;
  for (const auto& w : song.writes) high += (w.reg & chip::kSecondBank) != 0;
  r = run({"--render=" + out, "--filter=off", "--chip=opl2", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vozivezivu: " + input + " plays without " + std::to_string(high) +
                       " of its writes, for a second bank or chip that an OPL2 does not have\n");
  EXPECT_EQ(std::filesystem::file_size(out), 4u * (song.length * 49716 / 44100));
}

TEST_F(StreamProgram, InfoSaysWhatTheStreamHolds) {
  const Song song = streamtest::make_song(ChipKind::dual, 44100, 0.4);
  streamtest::VgmForm form;
  form.loop_write = streamtest::write_at(song, 0.2);
  form.gd3 = {"Title", "", "Game", "", "PC", "", "Someone", "", "1993", "", ""};
  const std::string input = file("song.vgm", streamtest::vgm(song, form));
  const auto r = run({"--info", input});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string loop_from = std::to_string(song.writes[*form.loop_write].time * 1000 / 44100);
  EXPECT_EQ(r.out, "File:      " + input +
                       "\n"
                       "Format:    VGM 1.51\n"
                       "Chips:     2 x YM3812 at 3579545 Hz (plays on two OPL2s)\n"
                       "Length:    0:00.450 (" +
                       std::to_string(song.length) +
                       " units of 1/44100 s)\n"
                       "Loop:      from 0:00." +
                       loop_from + ", 0:00." + std::to_string(450 - std::stoi(loop_from)) +
                       " long\n"
                       "Writes:    " +
                       std::to_string(song.writes.size()) +
                       "\n"
                       "Track:     Title\n"
                       "Game:      Game\n"
                       "System:    PC\n"
                       "Author:    Someone\n"
                       "Date:      1993\n");
}

TEST_F(StreamProgram, DamagedStreamsSayWhatAndWhere) {
  const Song song = streamtest::make_song(ChipKind::opl2, 44100, 0.4);
  std::vector<uint8_t> bad = streamtest::vgm(song);
  bad[0x34] = 0xF0, bad[0x35] = 0xFF, bad[0x36] = 0xFF;  // the data offset past the end
  const std::string refused = file("bad.vgm", bad);
  std::vector<uint8_t> cut = streamtest::vgm(song);
  cut.resize(cut.size() / 2);
  const std::string part = file("cut.vgm", cut);
  const std::string out = path("out.wav");

  auto r = run({"--render=" + out, refused});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Initing...\nLoading music...\nInvalid or corrupted register stream!\n");
  EXPECT_EQ(r.err,
            "vozivezivu: " + refused + " is damaged: its data offset points past the end of the file (at byte 52)\n");
  r = run({"--info", refused});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Invalid or corrupted register stream!\n");

  // What reads cleanly plays, with what was dropped said.
  r = run({"--render=" + out, part});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("vozivezivu: " + part + " was read in part: the file is cut: its header gives", 0), 0u)
      << r.err;
}

}  // namespace

namespace {

// A module rendered with its register log as VGM, and that VGM played back:
// the same writes, each within one 44100 Hz sample of its place in the
// module's render, the loop ending with the music (the notes' release and
// the exit reset after it left out), and the same sound, block by block.
TEST_F(StreamProgram, AModuleRoundTripsThroughVgm) {
  const std::string demo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";
  const std::string module_raw = path("module.raw"), vgm_raw = path("vgm.raw");
  const std::string vgm = path("demo.vgm"), log = path("demo.log");
  ASSERT_EQ(run({"--render=" + module_raw, "--filter=off", "--opl-log=" + vgm, demo}).status, 0);
  ASSERT_EQ(run({"--render=" + path("again.raw"), "--filter=off", "--opl-log=" + log, demo}).status, 0);
  auto r = run({"--render=" + vgm_raw, "--filter=off", vgm});
  ASSERT_EQ(r.status, 0) << r.err;

  stream::Stream v, l;
  base::Fault fault;
  ASSERT_TRUE(stream::read_stream_file(vgm, {}, &v, &fault)) << base::fault_text(fault);
  ASSERT_TRUE(stream::read_stream_file(log, {}, &l, &fault)) << base::fault_text(fault);
  ASSERT_TRUE(v.loop);
  // Every write of the VGM is the log's, in its order; the log goes on with
  // the release and the exit reset.
  ASSERT_LT(v.writes.size(), l.writes.size());
  for (size_t i = 0; i < v.writes.size(); ++i) {
    ASSERT_EQ(v.writes[i].reg, l.writes[i].reg) << i;
    ASSERT_EQ(v.writes[i].value, l.writes[i].value) << i;
  }
  // The VGM counts from the first frame heard: the log's frame less the
  // VGM's place, the same for every write of the music within one sample.
  const double sample = 49716.0 / 44100;
  double low = 1e18, high = -1e18;
  for (size_t i = 0; i < v.writes.size(); ++i) {
    if (v.writes[i].time == 0) continue;  // the start-up, before the sound
    const double start = static_cast<double>(l.writes[i].time) - v.writes[i].time * sample;
    low = std::min(low, start), high = std::max(high, start);
  }
  EXPECT_LE(high - low, sample);
  // What the VGM leaves out comes after the end of its loop.
  const double end = low + static_cast<double>(v.length) * sample;
  EXPECT_GE(static_cast<double>(l.writes[v.writes.size()].time), end - sample);

  // The sound: every tenth of a second that is not silent as loud in both, within 1.5 dB.
  const std::vector<int16_t> a = samples(module_raw), b = samples(vgm_raw);
  ASSERT_GT(b.size(), a.size() / 2);
  const size_t block = 2 * 4972;
  for (size_t at = 0; at + block <= std::min(a.size(), b.size()); at += block) {
    double ea = 0, eb = 0;
    for (size_t k = at; k < at + block; ++k) ea += double(a[k]) * a[k], eb += double(b[k]) * b[k];
    if (ea < 900.0 * block && eb < 900.0 * block) continue;
    EXPECT_NEAR(10 * std::log10(ea / eb), 0, 1.5) << "at frame " << at / 2;
  }
}

}  // namespace

namespace {

// --opl-log=DIR/ with a list: one log for each file, named as the list's
// renders are (a name taken twice gets "-2"), each the log of that file
// rendered alone, byte for byte.
TEST_F(StreamProgram, AListWritesOneRegisterLogForEachFile) {
  const std::string demo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";
  using miditest::Track;
  const std::string midi =
      file("tune.mid", miditest::smf({Track().program(0, 0, 5).note_on(0, 0, 60).note_off(96, 0, 60).end(48)}));
  const std::string vgm = file("song.vgm", streamtest::vgm(streamtest::make_song(ChipKind::opl2, 44100, 0.4)));
  const std::string logs = path("logs/");
  auto r = run({"--render=" + path("renders/"), "--opl-log=" + logs, demo, midi, vgm, demo});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<std::string, std::string> expected[] = {
      {"demo.log", demo}, {"tune.log", midi}, {"song.log", vgm}, {"demo-2.log", demo}};
  for (const auto& [name, input] : expected) {
    const std::string alone = path("alone.log");
    r = run({"--render=" + path("alone.wav"), "--opl-log=" + alone, input});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    ASSERT_TRUE(std::filesystem::exists(logs + name)) << name;
    EXPECT_EQ(apptest::read_file(logs + name), apptest::read_file(alone)) << name;
  }
  // Nothing else in the folder: no temporary file left behind.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) files += entry.is_regular_file();
  EXPECT_EQ(files, 4u);
}

// A stop that comes in a burst of writes at one instant is acted on in it:
// the writes of one instant are made in one go, with the machine locked, and
// the render (or the window) looked at the stop only after them all. Counted
// in processor time: the stop comes 30 % of the way through the burst, and
// the render must end long before the burst would have (before 70 %).
TEST_F(StreamProgram, AStopInABurstOfWritesIsActedOnInIt) {
  // A VGM 1.51 of one OPL2: a note, half a second, 8 million writes at one
  // instant (keys, connections, operators, the rhythm register by turns),
  // then ten seconds.
  std::vector<uint8_t> v(0x80, 0);
  auto put32 = [&v](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  auto write = [&v](uint8_t reg, uint8_t value) { v.insert(v.end(), {0x5A, reg, value}); };
  auto wait = [&v](uint16_t samples) { v.insert(v.end(), {0x61, uint8_t(samples & 0xFF), uint8_t(samples >> 8)}); };
  const uint8_t note[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0x23, 0x01},
                             {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
  for (const auto& w : note) write(w[0], w[1]);
  wait(22050);
  constexpr uint8_t kTurns[] = {0xB0, 0xC0, 0x20, 0x40, 0x60, 0x80, 0xE0, 0xBD};
  constexpr int kBurst = 8'000'000;
  v.reserve(v.size() + 3 * kBurst + 64);
  for (int i = 0; i < kBurst; ++i) {
    const uint8_t reg = kTurns[i % 8];
    write(static_cast<uint8_t>(reg == 0xB0 || reg == 0xC0 ? reg + (i / 8) % 9 : reg), static_cast<uint8_t>(i * 37));
  }
  for (int s = 0; s < 10; ++s) wait(44100);
  v.push_back(0x66);
  std::memcpy(v.data(), "Vgm ", 4);
  put32(0x04, static_cast<uint32_t>(v.size() - 4));
  put32(0x08, 0x151);
  put32(0x18, 22050 + 10 * 44100);
  put32(0x34, 0x80 - 0x34);
  put32(0x50, 3579545);  // YM3812
  const std::string burst = file("burst.vgm", v);
  v = {};
  const std::string wav = path("burst.wav");
  const apptest::BurstRuns runs = apptest::quiet_runs();
  const std::vector<std::string> through = {"-q", "--render=" + wav, "--seconds=2", burst};
  const apptest::BurstTimes times =
      apptest::burst_times(runs, {"-q", "--render=" + wav, "--seconds=0.4", burst}, through);  // before the burst
  apptest::expect_stopped_in_burst(apptest::stop_in_burst(runs, times, through, 0.3), 1);  // a stopped render says so
  EXPECT_GT(std::filesystem::file_size(wav), 44u) << "the render is kept";
}

}  // namespace
