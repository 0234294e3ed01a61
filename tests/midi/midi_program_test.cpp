// The program with a MIDI file: the real binary, its console lines, exit
// status, the rendered file and the register log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "midi/library_song.h"
#include "midi/smf_reader.h"
#include "tests/app/run_program.h"
#include "tests/midi/smf_writer.h"

namespace miditest {
namespace {

using apptest::read_file;

apptest::Result program(std::vector<std::string> args) {
  apptest::Run run;
  run.args = std::move(args);
  return apptest::run_program(run);
}

std::string song() {
  return write_temp("song.mid", smf({Track().controller(0, 0, 10, 100).note_on(0, 0, 60).note_off(96, 0, 60),
                                     Track().note_on(0, 9, 36).note_off(48, 9, 36)}));
}

TEST(MidiProgram, RendersTheSongWithItsRegisterLog) {
  const std::string file = song();
  const std::string wav = write_temp("out.wav", {});
  const std::string log = write_temp("out.log", {});
  const auto r = program({"--render=" + wav, "--opl-log=" + log, file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Initing...\nLoading music...\n");
  EXPECT_GT(std::filesystem::file_size(wav), 44u + 4 * 49716 / 2);  // more than the song's half second
  const std::string text = read_file(log);
  EXPECT_NE(text.find("chip opl3\n"), std::string::npos);
  EXPECT_NE(text.find("w 105 01\n"), std::string::npos) << "OPL3 mode";
  EXPECT_NE(text.find("w 0bd f0\n"), std::string::npos) << "the bass drum in rhythm mode";
  EXPECT_NE(text.find("w 0c0 28\n"), std::string::npos) << "pan 100: the right output, piano feedback";
}

TEST(MidiProgram, FailuresGiveOneLineAndStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string last_line;
  };
  const std::string file = song();
  const std::string bad = write_temp("bad.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1});
  const std::string wav = write_temp("out.wav", {});
  const Case cases[] = {
      {"damaged file", {"--render=" + wav, bad}, "Invalid or corrupted MIDI file!\n"},
      {"no FM chip", {"--chip=none", "--render=" + wav, file}, "You need the base requirement of an OPL2!\n"},
      {"--info of a damaged file", {"--info", bad}, "Invalid or corrupted MIDI file!\n"},
  };
  for (const Case& c : cases) {
    const auto r = program(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    ASSERT_GE(r.out.size(), c.last_line.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << c.name;
  }
  // Without a display: no window, and how to render instead.
  const auto r = program({file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Sorry, VGA is required!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--render=song.wav " + file), std::string::npos) << r.out;
}

TEST(MidiProgram, ASongWithoutNotesRendersSilenceAndSaysSo) {
  const std::string file = write_temp("tempo.mid", smf({Track().tempo(0, 400000).end(96)}));
  const std::string wav = write_temp("out.wav", {});
  const auto r = program({"--render=" + wav, file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "vozivezivu: " + file + " plays no notes: " + wav + " holds silence only\n");
}

TEST(MidiProgram, InfoDescribesTheSong) {
  const auto r = program({"--info", song()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Format:    Standard MIDI File, type 1, 2 tracks\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   1       1 notes, program 0 Acoustic Grand Piano\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  10       1 notes, drum keys 36\n"), std::string::npos) << r.out;
}

// A delta time in four bytes (0x81 0x80 0x80 0x00: 2^21 ticks, the longest
// form a variable-length number takes) is read whole: the note lasts 2^21
// ticks of 96 a beat at 120 beats a minute, 3:02:03 rounded.
TEST(MidiProgram, AFourByteDeltaTimeIsReadWhole) {
  const std::vector<uint8_t> track = {0x00, 0x90, 0x3C, 0x64, 0x81, 0x80, 0x80, 0x00,
                                      0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
  for (uint8_t b : track) file.push_back(b);
  const auto r = program({"--info", write_temp("long-note.mid", file)});
  EXPECT_EQ(r.status, 0);
  // 0x200000 ticks at 96 a beat and two beats a second: 10922.67 s.
  EXPECT_NE(r.out.find("Length:    3:02:02\n"), std::string::npos) << r.out;
}

// A tempo faster than the library's player keeps (it would play on at 120
// beats a minute: a song of 1 microsecond a beat took the render to its
// ten-hour cap) is slowed to the fastest it keeps, and said once, so that the
// length the reader gives --info and the render's length agree.
TEST(MidiProgram, ATempoThePlayerCannotKeepIsSlowedToOneItKeeps) {
  struct Case {
    uint32_t tempo;  // microseconds a beat
    int division;
    uint32_t ticks;  // the note's length
    double seconds;  // the song's length as played
    bool repaired;
  };
  const Case cases[] = {
      {1, 1, 500, 0.5, true},  // 1 ms a beat at most ticks a beat
      {1, 96, 48000, 0.5, true},
      {999, 96, 48000, 0.5, true},
      {1000, 96, 48000, 0.5, false},
      {25999, 30000, 576923, 0.5, true},  // 26 ms a beat: 30000 ticks a beat need 26 ms of timer ticks
      {26000, 30000, 576923, 0.5, false},
      {500000, 96, 96, 0.5, false},
  };
  constexpr double kFirstInterrupt = 0.02;  // the player's first beat starts one interrupt after play_midi
  constexpr double kRelease = 0.01;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.tempo) + " us a beat, " + std::to_string(c.division) + " ticks a beat";
    const std::vector<uint8_t> bytes =
        smf({Track().tempo(0, c.tempo).note_on(0, 0, 60).note_off(c.ticks, 0, 60).end()}, c.division);
    midi::Song song;
    ASSERT_TRUE(midi::read_song(bytes.data(), bytes.size(), &song, nullptr)) << name;
    EXPECT_NEAR(midi::song_seconds(song.summary), c.seconds, 0.01) << name;

    const std::string file = write_temp("fast.mid", bytes);
    const std::string raw = write_temp("fast.raw", {});
    const auto r = program({"-q", "--render=" + raw, "--release=" + std::to_string(kRelease), file});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err.find("was repaired: a tempo faster than the player keeps") != std::string::npos, c.repaired)
        << name << ": " << r.err;
    const double rendered = std::filesystem::file_size(raw) / 4.0 / 49716 - kRelease - kFirstInterrupt;
    EXPECT_NEAR(rendered, midi::song_seconds(song.summary), 0.05) << name;
  }
}

// A repair is said once for the file, though the program reads it again
// for its title and its copyright tag, and once more for --loudness's pass.
TEST(MidiProgram, ARepairIsSaidOnce) {
  const std::string file =
      write_temp("fast.mid", smf({Track().tempo(0, 1).note_on(0, 0, 60).note_off(500, 0, 60).end()}, 1));
  const std::string line = "vozivezivu: " + file +
                           " was repaired: a tempo faster than the player keeps, slowed to the fastest it keeps (at "
                           "byte 22, track 1)\n";
  const std::string wav = "--render=" + write_temp("fast.wav", {});
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {wav}, {"--info"}, {"--loudness=-18", wav}, {"--loudness=-18", "--info"}}) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    const auto r = program(args);
    EXPECT_EQ(r.status, 0) << options.front();
    EXPECT_EQ(r.err, line) << options.front() << " " << options.back();
  }
}

// The song plays at the pace its file says, though the library's player
// keeps whole milliseconds a beat and whole timer ticks a tick (416667 us a
// beat played 0.2 % fast, 120 beats a minute at 30000 ticks a beat 4.5 %,
// 2000 us at 1194 ticks a beat 50 %): the length the reader finds (--info's),
// the length of the song written for the library at the library's pace (the
// window's) and a render's all agree, within a tenth of a millisecond (five
// chip frames; the render's end is seen a frame or two after the last
// interrupt).
TEST(MidiProgram, TheSongPlaysAtThePaceItsFileSays) {
  struct Case {
    uint32_t tempo;  // microseconds a beat
    int division;
    uint32_t ticks;            // the song's length
    int notes;                 // that many notes, one after the other
    uint32_t later_tempo = 0;  // a change of tempo, in a track of its own, at tick `later`
    uint32_t later = 0;
  };
  const Case cases[] = {
      {416667, 96, 960, 1},
      {500000, 30000, 300000, 1},
      {2000, 1194, 1194000, 1},
      {500000, 96, 960, 40},
      {1000, 96, 96000, 1},
      {26000, 30000, 576923, 1},
      {600000, 480, 4797, 13},
      {500000, 96, 768, 4},
      {833333, 384, 15360, 160},
      {500000, 96, 768, 32, 1000000, 192},
      {500000, 480, 9600, 100, 416667, 4321},
  };
  constexpr double kFirstInterrupt = 23860.0 / 1193181;  // the player's first interrupt: 20 of its milliseconds
  constexpr double kRelease = 0.01;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.tempo) + " us a beat, " + std::to_string(c.division) + " ticks a beat, " +
                             std::to_string(c.notes) + " notes";
    Track t;
    t.tempo(0, c.tempo);
    for (int i = 0; i < c.notes; i++) t.note_on(0, 0, 60 + i % 12).note_off(c.ticks / c.notes, 0, 60 + i % 12);
    std::vector<Track> tracks = {t.end()};
    if (c.later_tempo) tracks.push_back(Track().tempo(c.later, c.later_tempo).end());
    const std::vector<uint8_t> bytes = smf(tracks, c.division);
    midi::Song song;
    ASSERT_TRUE(midi::read_song(bytes.data(), bytes.size(), &song, nullptr)) << name;
    const double seconds = midi::song_seconds(song.summary);
    constexpr double bound = 0.0001;

    const std::vector<uint8_t> played = midi::write_song(midi::song_for_library(song));
    midi::Song library;
    ASSERT_TRUE(midi::read_song(played.data(), played.size(), &library, nullptr)) << name;
    EXPECT_TRUE(library.fixes.empty()) << name;
    library.summary.library_pace = true;
    EXPECT_NEAR(midi::song_seconds(library.summary), seconds, bound) << name;

    const std::string file = write_temp("pace.mid", bytes);
    const std::string raw = write_temp("pace.raw", {});
    const auto r = program({"-q", "--render=" + raw, "--release=" + std::to_string(kRelease), file});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    const double rendered = std::filesystem::file_size(raw) / 4.0 / 49716 - kRelease - kFirstInterrupt;
    EXPECT_NEAR(rendered, seconds, bound) << name;
  }
}

}  // namespace
// A stop that comes in a burst of notes at one instant is acted on in it.
// The library plays the notes of one instant inside one timer callback, so
// the render (or the window) looked at the stop only after them all. Counted
// in processor time: the stop comes 30 % of the way through the burst, and
// the render must end long before the burst would have (before 70 %).
TEST(MidiProgram, AStopInABurstOfNotesIsActedOnInIt) {
  const std::string file = write_temp("burst.mid", burst_song(kBurstNotes));
  const std::string wav = write_temp("burst.wav", {});
  const apptest::BurstRuns runs = apptest::quiet_runs();
  const std::vector<std::string> through = {"-q", "--render=" + wav, "--seconds=2", file};
  const apptest::BurstTimes times =
      apptest::burst_times(runs, {"-q", "--render=" + wav, "--seconds=0.4", file}, through);  // before the first beat
  apptest::expect_stopped_in_burst(apptest::stop_in_burst(runs, times, through, 0.3), 1);  // a stopped render says so
  EXPECT_GT(std::filesystem::file_size(wav), 44u) << "the render is kept";
}

// A stop while a song loads ends the load where it is: a song of 16 MiB
// takes a good part of a second to read and to write again for the library.
// Counted in processor time, as a stop in a burst: the stop comes 30 % of
// the way through the load, and the render must end long before the load
// would have (before 70 %), stopped, with nothing written.
TEST(MidiProgram, AStopWhileASongLoadsEndsTheLoad) {
  const std::string small = write_temp("small.mid", burst_song(2));
  const std::string large = write_temp("large.mid", burst_song(5'400'000));
  const std::string wav = write_temp("load.wav", {});
  const apptest::BurstRuns runs = apptest::quiet_runs();
  const std::vector<std::string> through = {"-q", "--render=" + wav, "--seconds=0.01", large};
  const apptest::BurstTimes times = apptest::burst_times(runs, {"-q", "--render=" + wav, "--seconds=0.01", small}, through);
  std::filesystem::resize_file(wav, 0);
  apptest::expect_stopped_in_burst(apptest::stop_in_burst(runs, times, through, 0.3), 1);  // a stopped render says so
  EXPECT_EQ(std::filesystem::file_size(wav), 0u) << "the render was written";
}

}  // namespace miditest
