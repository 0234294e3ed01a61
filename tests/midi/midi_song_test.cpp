// MIDI songs the tests write themselves, played by the library's MIDI player
// on the FM driver, observed through the register writes reaching the chip.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "playback/midi_session.h"
#include "midi/midi_file.h"
#include "playback/formats.h"
#include "playback/sound_start.h"
#include "fm/fm.h"
#include "midi/library_song.h"
#include "fm/fm_internal.h"
#include "tests/midi/midi_fixture.h"

namespace miditest {
namespace {

constexpr int kDrumChannel = 9;

// The register file after a list of writes.
std::array<int, 0x200> registers(const std::vector<Write>& writes) {
  std::array<int, 0x200> r{};
  for (const Write& w : writes) r[w.reg & 0x1FF] = w.value;
  return r;
}

// MIDI key of a keyed voice's block and F-number (F-numbers of the semitones
// of block 1 start at key 24); -1 when the voice is not keyed on.
int sounding_key(const std::array<int, 0x200>& r, int voice) {
  static const int fnum[12] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647};
  const int c = channel_offset(voice);
  const int b0 = r[0xB0 + c];
  if (!(b0 & 0x20)) return -1;
  const int f = ((b0 & 3) << 8) | r[0xA0 + c];
  const int block = (b0 >> 2) & 7;
  for (int n = 0; n < 12; n++)
    if (fnum[n] == f) return 24 + 12 * (block - 1) + n;
  return -2;  // between semitones
}

// Voices that received a key-on write.
std::set<int> keyed_voices(const std::vector<Write>& writes) {
  std::set<int> v;
  for (const Write& w : writes) {
    const int voice = voice_of_key_register(w.reg);
    if (voice >= 0 && (w.value & 0x20)) v.insert(voice);
  }
  return v;
}

// Index of the first write of reg (with value, if given) at or after `from`; -1 if none.
int find_write(const std::vector<Write>& writes, int reg, int value = -1, size_t from = 0) {
  for (size_t i = from; i < writes.size(); i++)
    if (writes[i].reg == reg && (value < 0 || writes[i].value == value)) return static_cast<int>(i);
  return -1;
}

// The first voice keyed on.
int first_keyed_voice(const std::vector<Write>& writes) {
  for (const Write& w : writes) {
    const int voice = voice_of_key_register(w.reg);
    if (voice >= 0 && (w.value & 0x20)) return voice;
  }
  return -1;
}

// The patch registers written for `voice`, in the order they were written.
std::vector<std::pair<int, int>> patch_writes(const std::vector<Write>& writes, int voice) {
  const int o = operator_offset(voice);
  const std::set<int> regs = {0x20 + o, 0x23 + o, 0x60 + o, 0x63 + o, 0x80 + o, 0x83 + o, 0xE0 + o, 0xE3 + o};
  std::vector<std::pair<int, int>> out;
  for (const Write& w : writes)
    if (regs.count(w.reg)) out.push_back({w.reg, w.value});
  return out;
}

std::vector<std::pair<int, int>> expected_patch(const FM_INSTRUMENT& p, int voice) {
  const int o = operator_offset(voice);
  return {{0x20 + o, p.characteristic1}, {0x23 + o, p.characteristic2},
          {0x60 + o, p.attackdecay1},    {0x63 + o, p.attackdecay2},
          {0x80 + o, p.sustainrelease1}, {0x83 + o, p.sustainrelease2},
          {0xE0 + o, p.wave1},           {0xE3 + o, p.wave2}};
}

// ---- detection -------------------------------------------------------------------------------------

TEST(MidiDetection, FilesStartingWithTheMidiMarkAreMidiWhateverTheirName) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool midi;
  };
  const std::vector<Case> cases = {
      {"song.mid", smf({Track().note_on(0, 0, 60)}), true},
      {"header-only.mid", {'M', 'T', 'h', 'd'}, true},
      {"module.rad", {'R', 'A', 'D', ' ', 'b', 'y', ' ', 'R', 'E', 'A', 'L', 'i', 'T', 'Y', '!', '!', 0x10}, false},
      {"short.mid", {'M', 'T', 'h'}, false},
      {"lower.mid", {'m', 't', 'h', 'd', 0, 0, 0, 6}, false},
      {"empty.mid", {}, false},
      {"song.rad", smf({Track().note_on(0, 0, 60)}), true},
  };
  // Every file that is not MIDI goes to the module loader, which says why it is no module.
  const std::string module = "RAD module";
  for (const Case& c : cases) {
    const std::string path = write_temp(c.name, c.bytes);
    EXPECT_EQ(playback::format_of(path).name, c.midi ? "Standard MIDI File" : module) << c.name;
  }
  EXPECT_EQ(playback::format_of("/nonexistent/folder/song.mid").name, module);
}

