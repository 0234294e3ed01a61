// The FM driver's record midi_adlib: its start and end, the translated texts
// it shows, and its registration with the sound system (through the game
// library's internal headers: the platform's MIDI driver list).
#include "fm/fm_driver.h"
// The library's internal headers, after allegro.h.
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <cstring>
#include <vector>

#include "platform/stop_signals.h"

namespace {

constexpr const char* kTextIbkError = "Error reading .IBK file '%s'";

int fm_init(int input, int voices);
void fm_exit(int input);

// A song's note that comes once the session is asked to end (a stop signal,
// a way out of the display) is not started. The library plays all the notes of one instant inside one
// timer callback, with the machine locked, and the session can only end
// after it: millions of notes at one instant took seconds. (Notes that
// sound already are still released.)
void key_on_unless_stopping(int inst, int note, int bend, int vol, int pan) {
  if (platform::stopping()) return;
  fm_key_on(inst, note, bend, vol, pan);
}

}  // namespace

char adlib_desc[80] = "not initialised";

MIDI_DRIVER midi_adlib = {
    -1,          // id: set by detection
    "Adlib",     // name
    adlib_desc,  // desc
    "Adlib",     // ascii_name
    0,
    0,
    0,
    0,  // voices, basevoice, max_voices, def_voices
    -1,
    -1,  // xmin, xmax: the reserved voice range
    fm_detect,
    fm_init,
    fm_exit,
    fm_mixer_volume,
    fm::get_mixer_volume,
    nullptr,  // raw_midi: no raw MIDI bytes
    fm_load_patches,
    _dummy_adjust_patches,
    key_on_unless_stopping,
    fm_key_off,
    fm_set_volume,
    fm_set_pitch,
    _dummy_noop2,  // set_pan
    _dummy_noop2,  // set_vibrato
};

// ---- texts ---------------------------------------------------------------------------------------

namespace {

// True when the conversions of `format` are exactly those of `expected`
// ("s", "sX"), in that order, each without flags or width; "%%" is allowed.
// A translated format that asks for anything else is not used.
bool format_matches(const char* format, const char* expected) {
  const char* p = format;
  int c;
  while ((c = ugetxc(&p)) != 0) {
    if (c != '%') continue;
    c = ugetxc(&p);
    if (c == '%') continue;
    if (c == 0 || c != *expected) return false;
    ++expected;
  }
  return *expected == 0;
}

}  // namespace

const char* fm::format_text(const char* format, const char* conversions) {
  const char* text = get_config_text(format);
  return format_matches(text, conversions) ? text : format;
}

void fm::set_error(const char* message) { ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text(message)); }

// ---- start and end -------------------------------------------------------------------------------

namespace {

int fm_init(int input, int voices) {
  (void)input;
  (void)voices;
  fm_reset(TRUE);

  static const char* const keys[2] = {"ibk_file", "ibk_drum_file"};
  for (int drums = 0; drums < 2; drums++) {
    const char* path = get_config_string("sound", keys[drums], nullptr);
    if (path && *path) {
      std::vector<char> name(path, path + std::strlen(path) + 1);
      if (load_ibk(name.data(), drums) != 0) {
        uszprintf(allegro_error, ALLEGRO_ERROR_SIZE, fm::format_text(kTextIbkError, "s"), path);
        return -1;
      }
    }
  }

  // Nothing is locked in memory. On DOS a page fault inside the timer
  // interrupt was fatal; here the driver runs on the sound thread, where a
  // fault costs at worst one late buffer, and its code and tables stay
  // resident because that thread uses them hundreds of times a second.
  // Locking them alone would not keep the rest of the sound path (the chip,
  // the player, the sound buffers) resident, and locking the whole process
  // needs more locked memory than an ordinary user is allowed.
  return 0;
}

void fm_exit(int input) {
  (void)input;
  fm_reset(FALSE);
  // The pacing a driver that has not found its chip yet uses, so that the
  // next start's detection is paced as the program's first one is.
  fm_delay_1 = 6;
  fm_delay_2 = 35;
}

}  // namespace

// ---- registration with the sound system ----------------------------------------------------------

namespace {

_DRIVER_INFO* unix_midi_drivers(void) { return _unix_midi_driver_list; }

bool is_listed(int id) {
  for (_DRIVER_INFO* d = _unix_midi_driver_list; d && d->id; d++) {
    if (d->id == id && d->driver == &midi_adlib) return true;
  }
  return false;
}

}  // namespace

void fm::register_midi_drivers(void) {
  if (!_unix_midi_driver_list) _unix_driver_lists_init();
  static const int ids[] = {fm::kIdOpl, fm::kIdOpl2, fm::kIdOplx, fm::kIdOpl3};
  for (int id : ids) {
    if (!is_listed(id)) _unix_register_midi_driver(id, &midi_adlib, id == fm::kIdOpl, 0);
  }
  // The system driver started without a display offers an empty MIDI driver
  // list; install_sound searches the list the system driver gives, so make it
  // the platform's list, which now holds the FM driver.
  if (system_driver && (!system_driver->midi_drivers || system_driver->midi_drivers() != _unix_midi_driver_list))
    system_driver->midi_drivers = unix_midi_drivers;
}
