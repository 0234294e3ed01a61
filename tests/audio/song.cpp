#include "song.h"

#include "audio/sink.h"

#include <signal.h>
#include <sndfile.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test_song {

namespace {

constexpr uint16_t kPort = 0x388;
unsigned g_ticks = 0;
int g_release = 10;

void reg(uint16_t r, uint8_t v) {
  outportb(kPort, static_cast<uint8_t>(r));
  outportb(kPort + 1, v);
}

// Key on at a pitch from a short cycle every 25 ticks (half a second), key
// off 12 ticks later.
void tick() {
  static const uint8_t kFnumLow[] = {0x6B, 0x98, 0xCA, 0x20};
  const unsigned t = g_ticks++;
  if (t % 25 == 0) {
    reg(0xA0, kFnumLow[(t / 25) % 4]);
    reg(0xB0, 0x31);  // key on, block 4
  } else if (t % 25 == 12) {
    reg(0xB0, 0x11);
  }
}

}  // namespace

void start(int release_rate, const std::string& log_path) {
  platform::CardConfig cfg;
  cfg.chip = chip::ChipKind::opl3;
  platform::machine().configure(cfg);
  if (!log_path.empty()) platform::machine().start_register_log(log_path);
  g_ticks = 0;
  g_release = release_rate;
  reg(0x01, 0x20);
  reg(0x20, 0x21);  // modulator: sustained, multiplier 1
  reg(0x23, 0x21);  // carrier: sustained, multiplier 1
  reg(0x40, 0x3F);  // modulator silent
  reg(0x43, 0x00);  // carrier at full level
  reg(0x60, 0xF0);  // fast attack, no decay
  reg(0x63, 0xF0);
  reg(0x80, static_cast<uint8_t>(g_release));
  reg(0x83, static_cast<uint8_t>(g_release));  // sustain level 0, release rate
  reg(0xC0, 0x30);                             // both outputs, FM
  platform::machine().install_int_ex(tick, 23863);
}

void stop() { platform::machine().remove_int(tick); }

void key_off() { reg(0xB0, 0x11); }

unsigned ticks() { return g_ticks; }

bool read_sound(const std::string& path, Sound* out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  out->rate = info.samplerate;
  out->channels = info.channels;
  out->samples.assign(static_cast<size_t>(info.frames * info.channels), 0);
  const sf_count_t got = sf_readf_short(f, out->samples.data(), info.frames);
  sf_close(f);
  return got == info.frames;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string scratch(const std::string& name) {
  // Made on first use, removed when the test process ends. A test process
  // that did not end normally (killed at its time limit, or stopped by a
  // sanitizer's report) leaves its folder: the folders of processes that are
  // gone are removed here.
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("voz-audio-" + std::to_string(getpid()));
    Folder() {
      const std::string prefix = "voz-audio-";
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        if (kill(static_cast<pid_t>(std::stol(digits)), 0) != 0 && errno == ESRCH) {
          std::error_code ignored;
          std::filesystem::remove_all(e.path(), ignored);
        }
      }
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return (folder.path / name).string();
}

std::vector<uint8_t> from_first_sound(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0)
    at += 4;
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
}

double rms(const std::vector<int16_t>& stereo, size_t from, size_t to) {
  if (to <= from) return 0.0;
  double sum = 0;
  for (size_t i = from * 2; i < to * 2; ++i) sum += static_cast<double>(stereo[i]) * stereo[i];
  return std::sqrt(sum / static_cast<double>((to - from) * 2));
}

audio::RenderResult render_file(const FileRequest& request, const audio::RenderHooks& hooks) {
  const std::unique_ptr<audio::Sink> sink = audio::file_sink(request.path, request.format);
  return audio::render(platform::machine(), request, hooks, *sink);
}

}  // namespace test_song
