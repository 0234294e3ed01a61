// libFuzzer target: a RAD module through the loader and the player. A loaded
// module must be consistent (every cell's instrument resolves to a record or
// to none); then the player plays it on the FM driver, on the machine clock,
// for up to a few thousand of its ticks: once through, or looping (inputs of
// an odd length). The module's blocks are copied to allocations of exactly
// their size, so that a read of the player outside them is caught by the
// address sanitizer, and after every tick its position must lie inside them.
#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace {

constexpr uint64_t kMaxTicks = 2000;

void check_loaded(const DORIVU* music) {
  if (music->num_inst == 0 || !music->Inst || !music->Pat || !music->Order) std::abort();
  for (int n = 0; n < module::kInstNumbers; ++n)
    if (music->inst_of[n] != module::kNoInst && music->inst_of[n] >= music->num_inst) std::abort();
  for (int p = 0; p < module::kPatterns; ++p)
    for (int c = 0; c < module::kChannels; ++c)
      for (int l = 0; l < module::kLines; ++l) {
        const DORIVUNote& cell = music->Pat[p].channel[c].line[l];
        if (cell.is_used > 1) std::abort();
      }
}

template <typename T>
T* exact_copy(const T* from, size_t count) {
  T* to = static_cast<T*>(std::malloc(sizeof(T) * count));
  if (!to) std::abort();
  std::memcpy(to, from, sizeof(T) * count);
  return to;
}

// The order list as long as the file's, not one byte longer (the loader
// keeps a byte for an empty list); an empty list is then a null block.
void make_blocks_exact(DORIVU* music) {
  DORIVUOrder* orders = music->num_orders ? exact_copy(music->Order, music->num_orders) : nullptr;
  DORIVUInst* insts = exact_copy(music->Inst, music->num_inst);
  std::free(music->Order);
  std::free(music->Inst);
  music->Order = orders;
  music->Inst = insts;
}

void check_position(const DORIVU* music) {
  if (music->cur_pattern >= module::kPatterns || music->cur_line >= module::kLines) std::abort();
  if (music->num_orders && music->cur_order >= music->num_orders) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An AdLib: the module's one OPL2, the cheapest chip to run.
  platform::CardConfig card;
  card.model = platform::CardModel::adlib;
  card.chip = chip::ChipKind::opl2;
  card.dsp_version = -1;
  platform::machine().configure(card);
  if (!platform::start_library(false)) std::abort();
  fm::register_midi_drivers();
  reserve_voices(-1, module::kChannels);
  if (install_sound(DIGI_NONE, fm::kIdOpl2, nullptr) != 0) std::abort();
  if (dorivu_init() != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DORIVU* music = module::load_rad_memory(data, size);
  if (!music) return 0;
  check_loaded(music);
  make_blocks_exact(music);

  platform::Machine& machine = platform::machine();
  {
    std::lock_guard<platform::MachineMutex> lock(machine.mutex());
    if (dorivu_play(music, size % 2 ? 1 : 0) != 0) std::abort();
  }
  for (uint64_t tick = 0; tick < kMaxTicks && dorivu_flags.music_is_playing; ++tick) {
    machine.advance(machine.frames_to_timer(dorivu_music_handler) + 1);
    check_position(music);
  }
  {
    std::lock_guard<platform::MachineMutex> lock(machine.mutex());
    dorivu_stop();
    machine.remove_int(dorivu_music_handler);
  }
  free_dorivu(music);
  return 0;
}
