// The program's sound start for a module; see sound_start.h.
#include "app/sound_start.h"

#include <allegro.h>

#include "fm/fm.h"

namespace app {

namespace {
constexpr int kPlayerVoices = 9;  // one MIDI voice per melodic channel
constexpr int kFullVolume = 255;
}  // namespace

bool start_module_sound() {
  reserve_voices(-1, kPlayerVoices);  // the library's digital voices, and the MIDI voices
  fm_register_midi_drivers();
  if (install_sound(DIGI_NONE, FM_ID_OPL2, nullptr) != 0 && install_sound(DIGI_NONE, FM_ID_OPL3, nullptr) != 0) return false;
  set_volume(0, kFullVolume);
  // The library's set_volume no longer hands the MIDI volume to the driver's
  // mixer operation; set_hardware_volume does.
  set_hardware_volume(0, kFullVolume);
  return true;
}

}  // namespace app
