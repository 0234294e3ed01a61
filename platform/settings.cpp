// The program's own settings files: see settings.h.
#include "platform/settings.h"

#include <allegro.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

const char* const kSections[] = {"sound", "emulator"};
const char* const kSystemFile = "/etc/vozivezivu.cfg";

std::string user_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/vozivezivu/vozivezivu.cfg";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.config/vozivezivu/vozivezivu.cfg";
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool is_checked_section(const std::string& name) {
  for (const char* s : kSections)
    if (name == s) return true;
  return false;
}

// An inline comment: ";" anywhere, or "#" after a space, in a value.
bool holds_comment(const std::string& value) {
  if (value.find(';') != std::string::npos) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (value[i] == '#' && is_space(value[i - 1])) return true;
  return value.rfind('#', 0) == 0;
}

std::string comment_error(const std::string& where, const std::string& section, const std::string& key,
                          const std::string& value) {
  return where + ": the value of " + key + " in [" + section + "] holds a comment (\"" + value +
         "\"); put comments on lines of their own, starting with #";
}

// The raw text of one of the program's files, line by line: the library
// drops a value's trailing spaces and keeps an inline comment as part of it,
// so both are found here, where the file's own line is still known.
// Each "key = value" line of a settings file, with its section, its value as
// written (after the "=") and its line number, until `entry` returns true.
template <typename Entry>
void for_each_entry(const std::string& path, Entry entry) {
  std::ifstream in(path);
  std::string line, section;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      section = t.substr(1, t.find(']') == std::string::npos ? std::string::npos : t.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (entry(section, trim(line.substr(0, eq)), line.substr(eq + 1), number)) return;
  }
}

std::string check_file(const std::string& path) {
  std::string err;
  for_each_entry(path, [&](const std::string& section, const std::string& key, const std::string& raw, int number) {
    if (!is_checked_section(section)) return false;
    const std::string value = trim(raw);
    const std::string where = path + " line " + std::to_string(number);
    if (holds_comment(value))
      err = comment_error(where, section, key, value);
    else if (!value.empty() && is_space(raw.back()))
      err = where + ": the value of " + key + " in [" + section + "] ends in spaces (\"" + value +
            "\" and the spaces after it); remove them";
    return !err.empty();
  });
  return err;
}

}  // namespace

std::vector<std::string> settings_files() {
  std::vector<std::string> files;
  for (const std::string& path : {user_file(), std::string(kSystemFile)}) {
    if (path.empty()) continue;
    if (std::ifstream(path)) files.push_back(path);
  }
  return files;
}

std::string settings_file_of(const std::string& section, const std::string& key) {
  for (const std::string& path : settings_files()) {
    bool found = false;
    for_each_entry(path, [&](const std::string& s, const std::string& k, const std::string&, int) {
      return found = s == section && k == key;
    });
    if (found) return path;
  }
  return "the game library's settings (allegro.cfg or ~/.allegrorc)";
}

std::string setting_place(const std::string& section, const std::string& key) {
  for (const std::string& path : settings_files()) {
    int line = 0;
    for_each_entry(path, [&](const std::string& s, const std::string& k, const std::string&, int number) {
      if (s != section || k != key) return false;
      line = number;
      return true;
    });
    if (line > 0) return path + " line " + std::to_string(line) + ", key " + key;
  }
  return "the game library's settings (allegro.cfg or ~/.allegrorc), key " + key;
}

void load_settings() {
  // The user's file first: the library takes the first of two equal keys.
  std::string data;
  for (const std::string& path : settings_files()) {
    std::string text;
    if (read_file(path, &text)) data += text + "\n";
  }
  if (!data.empty()) override_config_data(data.data(), static_cast<int>(data.size()));
}

std::string check_settings() {
  for (const std::string& path : settings_files())
    if (std::string err = check_file(path); !err.empty()) return err;
  // The library's own files: what the library read for the keys.
  for (const char* section : kSections) {
    const char** names = nullptr;
    const int n = list_config_entries(section, &names);
    std::string err;
    for (int i = 0; i < n && err.empty(); ++i) {
      if (!names[i] || names[i][0] == '#' || names[i][0] == ';') continue;  // a comment line
      const char* value = get_config_string(section, names[i], "");
      if (value && holds_comment(value)) err = comment_error("the settings", section, names[i], value);
    }
    free_config_entries(&names);
    if (!err.empty()) return err;
  }
  return "";
}

}  // namespace platform
