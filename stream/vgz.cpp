// The VGZ reader: a VGM file compressed with gzip (zlib), unpacked in memory
// up to kMaxBytes and read as VGM. A file that unpacks to more is refused
// before more memory is taken; one whose compressed data is cut or damaged
// plays what unpacked cleanly, with a line saying so.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/fault.h"
#include "stream/readers.h"

namespace stream {

namespace {

constexpr uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};  // gzip, deflate
constexpr int kGzipWindow = 16 + MAX_WBITS;            // zlib: a gzip header, the largest window
constexpr size_t kChunk = size_t{1} << 16;

// How an unpacking ended: the whole stream, more than the limit, or cut
// short by damage (`damage` says which and where; `out` holds what unpacked
// cleanly before it).
struct Unpacked {
  enum class End { whole, cut, too_large };
  End end = End::whole;
  base::Fault damage;
};

// Unpacks up to `limit` bytes into *out; `too_large` when there is more.
Unpacked unpack(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out) {
  out->clear();
  Unpacked result;
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) {
    result.end = Unpacked::End::cut;
    result.damage = {"the decompressor cannot start"};
    return result;
  }
  z.next_in = const_cast<Bytef*>(data);
  // zlib counts in 32 bits; a file that large is refused before this.
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    const size_t have = out->size();
    const size_t room = std::min(kChunk, limit + 1 - have);
    out->resize(have + room);
    z.next_out = out->data() + have;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    out->resize(have + (room - z.avail_out));
    if (out->size() > limit) {
      result.end = Unpacked::End::too_large;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    result.end = Unpacked::End::cut;
    if (rc == Z_BUF_ERROR && z.avail_in == 0)
      result.damage = {"its compressed data is cut at byte " + std::to_string(size)};
    else
      result.damage = {"its compressed data is damaged at byte " + std::to_string(z.total_in) +
                       (z.msg ? std::string(" (") + z.msg + ")" : "")};
    break;
  }
  inflateEnd(&z);
  return result;
}

}  // namespace

bool probe_vgz(const uint8_t* data, size_t size, const ReadOptions& options) {
  if (size < sizeof kGzipMagic || std::memcmp(data, kGzipMagic, sizeof kGzipMagic) != 0) return false;
  std::vector<uint8_t> head;
  unpack(data, size, 4, &head);
  return probe_vgm(head.data(), head.size(), options);
}

bool read_vgz(const uint8_t* data, size_t size, const ReadOptions& options, Stream* s, base::Fault* fault) {
  if (size > kMaxBytes)
    return refuse(fault, "is larger than a stream file's " + std::to_string(kMaxBytes >> 20) + " MiB");
  std::vector<uint8_t> vgm;
  const Unpacked how = unpack(data, size, kMaxBytes, &vgm);
  if (how.end == Unpacked::End::too_large)
    return refuse(fault, "unpacks to more than a stream file's " + std::to_string(kMaxBytes >> 20) + " MiB");
  const bool cut = how.end == Unpacked::End::cut;
  if (cut && !probe_vgm(vgm.data(), vgm.size(), options)) return refuse(fault, "is damaged: " + how.damage.what);
  if (!read_vgm(vgm.data(), vgm.size(), options, s, fault)) {
    // Its places are in the unpacked data, not in the file.
    if (!fault->where.empty()) fault->where += " of its unpacked data";
    return false;
  }
  s->format = Format::vgz;
  if (cut) s->dropped.insert(s->dropped.begin(), how.damage.what + ": what unpacked before it is played");
  return true;
}

}  // namespace stream
