// What the FM driver's register writes and notes cost on the emulated card:
// one register write with the status-port reads of each chip type (6 + 35
// on one or two OPL2s, 1 + 2 on an OPL3), and a MIDI note on and off.
//
//   build-*/bench/fm/fm_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include "fm/fm.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"

namespace {

const int kIds[] = {fm::kIdOpl2, fm::kIdOplx, fm::kIdOpl3};
const chip::ChipKind kChips[] = {chip::ChipKind::opl2, chip::ChipKind::dual, chip::ChipKind::opl3};
const char* const kNames[] = {"OPL2", "two OPL2s", "OPL3"};

// The library and the driver for chip type `kind`; false when they do not start.
bool install(int kind) {
  static const bool library = [] {
    if (!platform::start_library(false)) return false;
    set_config_data("", 0);
    fm::register_midi_drivers();
    reserve_voices(-1, 9);
    return true;
  }();
  if (!library) return false;
  remove_sound();
  platform::CardConfig card;
  card.chip = kChips[kind];
  card.dsp_version = 0x405;
  platform::machine().configure(card);
  return install_sound(DIGI_NONE, kIds[kind], nullptr) == 0;
}

void BM_RegisterWrite(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kNames[kind]);
  if (!install(kind)) {
    state.SkipWithError(allegro_error);
    return;
  }
  unsigned char v = 0;
  for (auto _ : state) fm_write(0xA0, v++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterWrite)->DenseRange(0, 2);

// A note on and its note off through the library's MIDI layer: voice
// allocation, the patch (loaded once per voice), pitch, volume, key off.
void BM_MidiNote(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kNames[kind]);
  if (!install(kind)) {
    state.SkipWithError(allegro_error);
    return;
  }
  unsigned char key = 40;
  for (auto _ : state) {
    unsigned char on[] = {0x90, key, 100};
    unsigned char off[] = {0x80, key, 0};
    midi_out(on, 3);
    midi_out(off, 3);
    key = static_cast<unsigned char>(key == 80 ? 40 : key + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MidiNote)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
