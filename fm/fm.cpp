// The OPL FM driver: chip access and detection, voice control, percussion
// mode, instrument banks and the MIDI driver record `midi_adlib`.
//
// ---- The chip as this driver uses it ------------------------------------------------------------
//
// I/O ports, counted from the base port `_fm_port`:
//   base+0  write register number (first bank)   read status
//   base+1  write register value (first bank)
//   base+2  write register number (second bank: OPL3 register set 1, or the second OPL2)
//   base+3  write register value (second bank)
// Register numbers are 0x000-0x1FF here; bit 8 selects the bank.
//
// Status (read at base):
//   bit 7 IRQ   bit 6 timer 1 expired   bit 5 timer 2 expired
//   bits 1-2    both 0 on an OPL3, set on an OPL2
//
// Registers (per bank unless noted):
//   0x01        test; bit 5 enables the waveform select registers (OPL2)
//   0x02        timer 1 count (80 us steps)       0x03  timer 2 count
//   0x04        timer control: bit 7 reset the IRQ flags, bit 6 mask timer 1,
//               bit 5 mask timer 2, bit 0 start timer 1, bit 1 start timer 2
//               (bank 1 of an OPL3: 0x104 four-operator connection select)
//   0x105       OPL3 only: bit 0 OPL3 mode ("new")
//   0x20+op     tremolo 0x80, vibrato 0x40, sustain 0x20, KSR 0x10, multiplier 0-3
//   0x40+op     key-scale level bits 6-7, total level bits 0-5 (63 = silent)
//   0x60+op     attack rate bits 4-7, decay rate bits 0-3
//   0x80+op     sustain level bits 4-7, release rate bits 0-3
//   0xA0+ch     F-number bits 0-7
//   0xB0+ch     key on 0x20, block bits 2-4, F-number bits 8-9 in bits 0-1
//   0xBD        deep tremolo 0x80, deep vibrato 0x40, rhythm mode 0x20, and the
//               drum keys: bass drum 0x10, snare 0x08, tom-tom 0x04,
//               top cymbal 0x02, hi-hat 0x01
//   0xC0+ch     OPL3 outputs: left 0x10, right 0x20; feedback bits 1-3;
//               connection bit 0 (1 = both operators sound)
//   0xE0+op     waveform select
//
// Voices 0-8 are channels 0-8 of the first bank, voices 9-17 those of the
// second bank. A voice's operator 1 (modulator) is at base + fm_offset[v],
// its operator 2 (carrier) three above.
//
// Every register write is paced only by status-port reads: fm_delay_1 after
// the number, fm_delay_2 after the value. A write holds the machine lock for
// its whole length, so no other writer (the playback callback, the renderer
// stepping the chip) comes between a register number and its value.
#include "fm/fm.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "fm/fm_internal.h"
#include "platform/platform.h"

// ---- names ---------------------------------------------------------------------------------------

