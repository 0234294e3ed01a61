// oplrender [--filter=auto] LOG OUT.raw: makes the sound of a register log
// with our chip, as signed 16-bit little-endian stereo frames at 49716 a
// second; with --filter=auto through the analogue output of the card the log
// names on its "# card" line, as the player's render on that card.
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/card.h"
#include "platform/output_stage.h"
#include "reglog/register_log.h"

namespace {

const char kUsage[] =
    "usage: oplrender [--filter=auto|off] LOG OUT.raw\n"
    "Renders a chip register log (\"chip KIND\", \"w REG VAL\", \"g FRAMES\") into raw\n"
    "signed 16-bit little-endian stereo at 49716 frames a second. OUT may be - for\n"
    "standard output. --filter=auto plays it through the analogue output (DC block,\n"
    "low-pass) of the card its \"# card MODEL filter auto\" line names, as the player\n"
    "did; off (the default) gives the chip's own samples. --help (or -h) prints this\n"
    "text.\n";

// The output stage of the card a log's "# card MODEL ... filter auto" line
// names; nullopt when it names none, or one with the filter off.
std::optional<platform::OutputStage> card_output_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
    if (line.rfind("# card ", 0) != 0) continue;
    const size_t end = line.find(' ', 7);
    platform::CardModel model;
    if (!platform::parse_card_model(line.substr(7, end - 7), &model)) return std::nullopt;
    if (line.find(" filter auto") == std::string::npos) return std::nullopt;
    return platform::OutputStage(chip::kFrameRate, true, platform::card_model_info(model).low_pass_hz);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool filter = false;
  if (argc == 4 && (std::strcmp(argv[1], "--filter=auto") == 0 || std::strcmp(argv[1], "--filter=off") == 0)) {
    filter = std::strcmp(argv[1], "--filter=auto") == 0;
    ++argv;
    --argc;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  reglog::LogProgram program;
  if (base::Fault fault; !reglog::read_log_file(argv[1], &program, &fault)) {
    std::fprintf(stderr, "oplrender: %s\n", reglog::log_fault_text(fault).c_str());
    return 1;
  }
  std::optional<platform::OutputStage> output;
  if (filter && !(output = card_output_of(argv[1]))) {
    std::fprintf(stderr, "oplrender: %s names no card with its filter on (a \"# card MODEL ... filter auto\" line)\n",
                 argv[1]);
    return 1;
  }
  const bool to_stdout = std::strcmp(argv[2], "-") == 0;
  if (!to_stdout && (std::strcmp(argv[1], argv[2]) == 0 || files::same_file(argv[1], argv[2]))) {
    std::fprintf(stderr, "oplrender: will not write '%s': it is the input file '%s'\n", argv[2], argv[1]);
    return 2;
  }
  // A reader that goes away (a pipe closed) is a failed write, told in a
  // line, not the end of the program by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // A file appears whole or not at all; a device or a FIFO is written in place.
  files::ReplacingFile target;
  base::Fault fault;
  if (!to_stdout && !target.open(argv[2], &fault)) {
    std::fprintf(stderr, "oplrender: %s %s\n", argv[2], fault.what.c_str());
    return 1;
  }
  std::FILE* out = to_stdout ? stdout : std::fopen(target.write_path().c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "oplrender: cannot create %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  chip::Synth synth(program.kind);
  std::string bytes;
  int write_error = 0;
  std::vector<int16_t> filtered;
  reglog::play_log(program, synth, [&](const int16_t* s, size_t frames) {
    if (write_error) return;
    if (output) {
      filtered.assign(s, s + frames * 2);
      output->process(filtered.data(), frames);
      s = filtered.data();
    }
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
    if (std::fwrite(data, 1, frames * 4, out) != frames * 4) write_error = errno ? errno : EIO;
  });
  if (std::fflush(out) != 0 && !write_error) write_error = errno;
  if (!to_stdout && std::fclose(out) != 0 && !write_error) write_error = errno;
  if (!write_error && !to_stdout && !target.commit(&fault)) {
    std::fprintf(stderr, "oplrender: %s %s\n", argv[2], fault.what.c_str());
    return 1;
  }
  if (write_error) {
    // Only the temporary file goes (the destructor); what was at OUT stays.
    std::fprintf(stderr, "oplrender: cannot write %s: %s\n", argv[2], std::strerror(write_error));
    return 1;
  }
  return 0;
}
