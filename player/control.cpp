// Player control: preparing the chip and the voices, and starting, pausing
// and continuing playback on the machine's timer.
//
// Each operation holds the machine lock, so the timer callback (which the
// machine runs with that lock held) never sees one half done and never
// writes to the chip in the middle of one of its register writes.
#include <allegro.h>

#include <mutex>

#include "fm/fm.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"
#include "chip/opl.h"

DORIVUFlags dorivu_flags;
DORIVU* DORIVU_Music = nullptr;

namespace {

constexpr int kIdMpu = AL_ID('M', 'P', 'U', ' ');
constexpr int kIdDigi = AL_ID('D', 'I', 'G', 'I');
constexpr int kVoicesNeeded = 9;
constexpr int kPanCentre = 32;

// What DORIVU_Music points at after dorivu_init until a module is played:
// never played, with an empty order list so that nothing could be read from it.
DORIVU placeholder = [] {
  DORIVU d{};
  for (auto& n : d.inst_of) n = module::kNoInst;
  return d;
}();

std::unique_lock<platform::MachineMutex> machine_lock() {
  return std::unique_lock<platform::MachineMutex>(platform::machine().mutex());
}

}  // namespace

int dorivu_init(void) {
  auto lock = machine_lock();
  dorivu_flags.DORIVU_Loop = 1;
  dorivu_flags.use_effects = 1;
  dorivu_flags.use_volume = 1;
  if (!DORIVU_Music) {
    DORIVU_Music = &placeholder;
    dorivu_flags.DORIVU_Handler_installed = 0;
  }

  const MIDI_DRIVER* drv = midi_driver;
  if (!drv || drv->id == 0 || drv->id == kIdMpu || drv->id == kIdDigi || drv->max_voices < kVoicesNeeded) return -1;

  for (int v = 0; v < kVoicesNeeded; ++v) drv->key_off(v);
  if (drv->id == fm::kIdOpl3 && drv->set_pan) {
    for (int v = 0; v < kVoicesNeeded; ++v) drv->set_pan(v, kPanCentre);
  }
  fm_write(chip::kTest, chip::kWaveSelectEnable);
  fm_write(chip::kRhythm, 0x00);  // rhythm mode off, shallow tremolo and vibrato
  return 0;
}

int dorivu_play(DORIVU* music, int loop) {
  auto lock = machine_lock();
  if (static_cast<unsigned>(loop) <= 1) dorivu_flags.DORIVU_Loop = static_cast<uint8_t>(loop);
  if (dorivu_flags.DORIVU_Handler_installed == 1) {
    machine_remove_int(dorivu_music_handler);
    dorivu_flags.DORIVU_Handler_installed = 0;
  }
  dorivu_flags.music_is_playing = 0;
  if (!music) return -1;

  DORIVU_Music = music;
  dorivu_flags.speed_counter = 0;

  // The callback runs in ordinary memory here; the locks are kept for
  // platforms that page.
  LOCK_VARIABLE(dorivu_flags);
  LOCK_VARIABLE(DORIVU_Music);
  LOCK_VARIABLE(adl_channels);
  LOCK_VARIABLE(rad_effects);
  LOCK_FUNCTION(dorivu_music_handler);

  machine_install_int_ex(dorivu_music_handler, music->slow_timer ? player::kPeriodSlow : player::kPeriodNormal);
  dorivu_flags.DORIVU_Handler_installed = 1;
  dorivu_flags.music_is_playing = 1;
  return 0;
}

int dorivu_stop(void) {
  auto lock = machine_lock();
  if (dorivu_flags.music_is_playing != 1) return -1;
  dorivu_flags.music_is_playing = 0;
  for (int v = 0; v < kVoicesNeeded; ++v) midi_driver->key_off(v);
  return 0;
}

int dorivu_resume(void) {
  auto lock = machine_lock();
  if (!DORIVU_Music || dorivu_flags.music_is_playing != 0) return -1;
  dorivu_flags.music_is_playing = 1;
  return 0;
}
