// genmidi: writes the FM driver's built-in General MIDI bank from the GENMIDI
// lump of a Doom WAD file.
//
//   genmidi WAD OUTPUT.cpp
//
// The lump ("#OPL_II#", then 175 instruments of 36 bytes, then their names in
// 32-byte fields) holds 128 melodic instruments and the 47 percussion keys
// 35-81. Each instrument carries up to two two-operator voices; the driver
// plays one, the first. Per operator the lump stores the characteristic,
// attack/decay, sustain/release and waveform bytes, the key-scale bits and the
// total level; per voice the feedback/connection byte and a note offset.
//
// What the driver's bank adds:
//   - a melodic patch keeps only the feedback and connection bits (0-3) of the
//     lump's feedback byte: on an OPL3 the driver adds the output bits of the
//     note's pan itself, and the lump's own output bits would override them;
//   - a few rows are the driver's own and are kept byte for byte (kOwnRows);
//   - each percussion key gets the rhythm-mode drum that plays it (kDrumType)
//     and its pitch as F-number and block, from the lump's fixed note (or its
//     own key);
//   - the tom-tom and the hi-hat sound on a single operator 1, so the audible
//     operator of the lump's patch (its carrier) is moved into operator 1;
//   - silent placeholders of the lump ("Null Instrument") borrow the patch of a
//     related drum and sound at their own key.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fm/fm_internal.h"

