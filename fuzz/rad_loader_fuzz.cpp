// libFuzzer target: the RAD loader on arbitrary bytes. A loaded module must be
// consistent: every cell's instrument resolves to a record or to none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "module/dorivu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DORIVU* music = load_rad_memory(data, size);
  if (!music) return 0;
  if (music->num_inst == 0 || !music->Inst || !music->Pat || !music->Order) std::abort();
  for (int n = 0; n < DORIVU_INST_NUMBERS; ++n)
    if (music->inst_of[n] != DORIVU_NO_INST && music->inst_of[n] >= music->num_inst) std::abort();
  unsigned sum = 0;
  for (int p = 0; p < DORIVU_PATTERNS; ++p)
    for (int c = 0; c < DORIVU_CHANNELS; ++c)
      for (int l = 0; l < DORIVU_LINES; ++l) {
        const DORIVUNote& cell = music->Pat[p].channel[c].line[l];
        if (cell.is_used > 1) std::abort();
        if (!cell.is_used) continue;
        uint8_t i = dorivu_cell_inst(music, cell);
        if (i != DORIVU_NO_INST) sum += music->Inst[i].cm;
        sum += cell.effect;
      }
  for (int i = 0; i < music->num_orders; ++i) sum += music->Order[i].play_pattern;
  free_dorivu(music);
  return static_cast<int>(sum & 0);
}
