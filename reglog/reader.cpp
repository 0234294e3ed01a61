// Reading register-log programs in the text format; see register_log.h.
#include "reglog/register_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/files.h"

namespace reglog {

namespace {

// The whole text must be one number no greater than max; otherwise the result is false and *out
// keeps its old value. Twenty characters are enough for the largest 64-bit value in decimal. In
// base 16, strtoull also takes a 0x prefix, so "0x20" and "20" read alike.
bool parse_number(const std::string& text, int base, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old error would reject a good
  // number. On overflow it returns the largest value, which v > max cannot catch when max is
  // UINT64_MAX, as for "g".
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // The sign is tested because strtoull accepts "-1" and wraps it to a huge value.
  if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// The program is emptied first and filled line by line, so after a failure it holds the steps
// before the bad line.
bool parse_log(std::istream& in, LogProgram* program, base::Fault* fault) {
  *program = LogProgram{};
  bool have_chip = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // getline leaves the carriage return of a CRLF line ending in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string op, a, b, extra;
    words >> op;
    if (op.empty() || op[0] == '#') continue;
    words >> a >> b >> extra;
    auto fail = [&](const std::string& what) {
      return base::fail(fault, {"line " + std::to_string(number) + ": " + what});
    };
    if (!extra.empty()) return fail("too many fields");
    if (op == "chip") {
      if (have_chip) return fail("a second \"chip\" line");
      if (!b.empty()) return fail("too many fields");
      chip::ChipKind kind;
      if (!chip::parse_chip_kind(a, &kind) || kind == chip::ChipKind::none)
        return fail("unknown chip \"" + a + "\" (opl2, dual or opl3)");
      program->kind = kind;
      have_chip = true;
      continue;
    }
    if (!have_chip) return fail("\"chip\" must come first");
    if (op == "w") {
      uint64_t reg = 0, value = 0;
      if (b.empty()) return fail("\"w\" needs a register and a value");
      if (!parse_number(a, 16, 0x1FF, &reg)) return fail("bad register \"" + a + "\" (hexadecimal 000-1FF)");
      if (!parse_number(b, 16, 0xFF, &value)) return fail("bad value \"" + b + "\" (hexadecimal 00-FF)");
      program->steps.push_back({LogStep::write, static_cast<uint16_t>(reg), static_cast<uint8_t>(value), 0});
    } else if (op == "g") {
      uint64_t frames = 0;
      if (a.empty()) return fail("\"g\" needs a frame count");
      if (!b.empty()) return fail("too many fields");
      if (!parse_number(a, 10, UINT64_MAX, &frames)) return fail("bad frame count \"" + a + "\"");
      // The total so far never exceeds the limit, so this subtraction cannot wrap, while adding a
      // huge count to the total could.
      if (frames > kMaxLogFrames - program->frames)
        return fail("\"g " + a + "\" takes the log past ten hours (" + std::to_string(kMaxLogFrames) + " frames)");
      program->steps.push_back({LogStep::generate, 0, 0, frames});
      program->frames += frames;
    } else {
      return fail("unknown item \"" + op + "\"");
    }
  }
  if (!have_chip) return base::fail(fault, {"no \"chip\" line"});
  return true;
}

bool read_log_file(const std::string& path, LogProgram* program, base::Fault* fault) {
  base::Fault why;
  if (!files::check_file(path, kMaxLogBytes, &why)) {
    if (why.kind == base::Fault::Kind::too_large)
      why.what = "is longer than a register log may be (" + std::to_string(kMaxLogBytes >> 20) + " MiB)";
    return base::fail(fault, std::move(why));
  }
  std::ifstream in(path);
  if (!in) {
    why = base::Fault("cannot open " + path);
    why.kind = base::Fault::Kind::cannot_open;
    return base::fail(fault, std::move(why));
  }
  if (!parse_log(in, program, &why)) {
    // parse_log sees only a stream, so the path is added here; log_fault_text needs it to name the
    // file.
    why.file = path;
    return base::fail(fault, std::move(why));
  }
  return true;
}

std::string log_fault_text(const base::Fault& fault) {
  if (fault.file.empty()) return fault.what;
  return fault.file + (fault.kind == base::Fault::Kind::other ? ": " : " ") + fault.what;
}

std::vector<int16_t> render_log(const LogProgram& program) {
  std::vector<int16_t> out;
  // Each frame is two samples of two bytes, so a log at the ten-hour limit needs about 7 GB here.
  out.reserve(static_cast<size_t>(program.frames * 2));
  Synth synth(program.kind);
  // n counts frames, hence n * 2 samples; they are copied because play_log reuses its block
  // buffer.
  play_log(program, synth, [&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n * 2); });
  return out;
}

}  // namespace reglog