namespace {

constexpr int ID_OPL = AL_ID('O', 'P', 'L', ' ');   // any OPL chip (automatic choice)
constexpr int ID_OPL2 = AL_ID('O', 'P', 'L', '2');  // one OPL2, 9 voices
constexpr int ID_OPLX = AL_ID('O', 'P', 'L', 'X');  // two OPL2 chips, 18 voices
constexpr int ID_OPL3 = AL_ID('O', 'P', 'L', '3');  // one OPL3, 18 voices

// Port offsets from the base port.
constexpr int PORT_SECOND_BANK = 2;  // number port of the second bank; value port is one above
constexpr int PORT_VALUE = 1;

// Status bits.
constexpr unsigned char STATUS_FLAGS = 0xE0;           // IRQ, timer 1, timer 2
constexpr unsigned char STATUS_IRQ_TIMER1 = 0xC0;      // IRQ and timer 1, timer 2 clear
constexpr unsigned char STATUS_OPL2_FAMILY = 0x06;     // both clear on an OPL3

// Registers.
constexpr int REG_TEST = 0x01;
constexpr int REG_TIMER1 = 0x02;
constexpr int REG_TIMER_CONTROL = 0x04;
constexpr int REG_OPL3_MODE = 0x105;
constexpr int REG_CHARACTERISTIC = 0x20;
constexpr int REG_LEVEL = 0x40;
constexpr int REG_ATTACK_DECAY = 0x60;
constexpr int REG_SUSTAIN_RELEASE = 0x80;
constexpr int REG_FNUM_LOW = 0xA0;
constexpr int REG_KEY_BLOCK = 0xB0;
constexpr int REG_RHYTHM = 0xBD;
constexpr int REG_FEEDBACK = 0xC0;
constexpr int REG_WAVE = 0xE0;
constexpr int REG_LAST = 0xF5;         // highest register the reset clears
constexpr int SECOND_BANK = 0x100;
constexpr int CARRIER = 3;             // operator 2 is three above operator 1

// Register values.
constexpr unsigned char TEST_WAVE_SELECT = 0x20;
constexpr unsigned char TIMERS_MASKED = 0x60;
constexpr unsigned char TIMERS_RESET_IRQ = 0x80;
constexpr unsigned char TIMER1_START = 0x21;          // start timer 1, mask timer 2
constexpr unsigned char TIMER1_SLOWEST = 0xFF;
constexpr unsigned char OPL3_MODE_ON = 0x01;
constexpr unsigned char LEVEL_SILENT = 63;
constexpr unsigned char LEVEL_MASK = 0x3F;
constexpr unsigned char KEYSCALE_MASK = 0xC0;
constexpr unsigned char KEY_ON = 0x20;
constexpr unsigned char KEY_BLOCK_FNUM = 0x1F;        // block and F-number high bits of 0xB0
constexpr unsigned char RHYTHM_DEEP = 0xC0;           // deep tremolo and deep vibrato
constexpr unsigned char RHYTHM_ON = 0x20;
constexpr unsigned char CONNECTION_ADDITIVE = 0x01;
constexpr unsigned char OPL3_OUT_LEFT = 0x10;
constexpr unsigned char OPL3_OUT_RIGHT = 0x20;
constexpr unsigned char OPL3_OUT_BOTH = 0x30;

// Drum rhythm bits.
constexpr unsigned char DRUM_BASS = 0x10;
constexpr unsigned char DRUM_SNARE = 0x08;
constexpr unsigned char DRUM_TOM = 0x04;
constexpr unsigned char DRUM_CYMBAL = 0x02;
constexpr unsigned char DRUM_HIHAT = 0x01;

constexpr int FM_VOICES = 18;
constexpr int VOICES_PER_BANK = 9;      // one OPL2, or one register set of an OPL3
constexpr int RHYTHM_FIRST_VOICE = 6;   // channels 6-8 carry the five drums in rhythm mode
constexpr int RHYTHM_LAST_VOICE = 8;
constexpr int OPLX_LEFT_LAST_VOICE = 5; // two OPL2s: the first chip's melodic voices 0-5
constexpr int PAN_RIGHT = 64;           // MIDI pans from here up go to the second chip
constexpr int PAN_CENTRE_FIRST = 48;    // OPL3 outputs: left below, both from here,
constexpr int PAN_RIGHT_FIRST = 80;     // right from here
constexpr int MIDI_VOLUME_MAX = 127;
constexpr int PLAYER_VOLUME_MAX = 64;   // the module player's volumes are 0-64
constexpr int DEFAULT_PORT = 0x388;     // the AdLib port, tried first for 'OPL2'
constexpr int FM_DRUM_SLOTS = 5;
constexpr int LOWEST_KEY = 24;     // key 24 starts block 1
constexpr int HIGHEST_KEY = 107;   // the top of block 7
constexpr int BEND_STEPS = 4096;

constexpr const char *TEXT_NOT_FOUND = "OPL synth not found";
constexpr const char *TEXT_OPL3_NOT_FOUND = "OPL3 synth not found";
constexpr const char *TEXT_OPLX_NOT_FOUND = "Second OPL2 synth not found";
constexpr const char *TEXT_DESC_FORMAT = "%s on port %X";
constexpr const char *TEXT_IBK_ERROR = "Error reading .IBK file '%s'";

// IBK bank files.
constexpr unsigned char IBK_SIGNATURE[4] = {0x49, 0x42, 0x4B, 0x1A};  // "IBK" 0x1A
constexpr int IBK_HEADER = 4;
constexpr int IBK_RECORD = 16;
constexpr int IBK_RECORDS = 128;

}  // namespace

// ---- state ---------------------------------------------------------------------------------------

static int fm_delay_1 = 6;   // status reads after the register number
static int fm_delay_2 = 35;  // status reads after the register value

static char adlib_desc[80] = "not initialised";

static const int fm_offset[FM_VOICES] = {
    0x000, 0x001, 0x002, 0x008, 0x009, 0x00A, 0x010, 0x011, 0x012,
    0x100, 0x101, 0x102, 0x108, 0x109, 0x10A, 0x110, 0x111, 0x112,
};

// F-numbers of the semitones C to B within one block, then the C above.
static const int fm_freq[13] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};

// Volume 0-127 to loudness 0-127: the integer square root of 128 * i.
static const int fm_vol_table[128] = {
    0,   11,  16,  19,  22,  25,  27,  29,  32,  33,  35,  37,  39,  40,  42,  43,
    45,  46,  48,  49,  50,  51,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,
    64,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  75,  76,  77,
    78,  79,  80,  80,  81,  82,  83,  83,  84,  85,  86,  86,  87,  88,  89,  89,
    90,  91,  91,  92,  93,  93,  94,  95,  96,  96,  97,  97,  98,  99,  99,  100,
    101, 101, 102, 103, 103, 104, 104, 105, 106, 106, 107, 107, 108, 109, 109, 110,
    110, 111, 112, 112, 113, 113, 114, 114, 115, 115, 116, 117, 117, 118, 118, 119,
    119, 120, 120, 121, 121, 122, 122, 123, 123, 124, 124, 125, 125, 126, 126, 127,
};

