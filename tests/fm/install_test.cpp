// The driver in the sound system: its registration, the program's sound
// start on each kind of emulated card, the "fm_port" setting, the MIDI volume
// on the card's mixer, and the silent chip after the sound system is removed.
#include <algorithm>

#include "playback/sound_start.h"
#include "fm_test_support.h"
// The library's platform driver lists (after allegro.h).
#include <allegro/platform/aintunix.h>

namespace fmtest {
namespace {

class InstallTest : public FmTest {
 protected:
  int start_sound() {
    const int r = playback::start_module_sound() ? 0 : -1;
    installed_ = r == 0;
    return r;
  }
  // Stereo frames of the chip's output.
  std::vector<int16_t> render(size_t frames) {
    std::vector<int16_t> out(frames * 2);
    platform::machine().run(out.data(), frames);
    return out;
  }
};

TEST_F(InstallTest, DriverIsListedForItsFourIdsAndSearchedOnlyAsAnyOpl) {
  struct Case {
    int id;
    bool automatic;
  } cases[] = {{OPL, true}, {OPL2, false}, {OPLX, false}, {OPL3, false}};
  _DRIVER_INFO* list = system_driver->midi_drivers();
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id));
    int entries = 0;
    for (_DRIVER_INFO* d = list; d && d->id; d++) {
      if (d->id != c.id) continue;
      entries++;
      EXPECT_EQ(d->driver, &midi_adlib);
      EXPECT_EQ(d->autodetect != 0, c.automatic);
    }
    EXPECT_EQ(entries, 1);
  }
}

TEST_F(InstallTest, SoundStartFindsTheEmulatedCard) {
  const std::vector<int> opl2_search = {0x388, 0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x388, 0x388};
  const std::vector<int> opl3_search = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x388, 0x388};
  std::vector<int> both = opl2_search;
  both.insert(both.end(), opl3_search.begin(), opl3_search.end());
  struct Case {
    chip::ChipKind chip;
    int port, dsp;
    int result;
    std::string text;  // the description, or allegro_error after a failure
    std::vector<int> ports;
  } cases[] = {
      {chip::ChipKind::opl2, 0x388, -1, 0, "OPL2 synth on port 388", {0x388}},
      {chip::ChipKind::dual, 0x388, 0x300, 0, "OPL2 synth on port 388", {0x388}},
      {chip::ChipKind::opl3, 0x388, 0x405, 0, "OPL2 synth on port 388", {0x388}},
      {chip::ChipKind::opl3, 0x220, 0x405, 0, "OPL2 synth on port 220", {0x388, 0x210, 0x220}},
      // No chip: 'OPL2', then once 'OPL3', each searching from the start.
      {chip::ChipKind::none, 0x388, 0x405, -1, "OPL synth not found", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::chip_kind_name(c.chip)) + " at " + std::to_string(c.port));
    use_card(c.chip, c.port, c.dsp);
    port_log.clear();
    port_logging = true;
    EXPECT_EQ(start_sound(), c.result);
    port_logging = false;
    EXPECT_EQ(tested_ports(), c.ports);
    if (c.result == 0) {
      EXPECT_EQ(midi_driver, &midi_adlib);
      EXPECT_EQ(id_name(midi_card), "OPL2");
      EXPECT_EQ(midi_driver->max_voices, 9);
      EXPECT_EQ(std::string(midi_driver->desc), c.text);
    } else {
      EXPECT_EQ(std::string(allegro_error), c.text);
    }
    remove();
  }
}

TEST_F(InstallTest, EveryInstallationReadsTheFmPortSetting) {
  struct Case {
    const char* fm_port;
    int chip_port;
    int result;
    std::vector<int> ports;
  } cases[] = {
      {"220", 0x220, 0, {0x220}},
      {"", 0x388, 0, {0x388}},             // searched again, not kept from before
      {"240", 0x388, -1, {0x240, 0x240}},  // a port with no chip: both attempts fail there
      {"388", 0x388, 0, {0x388}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("fm_port ") + c.fm_port);
    set_sound_config("fm_port", c.fm_port);
    use_card(chip::ChipKind::opl3, c.chip_port);
    port_log.clear();
    port_logging = true;
    EXPECT_EQ(start_sound(), c.result);
    port_logging = false;
    EXPECT_EQ(tested_ports(), c.ports);
    EXPECT_EQ(_fm_port, c.ports.back());
    remove();
  }
}

TEST_F(InstallTest, MidiVolumeReachesTheCardsMixer) {
  struct Case {
    chip::ChipKind chip;
    int dsp;
    int fm_volume;  // after the sound start; the card starts at 10
    int mixer_result;
  } cases[] = {
      {chip::ChipKind::opl3, 0x405, 255, 0},
      {chip::ChipKind::dual, 0x300, 255, 0},
      {chip::ChipKind::opl2, 0x2FF, 10, -1},  // no mixer below DSP version 3.00
      {chip::ChipKind::opl2, -1, 10, -1},     // no DSP at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::chip_kind_name(c.chip)) + " dsp " + std::to_string(c.dsp));
    use_card(c.chip, 0x388, c.dsp);
    platform::machine().card().set_fm_volume(10);
    ASSERT_EQ(start_sound(), 0) << allegro_error;
    EXPECT_EQ(platform::machine().card().fm_volume(), c.fm_volume);
    EXPECT_EQ(midi_driver->set_mixer_volume(128), c.mixer_result);
    EXPECT_EQ(platform::machine().card().fm_volume(), c.mixer_result == 0 ? 128 : 10);
    EXPECT_TRUE(take_writes().size() > 0);
    remove();
  }
}

TEST_F(InstallTest, RemovingTheSoundSystemLeavesTheChipSilent) {
  struct Case {
    chip::ChipKind chip;
    int id, dsp;
  } cases[] = {{chip::ChipKind::opl2, OPL2, -1}, {chip::ChipKind::dual, OPLX, 0x300}, {chip::ChipKind::opl3, OPL3, 0x405}};
  for (const Case& c : cases) {
    SCOPED_TRACE(id_name(c.id));
    use_card(c.chip, 0x388, c.dsp);
    ASSERT_EQ(install(c.id), 0) << allegro_error;
    for (int key = 48; key < 60; key += 4) note_on(0, key);
    midi_driver->key_on(128 + 38, 60, 0, 127, 64);  // a snare drum in rhythm mode
    const std::vector<int16_t> playing = render(2000);
    const auto [lo, hi] = std::minmax_element(playing.begin(), playing.end());
    ASSERT_GT(*hi - *lo, 1000) << "the notes sound";

    remove();
    render(2000);  // the exit reset's own port time, and the last release
    // Nothing moves any more: on each side every frame is the same (a chip
    // whose phases stand still may hold a constant level, which is not heard).
    const std::vector<int16_t> after = render(4000);
    for (size_t i = 2; i < after.size(); i++) ASSERT_EQ(after[i], after[i % 2]) << "frame " << i / 2;
  }
}

}  // namespace
}  // namespace fmtest
