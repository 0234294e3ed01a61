// Little-endian numbers in a file's bytes, as the module, stream and
// register-log formats store them, and a cursor that reads a file image in
// order without ever passing its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {

// The unsigned number of `bytes` bytes (1 to 4) at data[at], lowest byte
// first; the caller has checked that they lie inside the data.
constexpr uint32_t read_le(const uint8_t* data, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data[at + i];
  return v;
}

// `value` as `bytes` bytes (1 to 4) at data[at], lowest byte first.
inline void write_le(uint8_t* data, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads a file image from its start; every read says whether the bytes were
// there, and a read that would pass the end takes nothing.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool byte(uint8_t* out) {
    if (pos_ >= size_) return false;
    *out = data_[pos_++];
    return true;
  }
  bool bytes(void* out, size_t n) {
    if (size_ - pos_ < n) return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(size_t n) {
    if (size_ - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  // To `pos`, or to the end when `pos` lies past it.
  void seek(size_t pos) { pos_ = pos < size_ ? pos : size_; }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace base