// Per-voice shadow of what the chip holds.
static unsigned char fm_key[FM_VOICES];       // block/F-number high bits last sent to 0xB0+c
static unsigned char fm_keyscale[FM_VOICES];  // key-scale bits of the carrier level
static unsigned char fm_feedback[FM_VOICES];  // the patch's feedback/connection byte
static int fm_level[FM_VOICES];               // carrier loudness, 63 - total level
static int fm_patch[FM_VOICES];               // melodic patch loaded, -1 for none

// Voices whose instrument the module player loaded itself: the level bytes of
// that instrument, which set_volume scales (volume 0-64) instead of the MIDI
// volume curve.
static bool fm_player_voice[FM_VOICES];
static unsigned char fm_player_mod_level[FM_VOICES];
static unsigned char fm_player_car_level[FM_VOICES];

// Rhythm mode: drum slot d -> channel and which of its operators the drum uses.
static const int fm_drum_channel[FM_DRUM_SLOTS] = {6, 7, 8, 8, 7};
static const int fm_drum_op1[FM_DRUM_SLOTS] = {TRUE, FALSE, TRUE, FALSE, TRUE};
static const int fm_drum_op2[FM_DRUM_SLOTS] = {TRUE, TRUE, FALSE, TRUE, FALSE};

static int fm_drum_mode = FALSE;
static unsigned char fm_drum_mask = RHYTHM_DEEP;  // what 0xBD holds
static const FM_INSTRUMENT *fm_drum_cached_inst1[FM_DRUM_SLOTS];
static const FM_INSTRUMENT *fm_drum_cached_inst2[FM_DRUM_SLOTS];
static int fm_drum_cached_vol1[FM_DRUM_SLOTS];
static int fm_drum_cached_vol2[FM_DRUM_SLOTS];
static long fm_drum_cached_time[FM_DRUM_SLOTS];

// The banks in use: the built-in General MIDI bank until an IBK file replaces entries.
static FM_INSTRUMENT fm_instrument[FM_MELODIC_PATCHES];
static FM_INSTRUMENT fm_drum[FM_DRUM_PATCHES];

void fm_restore_builtin_banks(void) {
  std::memcpy(fm_instrument, fm_gm_instrument, sizeof(fm_instrument));
  std::memcpy(fm_drum, fm_gm_drum, sizeof(fm_drum));
}

namespace {
struct BankLoader {
  BankLoader() { fm_restore_builtin_banks(); }
} bank_loader;
}  // namespace

static int fm_detect(int input);
static int fm_init(int input, int voices);
static void fm_exit(int input);
static int fm_mixer_volume(int volume);
static int fm_get_mixer_volume(void);
static int fm_load_patches(AL_CONST char *patches, AL_CONST char *drums);
static void fm_key_on(int inst, int note, int bend, int vol, int pan);
static void fm_key_off(int voice);
static void fm_set_volume(int voice, int vol);
static void fm_set_pitch(int voice, int note, int bend);

MIDI_DRIVER midi_adlib = {
    -1,                     // id: set by detection
    "Adlib",                // name
    adlib_desc,             // desc
    "Adlib",                // ascii_name
    0, 0, 0, 0,             // voices, basevoice, max_voices, def_voices
    -1, -1,                 // xmin, xmax: the reserved voice range
    fm_detect,
    fm_init,
    fm_exit,
    fm_mixer_volume,
    fm_get_mixer_volume,
    nullptr,                // raw_midi: no raw MIDI bytes
    fm_load_patches,
    _dummy_adjust_patches,
    fm_key_on,
    fm_key_off,
    fm_set_volume,
    fm_set_pitch,
    _dummy_noop2,           // set_pan
    _dummy_noop2,           // set_vibrato
};

static std::recursive_mutex &fm_machine_lock() { return platform::machine().mutex(); }

static inline bool fm_voice_ok(int voice) { return voice >= 0 && voice < FM_VOICES; }

static inline int fm_channel(int voice) {
  return voice < VOICES_PER_BANK ? voice : SECOND_BANK + (voice - VOICES_PER_BANK);
}

template <typename T>
static inline T fm_clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ---- texts ---------------------------------------------------------------------------------------

// True when the conversions of `format` are exactly those of `expected`
// ("s", "sX"), in that order, each without flags or width; "%%" is allowed.
// A translated format that asks for anything else is not used.
static bool fm_format_matches(const char *format, const char *expected) {
  const char *p = format;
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

// The translation of a format, or the format itself when the translation
// would ask for other arguments than it is given.
static const char *fm_format_text(const char *format, const char *conversions) {
  const char *text = get_config_text(format);
  return fm_format_matches(text, conversions) ? text : format;
}

static void fm_set_error(const char *message) {
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text(message));
}

