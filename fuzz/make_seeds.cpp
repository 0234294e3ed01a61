// Writes the fuzzer's seed corpus: the small modules the loader's tests make.
#include <cstdio>
#include <string>

#include "tests/module/rad_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  for (const auto& [name, bytes] : radfix::seed_modules()) {
    std::string path = std::string(argv[1]) + "/" + name + ".rad";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
