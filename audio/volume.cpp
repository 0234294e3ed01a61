// The listener's volume: see audio.h.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"

namespace audio {

// Turns a volume text into a checked percentage, scales interleaved stereo samples by it, and
// words a warning about samples that passed the 16-bit limits. The count and peak that scaling
// adds to a Clipping are what the warning reports.
bool parse_volume_percent(const std::string& text, double* percent) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also takes "inf" and "nan" and stops quietly at trailing text such as the sign in
  // "50%"; all are refused, and *percent keeps its old value.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxVolumePercent)
    return false;
  *percent = v;
  return true;
}

void apply_volume(int16_t* stereo, size_t frames, double percent, Clipping* clipping) {
  if (percent == kDefaultVolumePercent) return;
  const double gain = percent / 100.0;
  for (size_t i = 0; i < frames * 2; ++i) {
    const long v = std::lround(stereo[i] * gain);
    // At 200 percent a sample of 20000 becomes 40000: it is counted, can raise the peak to 40000,
    // and is stored as 32767.
    if ((v > 32767 || v < -32768) && clipping) {
      ++clipping->samples;
      clipping->peak = std::max(clipping->peak, std::labs(v));
    }
    stereo[i] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
  }
}

std::string clipping_line(const Clipping& clipping, double percent, double gain_db) {
  if (clipping.samples == 0) return "";
  char gain[64] = "";
  if (gain_db != 0) std::snprintf(gain, sizeof gain, " with a gain of %+.1f dB", gain_db);
  char line[260];
  std::snprintf(line, sizeof line,
                "the volume of %g %%%s made %llu sample%s clip (the loudest would have been at %+.1f dBFS); a lower "
                "--volume keeps the sound whole",
                percent, gain, static_cast<unsigned long long>(clipping.samples), clipping.samples == 1 ? "" : "s",
                20.0 * std::log10(static_cast<double>(clipping.peak) / 32768.0));
  return line;
}

}  // namespace audio
