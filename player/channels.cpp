// Channel output: loading a module instrument into a chip channel and keying
// notes on. The player programs the operator registers itself; the FM driver
// only keys a channel off before a new note, and hears about the instrument's
// level bytes and the key-on byte so that its set_volume and key_off act on
// what the player put there.
#include <allegro.h>

#include "fm/fm.h"
#include "player/dorivu_player.h"
#include "chip/opl.h"

ADLChannels adl_channels[module::kChannels];

// RAD notes 1-12 are C# to the C above: the chip's semitone F-numbers from C#.
const int32_t note_freq[12] = {chip::kNoteFnum[1], chip::kNoteFnum[2],  chip::kNoteFnum[3],  chip::kNoteFnum[4],
                               chip::kNoteFnum[5], chip::kNoteFnum[6],  chip::kNoteFnum[7],  chip::kNoteFnum[8],
                               chip::kNoteFnum[9], chip::kNoteFnum[10], chip::kNoteFnum[11], chip::kNoteFnum[12]};

namespace {
// Chip channel of a voice (the voice itself for 0-8).
int adl_voice(int voice) { return voice % 11; }
}  // namespace

void dorivu_play_inst(DORIVU* r, int voice, int n, int freq, int octave) {
  using namespace chip;
  const uint8_t inst_index = static_cast<uint8_t>(n);
  const uint8_t note_index = static_cast<uint8_t>(freq);
  const uint8_t block = static_cast<uint8_t>(octave);

  adl_channels[voice].note = note_freq[note_index];
  player::share(adl_channels[voice].freq, note_freq[note_index]);
  adl_channels[voice].octave = block;

  // Clear the key-on bit so that the key-on below starts the envelopes afresh.
  midi_driver->key_off(voice);

  const int ch = adl_voice(voice);
  const int op = kChannelOperator[ch];

  // An index past the module's records (no instrument number, or a number the
  // file does not define) keeps the channel's instrument: no instrument writes.
  if (inst_index < r->num_inst) {
    const DORIVUInst& in = r->Inst[inst_index];
    fm_write(kOpCharacter + op, in.m0);
    fm_write(kOpCharacter + op + kCarrier, in.c0);
    fm_write(kOpLevel + op, in.m1);
    fm_write(kOpLevel + op + kCarrier, in.c1);
    fm_write(kOpAttackDecay + op, in.m2);
    fm_write(kOpAttackDecay + op + kCarrier, in.c2);
    fm_write(kOpSustainRelease + op, in.m3);
    fm_write(kOpSustainRelease + op + kCarrier, in.c3);
    fm_write(kOpWave + op, in.m4);
    fm_write(kOpWave + op + kCarrier, in.c4);
    fm_write(kFeedback + ch, in.cm);
    // From now on the driver's set_volume scales this instrument's own levels.
    fm::set_instrument_levels(voice, in.m1, in.c1, in.cm);
  }

  dorivu_keyon(voice, note_freq[note_index], block);
}

void dorivu_keyon(int voice, int freq, int octave) {
  using namespace chip;
  const int ch = adl_voice(voice);
  const auto key = static_cast<unsigned char>((freq >> 8) | (octave << kBlockShift) | kKeyOn);
  fm_write(kFnumLow + ch, fnum_low(freq));
  fm_write(kKeyBlock + ch, key);
  // The driver's key_off releases the note at this pitch, not at block 0.
  fm::set_key_shadow(voice, key);
}
