/*
 * Runs the FM driver against an emulated card and records its output at two levels. The port
 * observer sees single accesses, logs them while port_logging is on and can replace the values
 * read; a write listener collects whole register writes in writes_. A test puts in a card,
 * installs or detects, then takes the writes or has tested_ports() work out the probed ports from
 * the log. The log, its switch and the status script are globals that outlive a fixture, so SetUp
 * resets them before each test.
 */
#include "fm_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <mutex>

#include "platform/allegro_system.h"

namespace fmtest {
std::vector<PortOp> port_log;
bool port_logging = false;
std::function<std::optional<uint8_t>(uint16_t port)> status_script;

namespace {
// Every port access the driver makes, seen on the machine's ports.
class PortLog : public platform::PortObserver {
 public:
  void out(uint16_t port, uint8_t value) override {
    if (port_logging) port_log.push_back({true, port, value});
  }
  // value arrives as the card's answer. A script that returns nullopt leaves it alone, and the log
  // holds what the driver finally receives.
  uint8_t in(uint16_t port, uint8_t value) override {
    if (status_script) {
      if (auto v = status_script(port)) value = *v;
    }
    if (port_logging) port_log.push_back({false, port, value});
    return value;
  }
} port_observer;
}  // namespace
}  // namespace fmtest

namespace fmtest {

std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << "{0x" << std::hex << std::setw(3) << std::setfill('0') << w.reg << " <- 0x" << std::setw(2) << w.value
            << std::dec << "}";
}

std::ostream& operator<<(std::ostream& os, const PortOp& p) {
  return os << (p.write ? "out 0x" : "in 0x") << std::hex << p.port << " 0x" << p.value << std::dec;
}

// The id packs four characters, highest byte first: 0x4F504C32 gives "OPL2".
std::string id_name(int id) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((id >> shift) & 0xFF);
  return s;
}

std::vector<int> tested_ports() {
  struct RegWrite {
    int port, reg, value;
  };
  std::vector<RegWrite> writes;
  // Writing i + 1 < size() keeps an empty log from wrapping the unsigned size. Each address write
  // is paired with the next write, skipping the delay reads: out 0x388 0x04, then out 0x389 0x60
  // becomes {0x388, 0x04, 0x60}.
  for (size_t i = 0; i + 1 < port_log.size(); i++) {
    const PortOp& number = port_log[i];
    if (!number.write) continue;
    // The value write that follows on port + 1, after the delay reads.
    for (size_t j = i + 1; j < port_log.size(); j++) {
      if (!port_log[j].write) continue;
      if (port_log[j].port == number.port + 1) writes.push_back({number.port, number.value, port_log[j].value});
      i = j;
      break;
    }
  }
  std::vector<int> ports;
  for (size_t i = 0; i + 1 < writes.size(); i++) {
    const RegWrite &a = writes[i], &b = writes[i + 1];
    if (a.reg == 0x01 && a.value == 0x00 && b.port == a.port && b.reg == 0x04 && b.value == 0x60)
      ports.push_back(a.port);
  }
  return ports;
}

namespace {
std::once_flag library_started;
}

void FmTest::SetUp() {
  std::call_once(library_started, [] { ASSERT_TRUE(platform::start_library(false)) << allegro_error; });
  // An empty configuration: no fm_port, no bank files, unless a test sets them.
  set_config_data("", 0);
  fm::register_midi_drivers();
  reserve_voices(-1, 9);
  status_script = nullptr;
  port_log.clear();
  port_logging = false;
  platform::machine().set_port_observer(&port_observer);
  // The listener added next captures this fixture, and each test has its own, so old listeners
  // must go here and in TearDown.
  platform::machine().clear_write_listeners();
  platform::machine().add_write_listener([this](uint16_t reg, uint8_t value, uint64_t) {
    writes_.push_back({reg, value});
  });
  use_card(chip::ChipKind::opl3);
  _midi_tick = 1;
}

void FmTest::TearDown() {
  remove();
  platform::machine().set_port_observer(nullptr);
  platform::machine().clear_write_listeners();
  status_script = nullptr;
  port_logging = false;
  fm::restore_builtin_banks();
}

void FmTest::use_card(chip::ChipKind chip, int port, int dsp) {
  platform::CardConfig config;
  config.chip = chip;
  config.port = port;
  config.dsp_version = dsp;
  platform::machine().configure(config);
  // Cleared last, so the list starts with the new card. port_log and status_script are not
  // touched; a test that loops over cards resets those itself.
  writes_.clear();
}

int FmTest::install(int id) {
  // Allows repeated installs within a test. Unlike the driver's detect, install_sound returns 0
  // for success.
  remove();
  const int r = install_sound(DIGI_NONE, id, nullptr);
  installed_ = r == 0;
  // The MIDI layer keeps its channels' state from one installation to the
  // next: every test starts from program 0, full volume, centre pan.
  if (installed_) {
    for (int ch = 0; ch < 16; ch++) {
      program(ch, 0);
      controller(ch, 7, 127);
      pan(ch, 64);
    }
  }
  return r;
}

void FmTest::remove() {
  if (installed_) remove_sound();
  installed_ = false;
}

void FmTest::midi(std::vector<unsigned char> bytes) { midi_out(bytes.data(), static_cast<int>(bytes.size())); }

void FmTest::set_sound_config(const char* key, const char* value) { set_config_string("sound", key, value); }

std::vector<Write> FmTest::take_writes() {
  std::vector<Write> w;
  w.swap(writes_);
  return w;
}

std::vector<unsigned char> make_ibk(const std::function<void(int, unsigned char*)>& fill) {
  std::vector<unsigned char> file(4 + 16 * 128, 0);
  file[0] = 'I';
  file[1] = 'B';
  file[2] = 'K';
  file[3] = 0x1A;
  // Record i starts at byte 4 + 16 * i, so the last one fills 2036 to 2051. Bytes that fill leaves
  // alone stay zero.
  for (int i = 0; i < 128; i++) fill(i, &file[4 + 16 * i]);
  return file;
}

std::string write_temp_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  static std::string dir;
  // The folder is made once per process, so a repeated name overwrites the earlier file. The path
  // is returned even if the file could not be opened.
  if (dir.empty()) {
    char tmpl[] = "/tmp/fm_tests.XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir = d ? d : "/tmp";
  }
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace fmtest
