// oplrender LOG OUT.raw: makes the sound of a register log with our chip, as
// signed 16-bit little-endian stereo frames at 49716 a second.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "reglog/register_log.h"

namespace {

const char kUsage[] =
    "usage: oplrender LOG OUT.raw\n"
    "Renders a chip register log (\"chip KIND\", \"w REG VAL\", \"g FRAMES\") into raw\n"
    "signed 16-bit little-endian stereo at 49716 frames a second. OUT may be - for\n"
    "standard output. --help (or -h) prints this text.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  reglog::LogProgram program;
  std::string error;
  if (!reglog::read_log_file(argv[1], &program, &error)) {
    std::fprintf(stderr, "oplrender: %s\n", error.c_str());
    return 1;
  }
  const bool to_stdout = std::strcmp(argv[2], "-") == 0;
  std::FILE* out = to_stdout ? stdout : std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "oplrender: cannot create %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  chip::Synth synth(program.kind);
  std::string bytes;
  bool ok = true;
  reglog::play_log(program, synth, [&](const int16_t* s, size_t frames) {
    const char* data = reinterpret_cast<const char*>(s);
    if constexpr (std::endian::native != std::endian::little) {
      bytes.resize(frames * 4);
      for (size_t i = 0; i < frames * 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(s[i]);
        bytes[2 * i] = static_cast<char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
      }
      data = bytes.data();
    }
    if (ok && std::fwrite(data, 1, frames * 4, out) != frames * 4) ok = false;
  });
  if (!to_stdout && std::fclose(out) != 0) ok = false;
  if (to_stdout && std::fflush(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "oplrender: cannot write %s\n", argv[2]);
    if (!to_stdout) std::remove(argv[2]);
    return 1;
  }
  return 0;
}
