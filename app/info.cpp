// --info: see info.h.
#include "app/info.h"

#include "module/dorivu.h"

namespace app {

int print_module_info(const char* path, std::FILE* out) {
  DORIVU* music = dorivu_load(path);
  if (!music) return 1;
  std::fprintf(out, "%s\n", path);
  // The early return above holds only a null pointer, so this single release is enough.
  free_dorivu(music);
  return 0;
}

}  // namespace app
