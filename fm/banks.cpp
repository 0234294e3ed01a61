// The FM driver's instrument banks: the melodic and the drum bank in use
// (the built-in General MIDI bank until an IBK file replaces entries), and
// the IBK reader.
#include <cstring>
#include <vector>

#include "files/files.h"
#include "fm/fm_driver.h"

namespace {

using namespace chip;

// IBK bank files.
constexpr unsigned char kIbkSignature[4] = {0x49, 0x42, 0x4B, 0x1A};  // "IBK" 0x1A
constexpr int kIbkHeader = 4;
constexpr int kIbkRecord = 16;
// A bank file is 3204 bytes (its names included); nothing much larger is one.
constexpr size_t kMaxBankFileBytes = 1 << 20;

struct BankLoader {
  BankLoader() { fm::restore_builtin_banks(); }
};

// An IBK record's voice number to the drum's key bit in 0xBD.
unsigned char drum_type(int voice_number) {
  switch (voice_number) {
    case 6:
      return kBassDrum;
    case 7:
      return kHiHat;
    case 8:
      return kTomTom;
    case 9:
      return kSnare;
    case 10:
      return kCymbal;
    default:
      return 0;
  }
}

}  // namespace

FM_INSTRUMENT fm_instrument[fm::kMelodicPatches];
FM_INSTRUMENT fm_drum[fm::kDrumPatches];

void fm::restore_builtin_banks(void) {
  std::memcpy(fm_instrument, fm::kGmInstrument, sizeof(fm_instrument));
  std::memcpy(fm_drum, fm::kGmDrum, sizeof(fm_drum));
}

namespace {
BankLoader bank_loader;
}  // namespace

void fm::note_to_drum_pitch(int note, unsigned char* freq, unsigned char* key) {
  note = fm::fold_key(note) - kKeyOfBlock1;
  int octave = 1;
  while (note > 11) {
    note -= 12;
    octave++;
  }
  const int f = kNoteFnum[note];
  *freq = static_cast<unsigned char>(f & 0xFF);
  *key = static_cast<unsigned char>(((octave << kBlockShift) | (f >> 8)) & 0xFF);
}

int load_ibk(char* filename, int drums) {
  if (!filename) return -1;
  const int first = drums ? fm::kFirstDrumKey : 0;
  const int count = drums ? fm::kDrumPatches : fm::kMelodicPatches;
  const long needed = kIbkHeader + static_cast<long>(first + count) * kIbkRecord;

  // Only a regular file of a sane size is opened: a FIFO would block the
  // open, a device would be read without end.
  if (!files::check_file(filename, kMaxBankFileBytes, nullptr)) return -1;
  PACKFILE* f = pack_fopen(filename, F_READ);
  if (!f) return -1;
  // The whole file first: a short or foreign file leaves the bank as it was.
  std::vector<unsigned char> data(static_cast<size_t>(needed));
  const long got = pack_fread(data.data(), needed, f);
  pack_fclose(f);
  if (got < kIbkHeader || std::memcmp(data.data(), kIbkSignature, kIbkHeader) != 0) return -1;
  if (got < needed) return -1;

  FM_INSTRUMENT loaded[fm::kMelodicPatches];
  for (int i = 0; i < count; i++) {
    const unsigned char* r = data.data() + kIbkHeader + (first + i) * kIbkRecord;
    FM_INSTRUMENT& e = loaded[i];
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
      e.type = drum_type(r[11]);
      fm::note_to_drum_pitch(r[13], &e.freq, &e.key);
    } else {
      e.type = e.freq = e.key = 0;
    }
  }

  std::lock_guard<platform::MachineMutex> lock(fm::machine_lock());
  std::memcpy(drums ? fm_drum : fm_instrument, loaded, sizeof(FM_INSTRUMENT) * count);
  return 0;
}

const FM_INSTRUMENT* fm::bank_entry(int drums, int index) {
  if (drums) return index >= 0 && index < fm::kDrumPatches ? &fm_drum[index] : nullptr;
  return index >= 0 && index < fm::kMelodicPatches ? &fm_instrument[index] : nullptr;
}
