// Test support for the FM driver: a fixture that starts the library without a
// display, puts a card of a given kind in the machine, installs the driver
// through install_sound, and records every register write and port access.
#pragma once

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fm/fm.h"
#include "fm/fm_internal.h"
#include "platform/platform.h"

namespace fmtest {

constexpr int OPL = fm::kIdOpl;
constexpr int OPL2 = fm::kIdOpl2;
constexpr int OPLX = fm::kIdOplx;
constexpr int OPL3 = fm::kIdOpl3;

struct Write {
  int reg;
  int value;
  bool operator==(const Write& o) const { return reg == o.reg && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Write& w);

struct PortOp {
  bool write;
  int port;
  int value;
  bool operator==(const PortOp& o) const { return write == o.write && port == o.port && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const PortOp& p);

// Every port access the driver makes, while recording is on.
extern std::vector<PortOp> port_log;
extern bool port_logging;
// When set, reads of the status port go here instead of the card.
extern std::function<std::optional<uint8_t>(uint16_t port)> status_script;

std::string id_name(int id);

// The base ports at which a presence test started in port_log: register 0x01
// set to 0, then register 0x04 set to 0x60 on the same port pair.
std::vector<int> tested_ports();

class FmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new card in the machine (the clock starts again at 0).
  void use_card(chip::ChipKind chip, int port = 0x388, int dsp = 0x405);
  // install_sound with no digital driver and the given MIDI driver id.
  int install(int id);
  void remove();
  void set_sound_config(const char* key, const char* value);

  // MIDI messages through the library's MIDI layer, which books a voice with
  // its allocator before it calls key_on, and releases it at the note-off.
  void midi(std::vector<unsigned char> bytes);
  void note_on(int channel, int key, int velocity = 127) {
    midi({uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
  }
  void note_off(int channel, int key) { midi({uint8_t(0x80 | channel), uint8_t(key), 0}); }
  void program(int channel, int patch) { midi({uint8_t(0xC0 | channel), uint8_t(patch)}); }
  void controller(int channel, int number, int value) {
    midi({uint8_t(0xB0 | channel), uint8_t(number), uint8_t(value)});
  }
  void pan(int channel, int value) { controller(channel, 10, value); }

  // Register writes that reached the chip since the last take_writes().
  std::vector<Write> take_writes();
  std::vector<Write> writes_;

  bool installed_ = false;
};

// A 2052-byte IBK file (signature and 128 records); record i is filled by `fill`.
std::vector<unsigned char> make_ibk(const std::function<void(int record, unsigned char* bytes)>& fill);
// Writes bytes to a fresh file in the test's temporary folder; returns its path.
std::string write_temp_file(const std::string& name, const std::vector<unsigned char>& bytes);

}  // namespace fmtest
