// The sound starts of the sessions; see sound_start.h.
#include "playback/sound_start.h"

#include <allegro.h>

#include "fm/fm.h"

namespace playback {

namespace {
constexpr int kPlayerVoices = 9;  // one MIDI voice per melodic channel
constexpr int kFullVolume = 255;
constexpr int kAutoOpl = fm::kIdOpl;  // the automatic FM id: whichever OPL card answers
}  // namespace

bool start_module_sound() {
  reserve_voices(-1, kPlayerVoices);  // the library's digital voices, and the MIDI voices
  fm::register_midi_drivers();
  if (install_sound(DIGI_NONE, fm::kIdOpl2, nullptr) != 0 && install_sound(DIGI_NONE, fm::kIdOpl3, nullptr) != 0)
    return false;
  set_volume(0, kFullVolume);
  // The library's set_volume no longer hands the MIDI volume to the driver's
  // mixer operation; set_hardware_volume does.
  set_hardware_volume(0, kFullVolume);
  return true;
}

bool start_midi_sound() {
  fm::register_midi_drivers();
  reserve_voices(0, -1);  // as many MIDI voices as the driver offers
  if (install_sound(DIGI_NONE, kAutoOpl, nullptr) != 0) return false;
  // Full MIDI volume, as for modules; set_hardware_volume is what reaches the
  // card's mixer.
  set_volume(0, kFullVolume);
  set_hardware_volume(0, kFullVolume);
  return true;
}

}  // namespace playback
