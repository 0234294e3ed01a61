// The music's texts; see text.h.
#include "base/text.h"

#include <cctype>
#include <cstdio>

namespace base {

// Cuts paths at their last slash or dot, strips spaces and quote marks from titles, and writes
// seconds as clock text, each result a new string.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "a.b/song" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string unquoted(const std::string& title) {
  // The size check keeps a lone quote mark from counting as both opening and closing mark.
  if (title.size() >= 2 && (title.front() == '"' || title.front() == '\'') && title.back() == title.front())
    return trimmed(title.substr(1, title.size() - 2));
  return title;
}

std::string clock_text(double seconds) {
  const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
  char buf[32];
  // 3725 seconds give "1:02:05"; 4500 give "1:15:00".
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace base