// ---- chip access and detection -------------------------------------------------------------------

void fm_write(int reg, unsigned char data) {
  std::lock_guard<std::recursive_mutex> lock(fm_machine_lock());
  int port = _fm_port;
  if (reg & SECOND_BANK) port += PORT_SECOND_BANK;
  outportb(static_cast<unsigned short>(port), static_cast<unsigned char>(reg & 0xFF));
  for (int i = 0; i < fm_delay_1; i++) inportb(static_cast<unsigned short>(port));
  outportb(static_cast<unsigned short>(port + PORT_VALUE), data);
  for (int i = 0; i < fm_delay_2; i++) inportb(static_cast<unsigned short>(port));
}

static unsigned char fm_status(void) { return inportb(static_cast<unsigned short>(_fm_port)); }

// -1 when an OPL chip answers at _fm_port: its timer 1 runs out and raises its flags.
static int fm_is_there(void) {
  fm_write(REG_TEST, 0x00);
  fm_write(REG_TIMER_CONTROL, TIMERS_MASKED);
  fm_write(REG_TIMER_CONTROL, TIMERS_RESET_IRQ);
  if (fm_status() & STATUS_FLAGS) return 0;

  fm_write(REG_TIMER1, TIMER1_SLOWEST);
  fm_write(REG_TIMER_CONTROL, TIMER1_START);
  // The wait is machine time: the chip's timer counts on the machine clock.
  machine_rest(100);
  if ((fm_status() & STATUS_FLAGS) != STATUS_IRQ_TIMER1) return 0;

  fm_write(REG_TIMER_CONTROL, TIMERS_MASKED);
  fm_write(REG_TIMER_CONTROL, TIMERS_RESET_IRQ);
  return -1;
}

static int fm_detect(int input) {
  static const int ports[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, DEFAULT_PORT, 0};

  if (input) return 0;  // no MIDI input

  // install_sound points the record's name and description at the
  // translation of ascii_name before it detects; the description is ours.
  midi_adlib.desc = adlib_desc;

  // The base port comes from the configuration at the start of every installation.
  _fm_port = get_config_hex("sound", "fm_port", -1);

  bool found = false;
  if (_fm_port < 0) {
    if (midi_card == ID_OPL2) {
      _fm_port = DEFAULT_PORT;
      found = fm_is_there();
    }
    for (int i = 0; !found && ports[i]; i++) {
      _fm_port = ports[i];
      found = fm_is_there();
    }
  }
  if (!found && !fm_is_there()) {
    fm_set_error(TEXT_NOT_FOUND);
    return 0;
  }

  int opl_type;
  if ((fm_status() & STATUS_OPL2_FAMILY) == 0) {
    opl_type = ID_OPL3;
    _sb_read_dsp_version();  // leaves the DSP version known to the mixer
  } else {
    opl_type = _sb_read_dsp_version() > 0x2FF ? ID_OPLX : ID_OPL2;
  }

  if (midi_card == ID_OPL3 && opl_type != ID_OPL3) {
    fm_set_error(TEXT_OPL3_NOT_FOUND);
    return 0;
  }
  if (midi_card == ID_OPLX && opl_type != ID_OPLX) {
    fm_set_error(TEXT_OPLX_NOT_FOUND);
    return 0;
  }
  if (midi_card != ID_OPL2) midi_card = opl_type;

  const char *chip = midi_card == ID_OPL2 ? "OPL2 synth" : midi_card == ID_OPLX ? "Dual OPL2 synths" : "OPL3 synth";
  uszprintf(adlib_desc, sizeof(adlib_desc), fm_format_text(TEXT_DESC_FORMAT, "sX"), get_config_text(chip), _fm_port);

  const int voices = midi_card == ID_OPL2 ? VOICES_PER_BANK : FM_VOICES;
  midi_adlib.voices = voices;
  midi_adlib.max_voices = voices;
  midi_adlib.def_voices = voices;
  midi_adlib.id = midi_card;
  return -1;
}

static int fm_mixer_volume(int volume) { return _sb_set_mixer(-1, volume); }

// The FM volume the card's mixer holds, or -1 when it has no mixer.
static int fm_get_mixer_volume(void) {
  std::lock_guard<std::recursive_mutex> lock(fm_machine_lock());
  platform::Card &card = platform::machine().card();
  return card.has_mixer() ? card.fm_volume() : -1;
}

// ---- voice control -------------------------------------------------------------------------------

