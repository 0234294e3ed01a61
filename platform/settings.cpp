// The program's own settings files: see settings.h.
#include "platform/settings.h"

#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "files/files.h"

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

// Something is at `path` (a file of any kind, a link even to nothing that
// stat can follow): the library would try to read it.
bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string program_folder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  const std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

// The one file the library reads its own settings from: the first of its
// places where something is.
std::string library_file() {
  std::vector<std::string> places;
  if (const std::string folder = program_folder(); !folder.empty()) places.push_back(folder + "/allegro.cfg");
  if (const char* dir = std::getenv("ALLEGRO"); dir && *dir) places.push_back(std::string(dir) + "/allegro.cfg");
  if (const char* home = std::getenv("HOME"); home && *home) {
    places.push_back(std::string(home) + "/allegro.cfg");
    places.push_back(std::string(home) + "/.allegrorc");
  }
  places.push_back("/etc/allegro.cfg");
  places.push_back("/etc/allegrorc");
  for (const std::string& p : places)
    if (exists(p)) return p;
  return "";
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

// The length of the well-formed UTF-8 sequence at text[i] (RFC 3629: the
// shortest form, no surrogates, nothing past U+10FFFF), or 0. The library's
// decoder takes longer and larger sequences too, and loops forever on some.
size_t utf8_length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return lead == 0 ? 0 : 1;
  size_t n;
  uint32_t cp, least;
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2, cp = lead & 0x1Fu, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF)
    n = 3, cp = lead & 0x0Fu, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4)
    n = 4, cp = lead & 0x07u, least = 0x10000;
  else
    return 0;
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Whether every byte of the text is UTF-8 and none is NUL; false with where
// the first that is not stands in *fault, in words that follow the file's
// name.
bool check_text(const std::string& text, base::Fault* fault) {
  int line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      ++line;
      line_start = ++i;
      continue;
    }
    const size_t n = utf8_length(text, i);
    if (n == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<uint8_t>(text[i]));
      return base::fail(fault,
                        {"line " + std::to_string(line) + ": the byte " + byte + " at column " +
                         std::to_string(i - line_start + 1) + (text[i] == 0 ? " is a NUL byte" : " is not UTF-8 text") +
                         ", which the game library cannot read; save the file as UTF-8 text"});
    }
    i += n;
  }
  return true;
}

std::string comment_error(const std::string& where, const std::string& section, const std::string& key,
                          const std::string& value) {
  return where + ": the value of " + key + " in [" + section + "] holds a comment (\"" + value +
         "\"); put comments on lines of their own, starting with #";
}

// Each "key = value" line of a settings text, with its section, its value as
// written (after the "=") and its line number, until `entry` returns true.
// The raw text is read here because the library drops a value's trailing
// spaces and keeps an inline comment as part of it: both are found where the
// file's own line is still known.
template <typename Entry>
void for_each_entry(const std::string& text, Entry entry) {
  std::string section;
  size_t begin = 0;
  for (int number = 1; begin < text.size(); ++number) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      section = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (entry(section, trim(line.substr(0, eq)), line.substr(eq + 1), number)) return;
  }
}

// The values of the checked sections: an inline comment in any file, spaces
// after a value in the program's own (the library's file may keep them: the
// library drops them). False with the first that is not as it should be in
// *fault.
bool check_values(const std::string& text, bool own, base::Fault* fault) {
  std::string err;
  for_each_entry(text, [&](const std::string& section, const std::string& key, const std::string& raw, int number) {
    if (!is_checked_section(section)) return false;
    const std::string value = trim(raw);
    const std::string where = "line " + std::to_string(number);
    if (holds_comment(value))
      err = comment_error(where, section, key, value);
    else if (own && !value.empty() && is_space(raw.back()))
      err = where + ": the value of " + key + " in [" + section + "] ends in spaces (\"" + value +
            "\" and the spaces after it); remove them";
    return !err.empty();
  });
  return err.empty() || base::fail(fault, {err});
}

struct SettingsText {
  std::string path;
  std::string text;
};

// Every settings file, read and checked once.
struct CheckedSettings {
  std::vector<SettingsText> own;       // the program's files that passed, the user's first
  std::optional<base::Fault> refusal;  // the first refusal, if there is one
};

const CheckedSettings& checked_settings() {
  static std::once_flag once;
  static CheckedSettings checked;
  std::call_once(once, [] {
    const auto read = [&](const std::string& path, bool own) {
      std::vector<uint8_t> bytes;
      base::Fault why;
      bool ok = files::read_file(path, kMaxSettingsBytes, &bytes, &why);
      if (!ok) {
        if (why.kind == base::Fault::Kind::too_large)
          why.what = "is longer than a settings file's " + std::to_string(kMaxSettingsBytes / 1024) + " KiB";
      } else {
        const std::string text(bytes.begin(), bytes.end());
        ok = check_text(text, &why) && check_values(text, own, &why);
        if (ok && own) checked.own.push_back({path, text});
      }
      if (!ok && !checked.refusal) checked.refusal = base::Fault{why.what, "", path};
    };
    for (const std::string& path : settings_files()) read(path, true);
    if (const std::string library = library_file(); !library.empty()) read(library, false);
  });
  return checked;
}

}  // namespace

std::vector<std::string> settings_files() {
  std::vector<std::string> files;
  for (const std::string& path : {user_file(), std::string(kSystemFile)})
    if (exists(path)) files.push_back(path);
  return files;
}

std::string settings_file_of(const std::string& section, const std::string& key) {
  for (const SettingsText& file : checked_settings().own) {
    bool found = false;
    for_each_entry(file.text, [&](const std::string& s, const std::string& k, const std::string&, int) {
      return found = s == section && k == key;
    });
    if (found) return file.path;
  }
  return "the game library's settings (allegro.cfg or ~/.allegrorc)";
}

std::string setting_place(const std::string& section, const std::string& key) {
  for (const SettingsText& file : checked_settings().own) {
    int line = 0;
    for_each_entry(file.text, [&](const std::string& s, const std::string& k, const std::string&, int number) {
      if (s != section || k != key) return false;
      line = number;
      return true;
    });
    if (line > 0) return file.path + " line " + std::to_string(line) + ", key " + key;
  }
  return "the game library's settings (allegro.cfg or ~/.allegrorc), key " + key;
}

void load_settings() {
  // The user's file first: the library takes the first of two equal keys.
  std::string data;
  for (const SettingsText& file : checked_settings().own) data += file.text + "\n";
  if (!data.empty()) override_config_data(data.data(), static_cast<int>(data.size()));
}

bool check_settings(base::Fault* fault) {
  const CheckedSettings& checked = checked_settings();
  return !checked.refusal || base::fail(fault, *checked.refusal);
}

}  // namespace platform
