// Channel output: loading a module instrument into a chip channel and keying
// notes on. The player programs the operator registers itself; the FM driver
// only keys a channel off before a new note, and hears about the instrument's
// level bytes and the key-on byte so that its set_volume and key_off act on
// what the player put there.
#include <allegro.h>

#include "fm/fm.h"
#include "player/dorivu_player.h"
#include "player/registers.h"

ADLChannels adl_channels[DORIVU_CHANNELS];

const int32_t note_freq[12] = {363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};

void dorivu_play_inst(DORIVU* r, int voice, int n, int freq, int octave) {
  using namespace player_reg;
  const uint8_t inst_index = static_cast<uint8_t>(n);
  const uint8_t note_index = static_cast<uint8_t>(freq);
  const uint8_t block = static_cast<uint8_t>(octave);

  adl_channels[voice].note = note_freq[note_index];
  adl_channels[voice].freq = note_freq[note_index];
  adl_channels[voice].octave = block;

  // Clear the key-on bit so that the key-on below starts the envelopes afresh.
  midi_driver->key_off(voice);

  const int ch = player_adl_voice(voice);
  const int op = player_op_offset(ch);

  // An index past the module's records (no instrument number, or a number the
  // file does not define) keeps the channel's instrument: no instrument writes.
  if (inst_index < r->num_inst) {
    const DORIVUInst& in = r->Inst[inst_index];
    fm_write(CHAR + op, in.m0);
    fm_write(CHAR + op + CARRIER, in.c0);
    fm_write(LEVEL + op, in.m1);
    fm_write(LEVEL + op + CARRIER, in.c1);
    fm_write(AD + op, in.m2);
    fm_write(AD + op + CARRIER, in.c2);
    fm_write(SR + op, in.m3);
    fm_write(SR + op + CARRIER, in.c3);
    fm_write(WAVE + op, in.m4);
    fm_write(WAVE + op + CARRIER, in.c4);
    fm_write(FEEDBACK + ch, in.cm);
    // From now on the driver's set_volume scales this instrument's own levels.
    fm_set_instrument_levels(voice, in.m1, in.c1, in.cm);
  }

  dorivu_keyon(voice, note_freq[note_index], block);
}

void dorivu_keyon(int voice, int freq, int octave) {
  using namespace player_reg;
  const int ch = player_adl_voice(voice);
  const auto key = static_cast<unsigned char>((freq >> 8) | (octave << BLOCK_SHIFT) | KEY_ON);
  fm_write(FNUM_LO + ch, static_cast<unsigned char>(freq & 0xFF));
  fm_write(KEY_BLOCK + ch, key);
  // The driver's key_off releases the note at this pitch, not at block 0.
  fm_set_key_shadow(voice, key);
}
