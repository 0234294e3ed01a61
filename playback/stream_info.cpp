// --info for a register stream: its format, chips, length, loop, writes and
// tag; see stream_session.h.
#include <cstdio>
#include <string>
#include <utility>

#include "base/text.h"
#include "playback/stream_session.h"

namespace playback {

namespace {

// "2:05.310"
std::string stream_time(uint64_t units, uint32_t per_second) {
  // The remainder is below per_second, which must not be zero, so multiplying it by 1000 stays
  // within 64 bits. The division truncates: 1000 units at 700 a second are 1 second and 300 units,
  // shown as .428.
  char ms[24];
  std::snprintf(ms, sizeof ms, ".%03llu", static_cast<unsigned long long>(units % per_second * 1000 / per_second));
  return base::clock_text(static_cast<double>(units / per_second)) + ms;
}

const char* card_words(chip::ChipKind kind) {
  switch (kind) {
    case chip::ChipKind::opl2:
      return "one OPL2";
    case chip::ChipKind::dual:
      return "two OPL2s";
    case chip::ChipKind::opl3:
      return "an OPL3";
    case chip::ChipKind::none:
      break;
  }
  return "no FM chip";
}

}  // namespace

// On failure nothing has been printed and false is returned; `fault` must not be null, since the
// path is stored in it.
bool print_stream_info(const char* path, const FormatSettings& settings, std::FILE* out, base::Fault* fault) {
  stream::ReadOptions options;
  options.name = path;
  options.imf_rate = settings.imf_rate;
  stream::Stream s;
  if (!stream::read_stream_file(path, options, &s, fault)) {
    fault->file = path;
    return false;
  }
  std::fprintf(out, "File:      %s\n", path);
  std::fprintf(out, "Format:    %s%s%s\n", stream::format_name(s.format), s.version.empty() ? "" : " ",
               s.version.c_str());
  std::string chips;
  for (const stream::ChipInfo& c : s.chips) {
    if (!chips.empty()) chips += ", ";
    // The count is put in front only above one, as in "2 x ".
    chips += (c.count > 1 ? std::to_string(c.count) + " x " : "") + c.name + " at " + std::to_string(c.clock) + " Hz";
  }
  std::fprintf(out, "Chips:     %s (plays on %s)\n", chips.c_str(), card_words(s.chip));
  std::fprintf(out, "Length:    %s (%llu units of 1/%u s)\n", stream_time(s.length, s.units).c_str(),
               static_cast<unsigned long long>(s.length), s.units);
  // A loop runs from its start time to the stream's end, so its length is the difference of the
  // two. Without one, only the two VGM formats are reported as having none; the others are
  // described as looping from the start.
  if (s.loop)
    std::fprintf(out, "Loop:      from %s, %s long\n", stream_time(s.loop->time, s.units).c_str(),
                 stream_time(s.length - s.loop->time, s.units).c_str());
  else
    std::fprintf(out, "Loop:      %s\n",
                 s.format == stream::Format::vgm || s.format == stream::Format::vgz
                     ? "none (--loops plays it again from the start)"
                     : "from the start");
  std::fprintf(out, "Writes:    %zu\n", s.writes.size());
  // The table points at the strings inside `s` rather than copying them, so `s` must outlive it.
  const std::pair<const char*, const std::string*> tag[] = {
      {"Track", &s.tag.track}, {"Game", &s.tag.game},     {"System", &s.tag.system}, {"Author", &s.tag.author},
      {"Date", &s.tag.date},   {"Ripper", &s.tag.ripper}, {"Notes", &s.tag.notes}};
  // The colon joins the name before padding to ten columns, which lines the values up with those
  // of the fixed labels above. Empty tag fields get no line.
  for (const auto& [name, text] : tag)
    if (!text->empty()) std::fprintf(out, "%-10s %s\n", (std::string(name) + ":").c_str(), text->c_str());
  // What the reader dropped is listed but does not count as a failure.
  for (const std::string& line : s.dropped) std::fprintf(out, "Dropped:   %s\n", line.c_str());
  return true;
}

}  // namespace playback
