// Writes a fuzzer's seed corpus: the small modules the loader's tests make
// (make_seeds rad FOLDER), the small songs of the MIDI tests' writer
// (make_seeds midi FOLDER), or the small register streams of the stream
// tests' writer (make_seeds vgm|vgz|dro|imf|log FOLDER).
#include <cstdio>
#include <string>

#include "tests/midi/seed_songs.h"
#include "tests/module/rad_fixture.h"
#include "tests/stream/stream_writer.h"

namespace {

template <typename Seeds>
int write_all(const Seeds& seeds, const std::string& folder, const char* extension) {
  for (const auto& [name, bytes] : seeds) {
    std::string path = folder + "/" + name + extension;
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

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind == "rad") return write_all(radfix::seed_modules(), argv[2], ".rad");
  if (kind == "midi") return write_all(miditest::seed_songs(), argv[2], ".mid");
  for (const char* format : {"vgm", "vgz", "dro", "imf", "log"})
    if (kind == format) return write_all(streamtest::seed_streams(kind), argv[2], "");
  std::fprintf(stderr, "usage: make_seeds rad|midi|vgm|vgz|dro|imf|log FOLDER\n");
  return 2;
}