static void fm_clear_drum_caches(void) {
  for (int d = 0; d < FM_DRUM_SLOTS; d++) {
    fm_drum_cached_inst1[d] = nullptr;
    fm_drum_cached_inst2[d] = nullptr;
    fm_drum_cached_vol1[d] = -1;
    fm_drum_cached_vol2[d] = -1;
    fm_drum_cached_time[d] = 0;
  }
}

static void fm_clear_voice(int voice) {
  fm_key[voice] = 0;
  fm_keyscale[voice] = 0;
  fm_feedback[voice] = 0;
  fm_level[voice] = 0;
  fm_patch[voice] = -1;
  fm_player_voice[voice] = false;
}

static void fm_reset(int enable) {
  std::lock_guard<std::recursive_mutex> lock(fm_machine_lock());

  for (int reg = REG_LAST; reg > 0; reg--) fm_write(reg, 0);

  if (midi_card == ID_OPL3) {
    fm_delay_1 = 1;
    fm_delay_2 = 2;
    fm_write(REG_OPL3_MODE, OPL3_MODE_ON);
    for (int reg = SECOND_BANK | REG_LAST; reg > REG_OPL3_MODE; reg--) fm_write(reg, 0);
    for (int reg = REG_OPL3_MODE - 1; reg > SECOND_BANK; reg--) fm_write(reg, 0);
    if (!enable) fm_write(REG_OPL3_MODE, 0);
  } else {
    fm_delay_1 = 6;
    fm_delay_2 = 35;
    if (midi_card == ID_OPLX) {
      for (int reg = SECOND_BANK | REG_LAST; reg > SECOND_BANK; reg--) fm_write(reg, 0);
      fm_write(SECOND_BANK | REG_TEST, TEST_WAVE_SELECT);
      fm_write(SECOND_BANK | REG_RHYTHM, RHYTHM_DEEP);
    }
  }

  for (int v = 0; v < fm_clamp(midi_adlib.voices, 0, FM_VOICES); v++) {
    fm_clear_voice(v);
    fm_write(REG_LEVEL + fm_offset[v], LEVEL_SILENT);
    fm_write(REG_LEVEL + CARRIER + fm_offset[v], LEVEL_SILENT);
  }
  for (int v = 0; v < FM_VOICES; v++) fm_player_voice[v] = false;

  fm_clear_drum_caches();

  fm_write(REG_TEST, TEST_WAVE_SELECT);

  fm_drum_mode = FALSE;
  fm_drum_mask = RHYTHM_DEEP;
  fm_write(REG_RHYTHM, RHYTHM_DEEP);

  midi_adlib.xmin = -1;
  midi_adlib.xmax = -1;
}

static void fm_apply_patch(int voice, const FM_INSTRUMENT *inst) {
  const int o = fm_offset[voice];
  fm_keyscale[voice] = inst->level2 & KEYSCALE_MASK;
  fm_level[voice] = LEVEL_SILENT - (inst->level2 & LEVEL_MASK);
  fm_feedback[voice] = inst->feedback;
  fm_player_voice[voice] = false;

  fm_write(REG_CHARACTERISTIC + o, inst->characteristic1);
  fm_write(REG_CHARACTERISTIC + CARRIER + o, inst->characteristic2);
  fm_write(REG_ATTACK_DECAY + o, inst->attackdecay1);
  fm_write(REG_ATTACK_DECAY + CARRIER + o, inst->attackdecay2);
  fm_write(REG_SUSTAIN_RELEASE + o, inst->sustainrelease1);
  fm_write(REG_SUSTAIN_RELEASE + CARRIER + o, inst->sustainrelease2);
  fm_write(REG_WAVE + o, inst->wave1);
  fm_write(REG_WAVE + CARRIER + o, inst->wave2);

  if (!(inst->feedback & CONNECTION_ADDITIVE)) fm_write(REG_LEVEL + o, inst->level1);
  if (midi_card != ID_OPL3) fm_write(REG_FEEDBACK + fm_channel(voice), inst->feedback);
}

static void fm_key_off(int voice) {
  if (!fm_voice_ok(voice)) return;
  fm_write(REG_KEY_BLOCK + fm_channel(voice), fm_key[voice] & ~KEY_ON & 0xFF);
}

// A player voice: its instrument's own levels scaled by vol 0-64, carrier first.
static void fm_set_player_volume(int voice, int vol) {
  const int o = fm_offset[voice];
  vol = fm_clamp(vol, 0, PLAYER_VOLUME_MAX);
  auto scaled = [vol](unsigned char level) {
    const int tl = level & LEVEL_MASK;
    return static_cast<unsigned char>((level & KEYSCALE_MASK) | (LEVEL_SILENT - (LEVEL_SILENT - tl) * vol / PLAYER_VOLUME_MAX));
  };
  fm_write(REG_LEVEL + CARRIER + o, scaled(fm_player_car_level[voice]));
  if (fm_feedback[voice] & CONNECTION_ADDITIVE) fm_write(REG_LEVEL + o, scaled(fm_player_mod_level[voice]));
}