namespace {

constexpr char kSignature[] = "#OPL_II#";
constexpr int kInstruments = 175;
constexpr int kInstrumentSize = 36;
constexpr int kNameSize = 32;
constexpr uint16_t kFixedPitch = 0x0001;
constexpr int kLowestFixedNote = 12;

struct OwnRow {
  bool drum;
  int index;
  unsigned char bytes[14];
};

// The driver's own rows.
const OwnRow kOwnRows[] = {
    {false, 0, {0x21, 0x21, 0x8F, 0x0C, 0xF2, 0xF2, 0x45, 0x76, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
    {false, 15, {0x03, 0x81, 0x49, 0x89, 0x74, 0xB3, 0x55, 0x05, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00}},
    {false, 78, {0x62, 0xA1, 0xA2, 0x09, 0x57, 0x56, 0x07, 0x07, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00}},
    {false, 127, {0x00, 0x00, 0x00, 0x09, 0xF3, 0xF6, 0xF0, 0xC9, 0x00, 0x02, 0x0E, 0x00, 0x00, 0x00}},
    {true, 0, {0x10, 0x11, 0x22, 0x0B, 0xF8, 0xF3, 0x77, 0x06, 0x02, 0x00, 0x38, 0x87, 0x06, 0x10}},
    {true, 3, {0x00, 0x00, 0x00, 0x0B, 0xFC, 0xFA, 0x05, 0x17, 0x02, 0x00, 0x3E, 0xAD, 0x0A, 0x08}},
    {true, 7, {0x01, 0x01, 0x03, 0x03, 0xB8, 0xB8, 0xB5, 0xB5, 0x01, 0x01, 0x0D, 0x57, 0x11, 0x02}},
    {true, 12, {0x01, 0x01, 0x08, 0x08, 0xC6, 0xC6, 0x98, 0x98, 0x00, 0x00, 0x05, 0x57, 0x11, 0x04}},
    {true, 35, {0x00, 0x00, 0x2E, 0x2E, 0x8B, 0x8B, 0xE6, 0xE6, 0x02, 0x02, 0x0A, 0x57, 0x11, 0x01}},
    {true, 46, {0xC5, 0xD5, 0x4F, 0x10, 0xF6, 0xF6, 0x84, 0x72, 0x00, 0x00, 0x08, 0x02, 0x16, 0x10}},
};

constexpr unsigned char BD = 0x10, SD = 0x08, TT = 0x04, CY = 0x02, HH = 0x01;

// The rhythm-mode drum of each percussion key 35-81.
const unsigned char kDrumType[fm::kDrumPatches] = {
    BD, BD, TT, SD, SD, SD, TT, CY, TT, CY, TT, CY, TT, TT, CY, TT,  // 35-50
    CY, CY, CY, CY, CY, SD, CY, SD, SD, TT, TT, TT, TT, TT, TT, TT,  // 51-66
    TT, TT, HH, HH, TT, TT, HH, HH, TT, TT, TT, HH, HH, BD, BD,      // 67-81
};

// Where the lump has a silent placeholder: the key whose patch is borrowed.
struct Borrow {
  int key;
  int from;
};
const Borrow kBorrow[] = {
    {55, 57},                                          // splash cymbal: crash cymbal 2
    {56, 76},                                          // cowbell: hi wood block
    {58, 40},                                          // vibraslap: electric snare
    {60, 50}, {61, 50}, {62, 48}, {63, 48}, {64, 47},  // bongos and congas: toms
    {65, 45}, {66, 43}, {67, 76}, {68, 77},            // timbales: toms; agogo: wood blocks
    {69, 70},                                          // cabasa: maracas
};

struct Op {
  unsigned char characteristic, attackdecay, sustainrelease, wave, level;
};

struct Voice {
  Op mod, car;
  unsigned char feedback;
  int note_offset;
};

struct Instrument {
  uint16_t flags;
  int fixed_note;
  Voice voice;
  std::string name;
};

Op read_op(const unsigned char* p) { return {p[0], p[1], p[2], p[3], static_cast<unsigned char>(p[4] | p[5])}; }

bool is_silent(const Instrument& in) {
  return (in.voice.car.level & 0x3F) == 0x3F && in.voice.car.attackdecay == 0 && in.voice.mod.attackdecay == 0;
}

bool read_lump(const std::string& wad_path, std::vector<unsigned char>* lump) {
  std::ifstream f(wad_path, std::ios::binary);
  if (!f) return false;
  std::vector<unsigned char> wad((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (wad.size() < 12) return false;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(wad[at] | wad[at + 1] << 8 | wad[at + 2] << 16 |
                                 static_cast<uint32_t>(wad[at + 3]) << 24);
  };
  const uint32_t count = u32(4), table = u32(8);
  for (uint32_t i = 0; i < count; i++) {
    const size_t e = table + 16 * static_cast<size_t>(i);
    if (e + 16 > wad.size()) return false;
    char name[9] = {0};
    std::memcpy(name, &wad[e + 8], 8);
    if (std::strcmp(name, "GENMIDI") != 0) continue;
    const uint32_t pos = u32(e), size = u32(e + 4);
    if (static_cast<size_t>(pos) + size > wad.size()) return false;
    lump->assign(wad.begin() + pos, wad.begin() + pos + size);
    return true;
  }
  return false;
}

constexpr unsigned char kFeedbackConnection = 0x0F;  // feedback bits 1-3, connection bit 0

FM_INSTRUMENT melodic(const Instrument& in) {
  const Voice& v = in.voice;
  return {v.mod.characteristic,
          v.car.characteristic,
          v.mod.level,
          v.car.level,
          v.mod.attackdecay,
          v.car.attackdecay,
          v.mod.sustainrelease,
          v.car.sustainrelease,
          v.mod.wave,
          v.car.wave,
          static_cast<unsigned char>(v.feedback & kFeedbackConnection),
          0,
          0,
          0};
}

FM_INSTRUMENT drum(const Instrument& in, int key, unsigned char type, bool own_pitch) {
  FM_INSTRUMENT e = melodic(in);
  if (type == TT || type == HH) {
    const Voice& v = in.voice;
    e = {v.car.characteristic,
         v.mod.characteristic,
         v.car.level,
         v.mod.level,
         v.car.attackdecay,
         v.mod.attackdecay,
         v.car.sustainrelease,
         v.mod.sustainrelease,
         v.car.wave,
         v.mod.wave,
         v.feedback,
         0,
         0,
         0};
  }
  // A fixed note far below the drums' range (the lump's higher percussion keys
  // give 4) is taken as unset: the drum then sounds at its own key.
  const bool fixed = (in.flags & kFixedPitch) && in.fixed_note >= kLowestFixedNote;
  int note = own_pitch ? key : (fixed ? in.fixed_note : key) + in.voice.note_offset;
  fm::note_to_drum_pitch(note, &e.freq, &e.key);
  e.type = type;
  return e;
}

std::string comment(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= 32 && c < 127 && c != '*' && c != '/') ? c : ' ';
  return out;
}

void print_row(std::FILE* out, const FM_INSTRUMENT& e, const std::string& note) {
  const unsigned char* b = &e.characteristic1;
  std::fprintf(out, "    {");
  for (int i = 0; i < 14; i++) std::fprintf(out, "0x%02X%s", b[i], i < 13 ? ", " : "");
  std::fprintf(out, "},  // %s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: genmidi WAD OUTPUT.cpp\n");
    return 2;
  }
  std::vector<unsigned char> lump;
  if (!read_lump(argv[1], &lump)) {
    std::fprintf(stderr, "genmidi: %s: no GENMIDI lump\n", argv[1]);
    return 1;
  }
  const size_t need = 8 + kInstruments * (kInstrumentSize + kNameSize);
  if (lump.size() < need || std::memcmp(lump.data(), kSignature, 8) != 0) {
    std::fprintf(stderr, "genmidi: %s: the GENMIDI lump is not an OPL bank\n", argv[1]);
    return 1;
  }

  std::vector<Instrument> bank(kInstruments);
  for (int i = 0; i < kInstruments; i++) {
    const unsigned char* p = &lump[8 + i * kInstrumentSize];
    Instrument& in = bank[i];
    in.flags = static_cast<uint16_t>(p[0] | p[1] << 8);
    in.fixed_note = p[3];
    in.voice.mod = read_op(p + 4);
    in.voice.feedback = p[10];
    in.voice.car = read_op(p + 11);
    in.voice.note_offset = static_cast<int16_t>(p[18] | p[19] << 8);
    const char* name = reinterpret_cast<const char*>(&lump[8 + kInstruments * kInstrumentSize + i * kNameSize]);
    in.name.assign(name, strnlen(name, kNameSize));
  }

  FM_INSTRUMENT instruments[fm::kMelodicPatches];
  FM_INSTRUMENT drums[fm::kDrumPatches];
  std::string inst_note[fm::kMelodicPatches], drum_note[fm::kDrumPatches];
  for (int i = 0; i < fm::kMelodicPatches; i++) {
    instruments[i] = melodic(bank[i]);
    inst_note[i] = comment(bank[i].name);
  }
  for (int k = 0; k < fm::kDrumPatches; k++) {
    const int key = fm::kFirstDrumKey + k;
    const Instrument* src = &bank[fm::kMelodicPatches + k];
    bool own_pitch = false;
    drum_note[k] = std::to_string(key) + " " + comment(src->name);
    if (is_silent(*src)) {
      for (const Borrow& b : kBorrow) {
        if (b.key == key) {
          src = &bank[fm::kMelodicPatches + b.from - fm::kFirstDrumKey];
          own_pitch = true;
          drum_note[k] = std::to_string(key) + " (patch of " + comment(src->name) + ")";
        }
      }
    }
    drums[k] = drum(*src, key, kDrumType[k], own_pitch);
  }
  for (const OwnRow& r : kOwnRows) {
    FM_INSTRUMENT& e = r.drum ? drums[r.index] : instruments[r.index];
    std::memcpy(&e, r.bytes, sizeof(e));
    std::string& note = r.drum ? drum_note[r.index] : inst_note[r.index];
    note = (r.drum ? std::to_string(fm::kFirstDrumKey + r.index) + " " : std::string()) + "the driver's own patch";
  }

  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "genmidi: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(out,
               "// The FM driver's built-in General MIDI bank. Generated by tools/genmidi from\n"
               "// the GENMIDI lump of Freedoom; do not edit by hand.\n"
               "//\n"
               "// The patches come from the Freedoom project, Copyright (c) 2001-2003\n"
               "// Contributors to the Freedoom project, under its BSD-style licence:\n"
               "// redistributions must retain the copyright notice, the licence conditions\n"
               "// and the disclaimer (see README, \"Credits\").\n"
               "//\n"
               "// Fields: characteristic1, characteristic2, level1, level2, attackdecay1,\n"
               "// attackdecay2, sustainrelease1, sustainrelease2, wave1, wave2, feedback,\n"
               "// freq, key, type.\n"
               "#include \"fm/fm_internal.h\"\n\n"
               "const FM_INSTRUMENT fm::kGmInstrument[fm::kMelodicPatches] = {\n");
  for (int i = 0; i < fm::kMelodicPatches; i++) print_row(out, instruments[i], std::to_string(i) + " " + inst_note[i]);
  std::fprintf(out, "};\n\n// Percussion keys 35 to 81.\nconst FM_INSTRUMENT fm::kGmDrum[fm::kDrumPatches] = {\n");
  for (int k = 0; k < fm::kDrumPatches; k++) print_row(out, drums[k], drum_note[k]);
  std::fprintf(out, "};\n");
  const bool ok = std::fclose(out) == 0;
  if (!ok) std::fprintf(stderr, "genmidi: cannot write %s\n", argv[2]);
  return ok ? 0 : 1;
}
