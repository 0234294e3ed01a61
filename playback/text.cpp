// The music's texts; see text.h.
#include "playback/text.h"

#include <cstdio>

namespace playback {

// A path that ends in a slash gives an empty string.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock_text(double seconds) {
  // The fraction is cut, not rounded, and a negative or NaN time counts as 0: 3725.9 gives
  // 1:02:05, 59.9 gives 0:59.
  const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace playback