TEST(MidiInfo, PrintsTheSongsTimingLengthAndChannels) {
  // Two beats at 120 a minute, then two at 60: 1 + 2 = 3 seconds.
  const auto bytes = smf({Track()
                              .tempo(0, 500000)
                              .program(0, 2, 24)
                              .program(0, 2, 25)
                              .note_on(0, 2, 60)
                              .tempo(192, 1000000)
                              .note_off(0, 2, 60)
                              .end(192),
                          Track()
                              .note_on(0, kDrumChannel, 36)
                              .note_on(0, kDrumChannel, 38)
                              .note_on(0, kDrumChannel, 37)
                              .note_on(10, kDrumChannel, 42)},
                         96);
  const std::string path = write_temp("song.mid", bytes);
  const std::string out_path = write_temp("info.txt", {});
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  ASSERT_TRUE(midi::print_midi_info(path.c_str(), out, nullptr));
  std::fclose(out);
  std::string text;
  if (std::FILE* in = std::fopen(out_path.c_str(), "r")) {
    char buf[4096];
    text.assign(buf, std::fread(buf, 1, sizeof buf, in));
    std::fclose(in);
  }
  for (const char* line : {"Format:    Standard MIDI File, type 1, 2 tracks\n", "Timing:    96 ticks a beat\n",
                           "Tempo:     120.0 beats a minute, 1 change\n", "Length:    0:03\n",
                           "   3       1 notes, programs 24 Acoustic Guitar (nylon), 25 Acoustic Guitar (steel)\n",
                           "  10       4 notes, drum keys 36-38, 42\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
}

TEST(MidiInfo, SmpteTimingCountsFramesASecond) {
  // 25 frames a second of 40 ticks: 1000 ticks a second, 2500 ticks.
  const std::string path = write_temp("smpte.mid", smf({Track().note_on(0, 0, 60).note_off(2500, 0, 60)}, 0xE728));
  const std::string out_path = write_temp("info.txt", {});
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  ASSERT_TRUE(midi::print_midi_info(path.c_str(), out, nullptr));
  std::fclose(out);
  std::string text(4096, '\0');
  std::FILE* in = std::fopen(out_path.c_str(), "r");
  text.resize(std::fread(text.data(), 1, text.size(), in));
  std::fclose(in);
  EXPECT_NE(text.find("Timing:    25 frames a second, 40 ticks a frame\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Length:    0:02\n"), std::string::npos)
      << text;  // 2.5 s: whole seconds, as every clock shows them
}

TEST(MidiInfo, FilesThatCannotBeReadSafelyPrintNothing) {
  // (Damage that can be repaired is printed as repaired: smf_reader_test.)
  const auto good = smf({Track().note_on(0, 0, 60).note_off(96, 0, 60)});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      {"no tracks", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
      {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::string out_path = write_temp("info.txt", {});
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    base::Fault fault;
    EXPECT_FALSE(midi::print_midi_info(write_temp("bad.mid", c.bytes).c_str(), out, &fault)) << c.name;
    EXPECT_NE(base::fault_line(fault).find("bad.mid "), std::string::npos) << c.name << ": the fault names the file";
    EXPECT_EQ(std::ftell(out), 0) << c.name;
    std::fclose(out);
  }
  EXPECT_FALSE(midi::print_midi_info("/nonexistent/song.mid", stdout, nullptr));
}

// ---- the sound start -------------------------------------------------------------------------------

// The length the window shows comes from the song the library holds, at the
// library's pace; it is the file's length, the slowest tempo a file keeps
// too (16.74 s a beat, which takes the library up to 16777 of its whole
// milliseconds: read as a file's tempo, that was slowed once more).
TEST_F(MidiTest, TheLengthOfTheSongTheLibraryHoldsIsTheFilesLength) {
  for (const auto& [tempo, division] : {std::pair<uint32_t, int>{500000, 96},
                                        {416667, 96},
                                        {500000, 30000},
                                        {0xFFFFFF, 192},
                                        {0xFFFFFF, 1},
                                        {16000000, 30000}}) {
    const std::vector<uint8_t> bytes = smf(
        {Track().tempo(0, tempo).note_on(0, 0, 60).note_off(static_cast<uint32_t>(division), 0, 60).end()}, division);
    midi::Song song;
    ASSERT_TRUE(midi::read_song(bytes.data(), bytes.size(), &song, nullptr));
    MIDI* held = midi::load_library_song(midi::write_song(midi::song_for_library(song)));
    ASSERT_NE(held, nullptr);
    EXPECT_NEAR(midi::song_seconds(midi::summarize_library_song(held)), midi::song_seconds(song.summary),
                12.0 / 1193181)
        << tempo << " us a beat, " << division << " ticks a beat";
    destroy_midi(held);
  }
}

TEST_F(MidiTest, TheAutomaticIdFindsEveryCardWithAllItsVoices) {
  struct Case {
    chip::ChipKind chip;
    int card;
    int voices;
  };
  const Case cases[] = {
      {chip::ChipKind::opl2, fm::kIdOpl2, 9},
      {chip::ChipKind::dual, fm::kIdOplx, 18},
      {chip::ChipKind::opl3, fm::kIdOpl3, 18},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start(c.chip)) << allegro_error;
    EXPECT_EQ(midi_driver, &midi_adlib);
    EXPECT_EQ(midi_card, c.card);
    EXPECT_EQ(midi_driver->voices, c.voices);
  }
  EXPECT_FALSE(start(chip::ChipKind::none));
}

// ---- timing on the machine clock -------------------------------------------------------------------

TEST_F(MidiTest, ThePlayersInterruptRunsOnTheMachineClock) {
  // A note struck one beat in and released one beat later: the beat lasts
  // what the tempo says on the machine clock (120 beats a minute without a
  // tempo event), to within a millisecond.
  struct Case {
    uint32_t tempo;  // microseconds a beat; 0: the file sets none
    double beat;     // seconds
  };
  const Case cases[] = {{0, 0.5}, {500000, 0.5}, {250000, 0.25}, {1000000, 1.0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(start(chip::ChipKind::opl3));
    Track t;
    if (c.tempo) t.tempo(0, c.tempo);
    t.note_on(96, 0, 60).note_off(96, 0, 60);
    play({t});
    EXPECT_NE(platform::machine().frames_to_next_timer(), SIZE_MAX) << "the player's interrupt is on the machine clock";
    const uint64_t start_frame = platform::machine().frames();
    run_seconds(3 * c.beat);
    const int voice = first_keyed_voice(writes_);
    ASSERT_GE(voice, 0);
    const int on = find_write(writes_, 0xB0 + channel_offset(voice), 0x31);
    const int off = find_write(writes_, 0xB0 + channel_offset(voice), 0x11);
    ASSERT_GE(on, 0);
    ASSERT_GT(off, on);
    const double rate = platform::Machine::kFrameRate;
    EXPECT_NEAR((writes_[off].frame - writes_[on].frame) / rate, c.beat, 0.001) << "tempo " << c.tempo;
    // The first beat starts with the player's first interrupt, a fiftieth of
    // a second after the song starts.
    EXPECT_NEAR((writes_[on].frame - start_frame) / rate, c.beat + 0.02, 0.002) << "tempo " << c.tempo;
  }
}

// ---- program changes -------------------------------------------------------------------------------

class ProgramChange : public MidiTest, public ::testing::WithParamInterface<std::tuple<chip::ChipKind, int>> {};

TEST_P(ProgramChange, LoadsTheBankPatchIntoTheNotesVoice) {
  const auto [chip, program] = GetParam();
  ASSERT_TRUE(start(chip));
  play({Track().program(0, 3, program).note_on(0, 3, 60).note_off(48, 3, 60)});
  run_seconds(0.2);
  const int voice = first_keyed_voice(writes_);
  ASSERT_GE(voice, 0);
  const FM_INSTRUMENT& patch = *fm::bank_entry(0, program);
  EXPECT_EQ(patch_writes(writes_, voice), expected_patch(patch, voice));
  // The connection byte: with the output bits on an OPL3.
  const int c0 = find_write(writes_, 0xC0 + channel_offset(voice));
  ASSERT_GE(c0, 0);
  EXPECT_EQ(writes_[c0].value & 0x0F, patch.feedback);
  // A modulating operator 1 gets the patch's own level.
  if (!(patch.feedback & 1)) {
    EXPECT_GE(find_write(writes_, 0x40 + operator_offset(voice), patch.level1), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramChange,
                         ::testing::Combine(::testing::Values(chip::ChipKind::opl2, chip::ChipKind::opl3),
                                            ::testing::Values(0, 15, 78, 127)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == chip::ChipKind::opl2 ? "opl2" : "opl3") +
                                  "_program_" + std::to_string(std::get<1>(info.param));
                         });

TEST_F(MidiTest, EachChannelPlaysItsOwnProgram) {
  ASSERT_TRUE(start(chip::ChipKind::opl2));
  play({Track().program(0, 0, 15).program(0, 1, 78).note_on(0, 0, 60).note_on(10, 1, 64).note_off(48, 0, 60).note_off(
      0, 1, 64)});
  run_seconds(0.3);
  std::vector<int> voices;
  for (const Write& w : writes_) {
    const int v = voice_of_key_register(w.reg);
    if (v >= 0 && (w.value & 0x20) && std::find(voices.begin(), voices.end(), v) == voices.end()) voices.push_back(v);
  }
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(patch_writes(writes_, voices[0]), expected_patch(*fm::bank_entry(0, 15), voices[0]));
  EXPECT_EQ(patch_writes(writes_, voices[1]), expected_patch(*fm::bank_entry(0, 78), voices[1]));
}

// ---- percussion ------------------------------------------------------------------------------------

TEST_F(MidiTest, ADrumTrackSwitchesPercussionModeOnBeforeTheSongStarts) {
  ASSERT_TRUE(start(chip::ChipKind::opl2));
  play({Track().note_on(0, 0, 60).note_off(96, 0, 60),
        Track().note_on(48, kDrumChannel, 36).note_off(48, kDrumChannel, 36)});
  // At the start, before any note: rhythm mode on, no drum keyed; voices 6-8 reserved.
  ASSERT_FALSE(writes_.empty());
  EXPECT_EQ(writes_.back().reg, 0xBD);
  EXPECT_EQ(writes_.back().value, 0xE0);
  EXPECT_EQ(midi_adlib.xmin, 6);
  EXPECT_EQ(midi_adlib.xmax, 8);
  const size_t at_start = writes_.size();
  run_seconds(0.4);
  // The bass drum (key 36) is struck with its rhythm bit.
  EXPECT_GE(find_write(writes_, 0xBD, 0xE0 | 0x10, at_start), 0);
  EXPECT_EQ(keyed_voices(writes_).count(6), 0u);
}

TEST_F(MidiTest, ASongWithoutDrumsKeepsPercussionModeOff) {
  ASSERT_TRUE(start(chip::ChipKind::opl3));
  play({Track().note_on(0, 0, 60).note_off(96, 0, 60)});
  run_seconds(0.6);
  EXPECT_GE(find_write(writes_, 0xBD, 0xC0), 0);
  for (const Write& w : writes_) {
    if (w.reg == 0xBD) {
      EXPECT_EQ(w.value & 0x20, 0) << w;
    }
  }
  EXPECT_EQ(midi_adlib.xmin, -1);
}

// ---- pitch bend ------------------------------------------------------------------------------------

TEST_F(MidiTest, PitchBendRetunesTheSoundingVoiceWithoutANewNote) {
  // Key 60, the wheel's default range of two semitones: 4096 steps a semitone.
  struct Case {
    int wheel;
    int fnum_low;  // 0xA0+c
    int key;       // 0xB0+c
  };
  const Case cases[] = {
      {8192 + 1024, 0x5C, 0x31},  // a quarter semitone up: 343 + 20 * 1024 / 4096 = 348
      {8192 + 2048, 0x61, 0x31},  // half a semitone: 353
      {8192 + 4096, 0x6B, 0x31},  // one semitone: key 61, 363
      {8192 - 2048, 0x9A, 0x2E},  // half a semitone down: key 59 and a half, block 3, 666
      {0, 0x63, 0x2E},            // two down: key 58, block 3, 611
      {16383, 0x80, 0x31},        // all the way up, 8191 steps: key 61 and 4095/4096: 363 + 21 = 384
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start(chip::ChipKind::opl2));
    play({Track().note_on(0, 0, 60).pitch_bend(24, 0, c.wheel).note_off(72, 0, 60)});
    run_seconds(0.2);
    const int voice = first_keyed_voice(writes_);
    ASSERT_GE(voice, 0);
    const int ch = channel_offset(voice);
    // The bend is the second pitch write to the voice; no level or patch write
    // comes between the note's pitch and the bend's.
    const int first = find_write(writes_, 0xB0 + ch);
    const int bend_low = find_write(writes_, 0xA0 + ch, -1, first + 1);
    ASSERT_GE(bend_low, 0) << "wheel " << c.wheel;
    EXPECT_EQ(writes_[bend_low].value, c.fnum_low) << "wheel " << c.wheel;
    ASSERT_LT(bend_low + 1, static_cast<int>(writes_.size()));
    EXPECT_EQ(writes_[bend_low + 1].reg, 0xB0 + ch);
    EXPECT_EQ(writes_[bend_low + 1].value, c.key) << "wheel " << c.wheel;
    for (int i = first + 2; i < bend_low; i++) EXPECT_NE(writes_[i].reg, 0x43 + operator_offset(voice)) << writes_[i];
  }
}

TEST_F(MidiTest, ChannelVolumeReachesTheSoundingVoiceThroughSetVolume) {
  // The channel volume halved and then zeroed while the note sounds: each
  // change rewrites the carrier level of the note's voice, quieter each time.
  ASSERT_TRUE(start(chip::ChipKind::opl3));
  play({Track().note_on(0, 0, 60).controller(24, 0, 7, 64).controller(24, 0, 7, 0).note_off(24, 0, 60)});
  run_seconds(0.4);
  const int voice = first_keyed_voice(writes_);
  ASSERT_GE(voice, 0);
  const int carrier = 0x43 + operator_offset(voice);
  std::vector<int> levels;  // total levels written after the note's own (63: silent)
  const int on = find_write(writes_, 0xB0 + channel_offset(voice));
  for (size_t i = static_cast<size_t>(on); i < writes_.size(); i++)
    if (writes_[i].reg == carrier) levels.push_back(writes_[i].value & 0x3F);
  ASSERT_EQ(levels.size(), 3u);  // the note's level, then the two changes
  EXPECT_LT(levels[0], levels[1]);
  EXPECT_EQ(levels[2], 63);
}

// ---- voice allocation ------------------------------------------------------------------------------

TEST_F(MidiTest, MoreNotesThanVoicesTakeOverTheOldestVoice) {
  struct Case {
    chip::ChipKind chip;
    bool drums;
    int notes;
    int voices;  // melodic voices the card offers
  };
  const Case cases[] = {
      {chip::ChipKind::opl2, false, 10, 9},  {chip::ChipKind::opl2, false, 12, 9},
      {chip::ChipKind::opl2, true, 8, 6},  // percussion mode keeps voices 6-8 for the drums
      {chip::ChipKind::opl3, false, 10, 18}, {chip::ChipKind::opl3, false, 20, 18},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start(c.chip));
    Track notes;
    for (int i = 0; i < c.notes; i++) notes.note_on(i == 0 ? 0 : 2, 0, 48 + i);
    notes.note_off(192, 0, 48);
    std::vector<Track> song = {notes};
    // (The drum track starts with an event at tick 0, as real files do: the
    // library's own scan for the song's drums, which play_midi hands to the
    // driver, misses a track whose first event comes 128 ticks or more after
    // its start; the program's start of a song makes up for that.)
    if (c.drums) song.push_back(Track().controller(0, kDrumChannel, 7, 127).note_on(300, kDrumChannel, 42));
    play(song);
    run_seconds(0.4);  // all notes struck, none released yet
    const auto r = registers(writes_);
    std::set<int> sounding;
    for (int v = 0; v < 18; v++) {
      const int key = sounding_key(r, v);
      if (key >= 0) sounding.insert(key);
      if (c.drums && v >= 6 && v <= 8) {
        EXPECT_EQ(key, -1) << "voice " << v;
      }
    }
    // The newest notes sound, each in its own voice; the oldest were released.
    std::set<int> expected;
    for (int i = std::max(0, c.notes - c.voices); i < c.notes; i++) expected.insert(48 + i);
    EXPECT_EQ(sounding, expected) << c.notes << " notes, " << c.voices << " voices";
    EXPECT_EQ(keyed_voices(writes_).size(), static_cast<size_t>(std::min(c.notes, c.voices)));
  }
}

// ---- pan -------------------------------------------------------------------------------------------

TEST_F(MidiTest, PanChoosesTheOutputsOnAnOpl3) {
  struct Case {
    chip::ChipKind chip;
    int pan;
    int outputs;  // bits 4-5 of 0xC0+c
  };
  const Case cases[] = {
      {chip::ChipKind::opl3, 0, 0x10},   {chip::ChipKind::opl3, 47, 0x10}, {chip::ChipKind::opl3, 48, 0x30},
      {chip::ChipKind::opl3, 64, 0x30},  {chip::ChipKind::opl3, 79, 0x30}, {chip::ChipKind::opl3, 80, 0x20},
      {chip::ChipKind::opl3, 127, 0x20}, {chip::ChipKind::opl2, 0, 0x00},  {chip::ChipKind::opl2, 127, 0x00},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start(c.chip));
    play({Track().controller(0, 2, 10, c.pan).note_on(0, 2, 60).note_off(48, 2, 60)});
    run_seconds(0.2);
    const int voice = first_keyed_voice(writes_);
    ASSERT_GE(voice, 0);
    const int c0 = find_write(writes_, 0xC0 + channel_offset(voice));
    ASSERT_GE(c0, 0);
    EXPECT_EQ(writes_[c0].value & 0x30, c.outputs) << "pan " << c.pan;
    EXPECT_EQ(writes_[c0].value & 0x0F, fm::bank_entry(0, 0)->feedback);
  }
}

// ---- IBK banks -------------------------------------------------------------------------------------

std::vector<uint8_t> ibk(int record, const std::array<uint8_t, 16>& bytes) {
  std::vector<uint8_t> file(4 + 128 * 16, 0);
  const uint8_t signature[4] = {'I', 'B', 'K', 0x1A};
  std::copy(signature, signature + 4, file.begin());
  std::copy(bytes.begin(), bytes.end(), file.begin() + 4 + 16 * record);
  return file;
}

TEST_F(MidiTest, AnIbkBankReplacesTheBuiltInMelodicPatch) {
  const std::array<uint8_t, 16> record = {0x31, 0x32, 0x13, 0x14, 0x35, 0x36, 0x37, 0x38,
                                          0x01, 0x02, 0x0A, 0,    0,    0,    0,    0};
  set_config_string("sound", "ibk_file", write_temp("bank.ibk", ibk(5, record)).c_str());
  ASSERT_TRUE(start(chip::ChipKind::opl2)) << allegro_error;
  play({Track().program(0, 0, 5).note_on(0, 0, 60).note_off(48, 0, 60)});
  run_seconds(0.2);
  const int voice = first_keyed_voice(writes_);
  ASSERT_GE(voice, 0);
  const int o = operator_offset(voice);
  const std::vector<std::pair<int, int>> expected = {{0x20 + o, 0x31}, {0x23 + o, 0x32}, {0x60 + o, 0x35},
                                                     {0x63 + o, 0x36}, {0x80 + o, 0x37}, {0x83 + o, 0x38},
                                                     {0xE0 + o, 0x01}, {0xE3 + o, 0x02}};
  EXPECT_EQ(patch_writes(writes_, voice), expected);
  EXPECT_GE(find_write(writes_, 0x40 + o, 0x13), 0);
  EXPECT_GE(find_write(writes_, 0xC0 + voice, 0x0A), 0);
}

TEST_F(MidiTest, AnIbkDrumBankReplacesTheBuiltInDrum) {
  // Record 38 (the snare key): percussion voice 9 (snare), pitch note 60.
  const std::array<uint8_t, 16> record = {0x05, 0x06, 0, 0, 0xA7, 0xA8, 0xB7, 0xB8, 0x01, 0x02, 0, 9, 0, 60, 0, 0};
  set_config_string("sound", "ibk_drum_file", write_temp("drums.ibk", ibk(38, record)).c_str());
  ASSERT_TRUE(start(chip::ChipKind::opl2)) << allegro_error;
  play({Track().note_on(0, kDrumChannel, 38).note_off(48, kDrumChannel, 38)});
  run_seconds(0.2);
  // The snare is operator 2 of channel 7 (operator offset 0x14); pitch 60 is
  // F-number 0x157 in block 4.
  const int bd = find_write(writes_, 0xBD, 0xE0 | 0x08);
  ASSERT_GE(bd, 0);
  for (const auto& [reg, value] : std::vector<std::pair<int, int>>{
           {0x34, 0x06}, {0x74, 0xA8}, {0x94, 0xB8}, {0xF4, 0x02}, {0xA7, 0x57}, {0xB7, 0x11}}) {
    const int at = find_write(writes_, reg, value);
    EXPECT_GE(at, 0) << std::hex << reg;
    EXPECT_LT(at, bd) << std::hex << reg;
  }
}

TEST_F(MidiTest, AMissingIbkFileStopsTheSoundStart) {
  set_config_string("sound", "ibk_file", "/nonexistent/bank.ibk");
  EXPECT_FALSE(start(chip::ChipKind::opl3));
  EXPECT_NE(std::string(allegro_error).find("/nonexistent/bank.ibk"), std::string::npos) << allegro_error;
}

// Right in a song goes 10 s on from the time shown, through the song's tempo
// map, however little of it has played and however its tempo changed: a
// song at 4 beats a second for its first half second and 1 beat a second
// after it, seeked at 1.9 s (the time shown 0:01, the fourth beat playing:
// a pace of 4 beats a second so far) to 0:11, and back to 0:01.
TEST_F(MidiTest, ASeekLandsOnTheTimeAskedForFromTheTempoMap) {
  ASSERT_TRUE(start(chip::ChipKind::opl3));
  Track t;
  t.tempo(0, 250000).program(0, 0, 0).note_on(0, 0, 60).note_off(96, 0, 60);
  t.tempo(96, 1000000);
  for (int i = 0; i < 40; ++i) t.note_on(i ? 48 : 0, 0, 60 + i % 12).note_off(48, 0, 60 + i % 12);
  MIDI* midi = midi::load_library_song(smf({t}));
  ASSERT_NE(midi, nullptr);
  std::unique_ptr<playback::PlaybackSession> session = playback::midi_session(midi);
  ASSERT_TRUE(session->start(nullptr));
  run_seconds(1.9);
  playback::PlaybackPosition p = session->position();
  ASSERT_EQ(p.seconds, 1);
  ASSERT_EQ(p.beat, 4);  // the library counts beats from 1
  ASSERT_TRUE(session->seek(static_cast<int>(p.seconds) + 10, {}));
  run_seconds(0.05);
  p = session->position();
  EXPECT_EQ(p.seconds, 11);
  EXPECT_EQ(p.beat, 14);  // 0.5 s for the first two beats, then one a second
  ASSERT_TRUE(session->seek(static_cast<int>(p.seconds) - 10, {}));
  run_seconds(0.05);
  EXPECT_EQ(session->position().seconds, 1);
  session->end();
}

}  // namespace
}  // namespace miditest
