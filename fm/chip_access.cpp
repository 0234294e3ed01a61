// The FM driver's access to the chip: the register write and its pacing, the
// status port, detection of the chip at its port and of its kind, and the
// card's mixer.
//
// I/O ports, counted from the base port `_fm_port` (chip/opl.h): base+0
// register number of the first bank and the status, base+1 its value, base+2
// and base+3 the same for the second bank (an OPL3's second register set, or
// the second OPL2 of a pair). Register numbers are 0x000-0x1FF here; bit 8
// selects the bank. Voices 0-8 are channels 0-8 of the first bank, voices
// 9-17 those of the second.
//
// Every register write is paced only by status-port reads: fm_delay_1 after
// the number, fm_delay_2 after the value. A write holds the machine lock for
// its whole length, so no other writer (the playback callback, the renderer
// stepping the chip) comes between a register number and its value.
#include "fm/fm_driver.h"
// The library's internal headers, after allegro.h.
#include <allegro/internal/aintern.h>

#include "platform/platform.h"

namespace {

using namespace chip;

constexpr unsigned char kStatusFlags = kStatusIrq | kStatusTimer1 | kStatusTimer2;
constexpr unsigned char kStatusIrqTimer1 = kStatusIrq | kStatusTimer1;  // timer 2 clear
constexpr unsigned char kTimersMasked = kTimerMask1 | kTimerMask2;
constexpr unsigned char kTimer1Start = kTimerMask2 | kTimerStart1;  // start timer 1, mask timer 2
constexpr unsigned char kTimer1Slowest = 0xFF;

constexpr const char* kTextNotFound = "OPL synth not found";
constexpr const char* kTextOpl3NotFound = "OPL3 synth not found";
constexpr const char* kTextOplxNotFound = "Second OPL2 synth not found";
constexpr const char* kTextDescFormat = "%s on port %X";

unsigned char read_status(void) { return inportb(static_cast<unsigned short>(_fm_port)); }

// -1 when an OPL chip answers at _fm_port: its timer 1 runs out and raises its flags.
int fm_is_there(void) {
  fm_write(kTest, 0x00);
  fm_write(kTimerControl, kTimersMasked);
  fm_write(kTimerControl, kTimerReset);
  if (read_status() & kStatusFlags) return 0;

  fm_write(kTimer1, kTimer1Slowest);
  fm_write(kTimerControl, kTimer1Start);
  // The wait is machine time: the chip's timer counts on the machine clock.
  machine_rest(100);
  if ((read_status() & kStatusFlags) != kStatusIrqTimer1) return 0;

  fm_write(kTimerControl, kTimersMasked);
  fm_write(kTimerControl, kTimerReset);
  return -1;
}

}  // namespace

const int fm::kSearchPorts[8] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, kDefaultBasePort, 0};

int fm_delay_1 = 6;
int fm_delay_2 = 35;

platform::MachineMutex& fm::machine_lock() { return platform::machine().mutex(); }

void fm_write(int reg, unsigned char data) {
  const platform::Machine::Lock lock(platform::machine());
  int port = _fm_port;
  if (reg & kSecondBank) port += kPortSecondBank;
  outportb(static_cast<unsigned short>(port), static_cast<unsigned char>(reg & 0xFF));
  for (int i = 0; i < fm_delay_1; i++) inportb(static_cast<unsigned short>(port));
  outportb(static_cast<unsigned short>(port + kPortValue), data);
  for (int i = 0; i < fm_delay_2; i++) inportb(static_cast<unsigned short>(port));
}

int fm_detect(int input) {
  if (input) return 0;  // no MIDI input

  // install_sound points the record's name and description at the
  // translation of ascii_name before it detects; the description is ours.
  midi_adlib.desc = adlib_desc;

  // The base port comes from the configuration at the start of every installation.
  _fm_port = get_config_hex("sound", "fm_port", -1);

  bool found = false;
  if (_fm_port < 0) {
    if (midi_card == fm::kIdOpl2) {
      _fm_port = kDefaultBasePort;
      found = fm_is_there();
    }
    for (int i = 0; !found && fm::kSearchPorts[i]; i++) {
      _fm_port = fm::kSearchPorts[i];
      found = fm_is_there();
    }
  }
  if (!found && !fm_is_there()) {
    fm::set_error(kTextNotFound);
    return 0;
  }

  int opl_type;
  if ((read_status() & kStatusOpl2Family) == 0) {
    opl_type = fm::kIdOpl3;
    _sb_read_dsp_version();  // leaves the DSP version known to the mixer
  } else {
    opl_type = _sb_read_dsp_version() > 0x2FF ? fm::kIdOplx : fm::kIdOpl2;
  }

  if (midi_card == fm::kIdOpl3 && opl_type != fm::kIdOpl3) {
    fm::set_error(kTextOpl3NotFound);
    return 0;
  }
  if (midi_card == fm::kIdOplx && opl_type != fm::kIdOplx) {
    fm::set_error(kTextOplxNotFound);
    return 0;
  }
  if (midi_card != fm::kIdOpl2) midi_card = opl_type;

  const char* chip = midi_card == fm::kIdOpl2   ? "OPL2 synth"
                     : midi_card == fm::kIdOplx ? "Dual OPL2 synths"
                                                : "OPL3 synth";
  uszprintf(adlib_desc, sizeof(adlib_desc), fm::format_text(kTextDescFormat, "sX"), get_config_text(chip), _fm_port);

  const int voices = midi_card == fm::kIdOpl2 ? fm::kVoicesPerBank : fm::kVoices;
  midi_adlib.voices = voices;
  midi_adlib.max_voices = voices;
  midi_adlib.def_voices = voices;
  midi_adlib.id = midi_card;
  return -1;
}

int fm_mixer_volume(int volume) { return _sb_set_mixer(-1, volume); }

// The FM volume the card's mixer holds, or -1 when it has no mixer.
int fm::get_mixer_volume(void) {
  std::lock_guard<platform::MachineMutex> lock(fm::machine_lock());
  platform::Card& card = platform::machine().card();
  return card.has_mixer() ? card.fm_volume() : -1;
}
