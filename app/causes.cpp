// The second line of a failure: see causes.h.
#include "app/causes.h"

#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chip/opl.h"
#include "files/files.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/card.h"
#include "platform/machine.h"
#include "platform/settings.h"

namespace app {

namespace {

std::string hex(long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lX", v);
  return buf;
}

// The bank's bytes (in *bytes); false when the file cannot be read at all:
// it cannot be opened, is a folder or no regular file, is empty or far larger
// than a bank.
bool read_bank(const std::string& path, std::vector<uint8_t>* bytes, base::Fault* fault) {
  constexpr size_t kMaxBankBytes = 1 << 20;  // a bank is 3204 bytes; the names may follow
  if (!files::read_file(path, kMaxBankBytes, bytes, fault)) return false;
  if (bytes->empty()) return base::fail(fault, {"is empty", "", path});
  return true;
}

// An IBK bank: "IBK" and 0x1A, then 128 instruments of 16 bytes (and their
// names, which the driver does not read). A drum bank is read up to the last
// drum key, 81.
constexpr size_t kIbkRecord = 16;
constexpr size_t kIbkHeader = 4;

// Whether the driver can read the bank; false with why not in *fault.
bool ibk_usable(const std::string& path, bool drums, base::Fault* fault) {
  const size_t needed = kIbkHeader + (drums ? 82 : 128) * kIbkRecord;
  std::vector<uint8_t> bytes;
  if (!read_bank(path, &bytes, fault)) return false;
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "IBK\x1a", 4) != 0)
    return base::fail(fault, {"is not an IBK bank (it does not start with \"IBK\")", "", path});
  if (bytes.size() < needed)
    return base::fail(fault, {"is too short for an IBK bank (" + std::to_string(bytes.size()) + " of " +
                                  std::to_string(needed) + " bytes)",
                              "", path});
  return true;
}

bool searched_port(long port) {
  for (int i = 0; fm::kSearchPorts[i]; ++i)
    if (port == fm::kSearchPorts[i]) return true;
  return false;
}

}  // namespace

std::string sound_failure_line() {
  const platform::CardConfig& card = platform::machine().card().config();
  if (card.chip == chip::ChipKind::none)
    return "vozivezivu: the card has no FM chip (chip = none, from --chip or " +
           platform::settings_file_of("emulator", "chip") + ")";
  for (const char* key : {"ibk_file", "ibk_drum_file"}) {
    const char* path = get_config_string("sound", key, nullptr);
    if (!path || !*path) continue;
    if (base::Fault why; !ibk_usable(path, std::strcmp(key, "ibk_drum_file") == 0, &why))
      return std::string("vozivezivu: the ") + key + " setting in " + platform::settings_file_of("sound", key) + ": " +
             path + " " + why.what;
  }
  // Where the chip answers: the port the settings put it at, else the
  // model's AdLib port and, on a Sound Blaster, its own FM ports.
  const platform::CardModelInfo& model = platform::card_model_info(card.model);
  const long fm_port = get_config_hex("sound", "fm_port", -1);
  const long chip_at = card.port >= 0 ? card.port : chip::kDefaultBasePort;
  const auto answers = [&](long port) {
    if (card.port >= 0) return port == card.port;
    return port == chip::kDefaultBasePort ||
           (model.sound_blaster_ports && (port == card.sb_port || port == card.sb_port + 8));
  };
  if (fm_port >= 0 && !answers(fm_port))
    return "vozivezivu: the fm_port setting " + hex(fm_port) + " in " + platform::settings_file_of("sound", "fm_port") +
           " finds no FM chip (the card's chip answers at " + hex(chip_at) + ")";
  if (fm_port < 0 && card.port >= 0 && !searched_port(card.port))
    return "vozivezivu: the chip_port setting " + hex(card.port) + " in " +
           platform::settings_file_of("emulator", "chip_port") +
           " is not a port the driver searches (388, 210 to 260); set fm_port to it too";
  return "";
}

}  // namespace app
