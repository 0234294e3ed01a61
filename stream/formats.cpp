// The table of stream readers, reading a file, and what every reader shares.
#include <cstdio>
#include <cstring>

#include "files/files.h"
#include "stream/readers.h"

namespace stream {

const char* format_name(Format format) {
  switch (format) {
    case Format::vgm:
      return "VGM";
    case Format::vgz:
      return "VGZ";
    case Format::dro:
      return "DOSBox DRO";
    case Format::imf:
      return "id IMF";
    case Format::register_log:
      return "register log";
  }
  return "";
}

// A dual card gives one YM3812 entry with 2 in its last field, not two entries; a single OPL2
// gives the same entry with 1.
std::vector<ChipInfo> chips_of(chip::ChipKind kind) {
  if (kind == chip::ChipKind::opl3) return {{"YMF262", kYmf262Clock, 1}};
  return {{"YM3812", kYm3812Clock, kind == chip::ChipKind::dual ? 2 : 1}};
}

// A stream without a loop yields a default Loop, so a caller that must tell the two apart has to
// look at stream.loop itself.
Loop loop_of(const Stream& stream) { return stream.loop.value_or(Loop{}); }

const std::vector<Reader>& readers() {
  // Those with a signature first; IMF, known by its name alone, last.
  static const std::vector<Reader> table = {
      {Format::vgm, probe_vgm, read_vgm}, {Format::vgz, probe_vgz, read_vgz},
      {Format::dro, probe_dro, read_dro}, {Format::register_log, probe_text_log, read_text_log},
      {Format::imf, probe_imf, read_imf},
  };
  return table;
}

const Reader* find_reader(const uint8_t* data, size_t size, const ReadOptions& options) {
  // The first match wins, so table order matters: a DRO file named x.imf is read as DRO, because
  // probe_imf looks only at the extension and comes last.
  for (const Reader& r : readers())
    if (r.probe(data, size, options)) return &r;
  return nullptr;
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes, base::Fault* fault) {
  const std::string limit = "a stream file's " + std::to_string(kMaxBytes >> 20) + " MiB";
  base::Fault why;
  if (!files::read_file(path, kMaxBytes, bytes, &why)) {
    switch (why.kind) {
      case base::Fault::Kind::too_large:
        return refuse(fault, "is " + std::to_string(why.size) + " bytes long, more than " + limit);
      case base::Fault::Kind::cannot_read:
        return refuse(fault, "cannot be read completely");
      default:
        return refuse(fault, why.what);
    }
  }
  if (bytes->empty()) return refuse(fault, "is empty");
  return true;
}

// On false the stream may already be partly filled: the DRO and IMF readers reset it and then
// write into it before they can refuse.
bool read_stream(const uint8_t* data, size_t size, const ReadOptions& options, Stream* stream, base::Fault* fault) {
  const Reader* reader = find_reader(data, size, options);
  if (!reader)
    return refuse(fault, "is not a register stream of a known kind (VGM, VGZ, DOSBox DRO, id IMF, register log)");
  if (!reader->read(data, size, options, stream, fault)) return false;
  if (stream->writes.empty()) return refuse(fault, "holds no register writes");
  // The DRO and IMF readers end with a length no earlier than their last write; this raises any
  // length that falls short. back() needs the check for no writes above.
  if (stream->writes.back().time > stream->length) stream->length = stream->writes.back().time;
  if (frame_at(stream->length, stream->units) == 0)
    return refuse(fault, "takes no time: all its writes fall on its first frame");
  return true;
}

bool read_stream_file(const std::string& path, const ReadOptions& options, Stream* stream, base::Fault* fault) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes, fault)) return false;
  ReadOptions named = options;
  // A name given by the caller wins over the path. Without either, probe_imf would see no
  // extension, and a .wlf file could not get its own rate.
  if (named.name.empty()) named.name = path;
  return read_stream(bytes.data(), bytes.size(), named, stream, fault);
}

}  // namespace stream
