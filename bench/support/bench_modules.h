// What the module benchmarks share: the FM driver started as the program
// starts it, and the real modules from beside the project.
#pragma once

#include <allegro.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "playback/sound_start.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace bench_modules {

inline const char* const kModules[] = {"mindflux.rad", "rip4.rad"};

// Starts the library and the FM driver once, as the program does, and loads
// the module at `path` (once); null when it is not there.
inline DORIVU* module_at(const std::string& path) {
  static const bool driver = [] {
    platform::machine();  // made before the library, so it outlives the library's shut-down at exit
    if (!platform::start_library(false)) return false;
    fm::register_midi_drivers();
    if (!playback::start_module_sound()) return false;
    return dorivu_init() == 0;
  }();
  static std::map<std::string, DORIVU*> loaded;
  if (!driver) return nullptr;
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  DORIVU* music = std::filesystem::exists(path) ? dorivu_load(path.c_str()) : nullptr;
  loaded[path] = music;
  return music;
}

// The module NAME from beside the project; null when it is not there.
inline DORIVU* module(const std::string& name) { return module_at(std::string(VOZ_SHARED_DIR) + "/modules/" + name); }

// The module of the benchmark's first argument (an index into kModules),
// named in its label; null, with the benchmark skipped, when it is not there.
inline DORIVU* module_for(benchmark::State& state) {
  const char* name = kModules[state.range(0)];
  state.SetLabel(name);
  DORIVU* m = module(name);
  if (!m) state.SkipWithError("the module or the FM driver is not available");
  return m;
}

// Back to the top of the song (not playing).
inline void rewind(DORIVU* m) {
  m->cur_order = 0;
  m->cur_line = 0;
  m->cur_speed = m->initial_speed;
}

}  // namespace bench_modules