static void fm_set_volume(int voice, int vol) {
  if (!fm_voice_ok(voice)) return;
  if (fm_player_voice[voice]) {
    fm_set_player_volume(voice, vol);
    return;
  }
  const int o = fm_offset[voice];
  const int v = fm_level[voice] * fm_vol_table[fm_clamp(vol, 0, MIDI_VOLUME_MAX)] / 128;
  const unsigned char level = static_cast<unsigned char>((LEVEL_SILENT - v) | fm_keyscale[voice]);
  fm_write(REG_LEVEL + CARRIER + o, level);
  if (fm_feedback[voice] & CONNECTION_ADDITIVE) fm_write(REG_LEVEL + o, level);
}

// Keys below 24 and from 108 up are moved by whole octaves into 24-107, so the
// F-number table is read within its bounds and the block fits its three bits.
static int fm_fold_key(int note) {
  while (note < LOWEST_KEY) note += 12;
  while (note > HIGHEST_KEY) note -= 12;
  return note;
}

static void fm_set_pitch(int voice, int note, int bend) {
  if (!fm_voice_ok(voice)) return;
  int oct = 1;
  int n = fm_fold_key(note) - LOWEST_KEY;
  while (n >= 12) {
    n -= 12;
    oct++;
  }
  int freq = fm_freq[n];
  if (bend) freq += (fm_freq[n + 1] - fm_freq[n]) * bend / BEND_STEPS;
  fm_key[voice] = static_cast<unsigned char>((oct << 2) | (freq >> 8));
  const int c = fm_channel(voice);
  fm_write(REG_FNUM_LOW + c, freq & 0xFF);
  fm_write(REG_KEY_BLOCK + c, fm_key[voice] | KEY_ON);
}

static void fm_hit_drum(int inst, int vol);

static void fm_key_on(int inst, int note, int bend, int vol, int pan) {
  vol = fm_clamp(vol, 0, MIDI_VOLUME_MAX);
  if (inst >= FM_MELODIC_PATCHES) {
    // Percussion key inst - 128; keys outside 35-81 play the nearest end of the bank.
    fm_hit_drum(fm_clamp(inst - FM_MELODIC_PATCHES - FM_FIRST_DRUM_KEY, 0, FM_DRUM_PATCHES - 1), vol);
    return;
  }
  if (inst < 0) return;

  int voice;
  if (midi_card == ID_OPLX) {
    voice = pan < PAN_RIGHT ? _midi_allocate_voice(0, OPLX_LEFT_LAST_VOICE)
                            : _midi_allocate_voice(VOICES_PER_BANK, midi_driver->voices - 1);
  } else {
    voice = _midi_allocate_voice(-1, -1);
  }
  if (!fm_voice_ok(voice)) return;

  const int o = fm_offset[voice];
  fm_write(REG_LEVEL + CARRIER + o, LEVEL_SILENT);
  if (fm_feedback[voice] & CONNECTION_ADDITIVE) fm_write(REG_LEVEL + o, LEVEL_SILENT);

  if (fm_patch[voice] != inst) {
    fm_apply_patch(voice, &fm_instrument[inst]);
    fm_patch[voice] = inst;
  }

  if (midi_card == ID_OPL3) {
    const unsigned char out = pan < PAN_CENTRE_FIRST ? OPL3_OUT_LEFT : pan >= PAN_RIGHT_FIRST ? OPL3_OUT_RIGHT : OPL3_OUT_BOTH;
    fm_write(REG_FEEDBACK + fm_channel(voice), out | fm_feedback[voice]);
  }

  fm_set_pitch(voice, note, bend);
  fm_set_volume(voice, vol);
}

// ---- percussion mode -----------------------------------------------------------------------------

static void fm_set_drum_mode(int usedrums) {
  std::lock_guard<std::recursive_mutex> lock(fm_machine_lock());
  fm_drum_mode = usedrums;
  fm_drum_mask = usedrums ? (RHYTHM_DEEP | RHYTHM_ON) : RHYTHM_DEEP;
  midi_adlib.xmin = usedrums ? RHYTHM_FIRST_VOICE : -1;
  midi_adlib.xmax = usedrums ? RHYTHM_LAST_VOICE : -1;
  for (int ch = RHYTHM_FIRST_VOICE; ch <= RHYTHM_LAST_VOICE; ch++) fm_write(REG_FEEDBACK + ch, midi_card == ID_OPL3 ? OPL3_OUT_BOTH : 0);
  fm_write(REG_RHYTHM, fm_drum_mask);
}

static int fm_drum_slot(unsigned char type) {
  switch (type) {
    case DRUM_BASS: return 0;
    case DRUM_SNARE: return 1;
    case DRUM_TOM: return 2;
    case DRUM_CYMBAL: return 3;
    default: return 4;  // the hi-hat, and any patch without a drum bit
  }
}

