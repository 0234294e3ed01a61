// The listener's volume: see audio.h.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "audio/audio.h"

namespace audio {

bool parse_volume_percent(const std::string& text, double* percent) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxVolumePercent)
    return false;
  *percent = v;
  return true;
}

void apply_volume(int16_t* stereo, size_t frames, double percent) {
  if (percent == kDefaultVolumePercent) return;
  const double gain = percent / 100.0;
  for (size_t i = 0; i < frames * 2; ++i)
    stereo[i] = static_cast<int16_t>(std::clamp(std::lround(stereo[i] * gain), -32768L, 32767L));
}

}  // namespace audio
