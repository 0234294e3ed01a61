// The FM chip registers the playback engine writes (first register set; the
// player never uses the second).
//
//   reg        width  contents
//   0x01       8      test register; bit 5 enables the waveform-select registers
//   0x20+op    8      tremolo 7 | vibrato 6 | sustain 5 | key-scale rate 4 | multiplier 0-3
//   0x40+op    8      key-scale level 6-7 | total level 0-5 (0 loudest, 63 silent)
//   0x60+op    8      attack rate 4-7 | decay rate 0-3
//   0x80+op    8      sustain level 4-7 | release rate 0-3
//   0xA0+ch    8      F-number bits 0-7
//   0xB0+ch    8      key-on 5 | block 2-4 | F-number bits 8-9 in 0-1
//   0xBD       8      tremolo depth 7 | vibrato depth 6 | rhythm mode 5 | drum keys 0-4
//   0xC0+ch    8      feedback 1-3 | connection 0 (1: both operators sound)
//   0xE0+op    8      waveform select 0-1
//
// ch is the channel 0-8; op is the channel's operator offset (player_op_offset):
// the modulator's registers are at base + op, the carrier's at base + op + 3.
#pragma once

namespace player_reg {

constexpr int TEST = 0x01;
constexpr int TEST_WAVE_SELECT = 0x20;

constexpr int CHAR = 0x20;   // tremolo, vibrato, sustain, key-scale rate, multiplier
constexpr int LEVEL = 0x40;  // key-scale level, total level
constexpr int AD = 0x60;     // attack, decay
constexpr int SR = 0x80;     // sustain, release
constexpr int WAVE = 0xE0;   // waveform select
constexpr int CARRIER = 3;   // carrier operator = modulator operator + 3

constexpr int FNUM_LO = 0xA0;
constexpr int KEY_BLOCK = 0xB0;
constexpr int KEY_ON = 0x20;  // bit 5 of KEY_BLOCK
constexpr int BLOCK_SHIFT = 2;

constexpr int RHYTHM = 0xBD;
constexpr int FEEDBACK = 0xC0;

}  // namespace player_reg

// Chip channel of a voice (the voice itself for 0-8).
inline int player_adl_voice(int voice) { return voice % 11; }
// Operator offset of a chip channel: 0x00 0x01 0x02 0x08 0x09 0x0A 0x10 0x11 0x12.
inline int player_op_offset(int adl_voice) { return adl_voice % 3 + adl_voice / 3 * 8; }