static void fm_hit_drum(int inst, int vol) {
  const FM_INSTRUMENT *drum = &fm_drum[inst];
  if (!fm_drum_mode) fm_set_drum_mode(TRUE);

  const int d = fm_drum_slot(drum->type);
  if (fm_drum_cached_time[d] == _midi_tick) return;  // this slot already played in this tick
  fm_drum_cached_time[d] = _midi_tick;

  fm_drum_mask &= ~drum->type;
  fm_write(REG_RHYTHM, fm_drum_mask);

  vol = vol * 3 / 4;
  const int o = fm_offset[fm_drum_channel[d]];
  const unsigned char level = static_cast<unsigned char>(LEVEL_SILENT - fm_vol_table[vol] * 63 / 128);

  if (fm_drum_op1[d]) {
    if (fm_drum_cached_inst1[d] != drum) {
      fm_drum_cached_inst1[d] = drum;
      fm_write(REG_CHARACTERISTIC + o, drum->characteristic1);
      fm_write(REG_ATTACK_DECAY + o, drum->attackdecay1);
      fm_write(REG_SUSTAIN_RELEASE + o, drum->sustainrelease1);
      fm_write(REG_WAVE + o, drum->wave1);
    }
    if (fm_drum_cached_vol1[d] != vol) {
      fm_drum_cached_vol1[d] = vol;
      fm_write(REG_LEVEL + o, level);
    }
  }
  if (fm_drum_op2[d]) {
    if (fm_drum_cached_inst2[d] != drum) {
      fm_drum_cached_inst2[d] = drum;
      fm_write(REG_CHARACTERISTIC + CARRIER + o, drum->characteristic2);
      fm_write(REG_ATTACK_DECAY + CARRIER + o, drum->attackdecay2);
      fm_write(REG_SUSTAIN_RELEASE + CARRIER + o, drum->sustainrelease2);
      fm_write(REG_WAVE + CARRIER + o, drum->wave2);
    }
    if (fm_drum_cached_vol2[d] != vol) {
      fm_drum_cached_vol2[d] = vol;
      fm_write(REG_LEVEL + CARRIER + o, level);
    }
  }

  const int ch = fm_drum_channel[d];
  fm_write(REG_FNUM_LOW + ch, drum->freq);
  fm_write(REG_KEY_BLOCK + ch, drum->key & KEY_BLOCK_FNUM);

  fm_drum_mask |= drum->type;
  fm_write(REG_RHYTHM, fm_drum_mask);
}

// ---- instrument banks and driver lifecycle -------------------------------------------------------

void fm_note_to_drum_pitch(int note, unsigned char *freq, unsigned char *key) {
  note = fm_fold_key(note) - LOWEST_KEY;
  int octave = 1;
  while (note > 11) {
    note -= 12;
    octave++;
  }
  const int f = fm_freq[note];
  *freq = static_cast<unsigned char>(f & 0xFF);
  *key = static_cast<unsigned char>(((octave << 2) | (f >> 8)) & 0xFF);
}

static unsigned char fm_drum_type(int voice_number) {
  switch (voice_number) {
    case 6: return DRUM_BASS;
    case 7: return DRUM_HIHAT;
    case 8: return DRUM_TOM;
    case 9: return DRUM_SNARE;
    case 10: return DRUM_CYMBAL;
    default: return 0;
  }
}

int load_ibk(char *filename, int drums) {
  if (!filename) return -1;
  const int first = drums ? FM_FIRST_DRUM_KEY : 0;
  const int count = drums ? FM_DRUM_PATCHES : FM_MELODIC_PATCHES;
  const long needed = IBK_HEADER + static_cast<long>(first + count) * IBK_RECORD;

  PACKFILE *f = pack_fopen(filename, F_READ);
  if (!f) return -1;
  // The whole file first: a short or foreign file leaves the bank as it was.
  std::vector<unsigned char> data(static_cast<size_t>(needed));
  const long got = pack_fread(data.data(), needed, f);
  pack_fclose(f);
  if (got < IBK_HEADER || std::memcmp(data.data(), IBK_SIGNATURE, IBK_HEADER) != 0) return -1;
  if (got < needed) return -1;

  FM_INSTRUMENT loaded[FM_MELODIC_PATCHES];
  for (int i = 0; i < count; i++) {
    const unsigned char *r = data.data() + IBK_HEADER + (first + i) * IBK_RECORD;
    FM_INSTRUMENT &e = loaded[i];
    e.characteristic1 = r[0];
    e.characteristic2 = r[1];
    e.level1 = r[2];
    e.level2 = r[3];
    e.attackdecay1 = r[4];
    e.attackdecay2 = r[5];
    e.sustainrelease1 = r[6];
    e.sustainrelease2 = r[7];
    e.wave1 = r[8];
    e.wave2 = r[9];
    e.feedback = r[10];
    if (drums) {
      e.type = fm_drum_type(r[11]);
      fm_note_to_drum_pitch(r[13], &e.freq, &e.key);
    } else {
      e.type = e.freq = e.key = 0;
    }
  }

  std::lock_guard<std::recursive_mutex> lock(fm_machine_lock());
  std::memcpy(drums ? fm_drum : fm_instrument, loaded, sizeof(FM_INSTRUMENT) * count);
  return 0;
}

const FM_INSTRUMENT *fm_bank_entry(int drums, int index) {
  if (drums) return index >= 0 && index < FM_DRUM_PATCHES ? &fm_drum[index] : nullptr;
  return index >= 0 && index < FM_MELODIC_PATCHES ? &fm_instrument[index] : nullptr;
}

static int fm_init(int input, int voices) {
  (void)input;
  (void)voices;
  fm_reset(TRUE);

  static const char *const keys[2] = {"ibk_file", "ibk_drum_file"};
  for (int drums = 0; drums < 2; drums++) {
    const char *path = get_config_string("sound", keys[drums], nullptr);
    if (path && *path) {
      std::vector<char> name(path, path + std::strlen(path) + 1);
      if (load_ibk(name.data(), drums) != 0) {
        uszprintf(allegro_error, ALLEGRO_ERROR_SIZE, fm_format_text(TEXT_IBK_ERROR, "s"), path);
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

static void fm_exit(int input) {
  (void)input;
  fm_reset(FALSE);
}

static int fm_load_patches(AL_CONST char *patches, AL_CONST char *drums) {
  (void)patches;
  std::lock_guard<std::recursive_mutex> lock(fm_machine_lock());
  for (int v = RHYTHM_FIRST_VOICE; v <= RHYTHM_LAST_VOICE; v++) {
    fm_clear_voice(v);
    fm_write(REG_LEVEL + fm_offset[v], LEVEL_SILENT);
    fm_write(REG_LEVEL + CARRIER + fm_offset[v], LEVEL_SILENT);
  }
  fm_clear_drum_caches();

  int usedrums = FALSE;
  for (int i = 0; drums && i < 128; i++) {
    if (drums[i]) {
      usedrums = TRUE;
      break;
    }
  }
  fm_set_drum_mode(usedrums);
  return 0;
}

// ---- the module player's hooks -------------------------------------------------------------------

void fm_set_instrument_levels(int voice, unsigned char mod_level, unsigned char car_level, unsigned char connection) {
  if (!fm_voice_ok(voice)) return;
  // The voice now holds the player's instrument, not a bank patch.
  fm_patch[voice] = -1;
  fm_feedback[voice] = connection;
  fm_keyscale[voice] = car_level & KEYSCALE_MASK;
  fm_level[voice] = LEVEL_SILENT - (car_level & LEVEL_MASK);
  fm_player_mod_level[voice] = mod_level;
  fm_player_car_level[voice] = car_level;
  fm_player_voice[voice] = true;
}

void fm_set_key_shadow(int voice, unsigned char key) {
  if (!fm_voice_ok(voice)) return;
  fm_key[voice] = key & KEY_BLOCK_FNUM;
}

// ---- the program's sound start ------------------------------------------------------------------

int fm_start_sound(void) {
  reserve_voices(-1, 9);  // the library's digital voices, one MIDI voice per melodic channel
  fm_register_midi_drivers();
  if (install_sound(DIGI_NONE, ID_OPL2, nullptr) != 0 && install_sound(DIGI_NONE, ID_OPL3, nullptr) != 0) return -1;
  set_volume(0, 255);
  // The library's set_volume no longer hands the MIDI volume to the driver's
  // mixer operation; set_hardware_volume does.
  set_hardware_volume(0, 255);
  return 0;
}

// ---- registration with the sound system ----------------------------------------------------------

static _DRIVER_INFO *fm_unix_midi_drivers(void) { return _unix_midi_driver_list; }

static bool fm_is_listed(int id) {
  for (_DRIVER_INFO *d = _unix_midi_driver_list; d && d->id; d++) {
    if (d->id == id && d->driver == &midi_adlib) return true;
  }
  return false;
}

void fm_register_midi_drivers(void) {
  if (!_unix_midi_driver_list) _unix_driver_lists_init();
  static const int ids[] = {ID_OPL, ID_OPL2, ID_OPLX, ID_OPL3};
  for (int id : ids) {
    if (!fm_is_listed(id)) _unix_register_midi_driver(id, &midi_adlib, id == ID_OPL, 0);
  }
  // The system driver started without a display offers an empty MIDI driver
  // list; install_sound searches the list the system driver gives, so make it
  // the platform's list, which now holds the FM driver.
  if (system_driver && (!system_driver->midi_drivers || system_driver->midi_drivers() != _unix_midi_driver_list))
    system_driver->midi_drivers = fm_unix_midi_drivers;
}
