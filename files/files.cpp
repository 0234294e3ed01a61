// Reading the program's input files; see files.h.
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace files {

namespace {

using base::Fault;

bool refuse(Fault* fault, const std::string& path, Fault::Kind kind, std::string what, uint64_t size = 0,
            int error = 0) {
  Fault why(std::move(what), "", path);
  why.kind = kind;
  why.size = size;
  if (error) why.cause = std::strerror(error);
  return base::fail(fault, std::move(why));
}

// "a FIFO", "a device": what a file that is not a regular one is.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool refuse_stat(const std::string& path, const struct stat& st, size_t max_bytes, base::Fault* fault) {
  if (S_ISDIR(st.st_mode)) return refuse(fault, path, Fault::Kind::folder, "is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    return refuse(fault, path, Fault::Kind::not_regular, std::string("is ") + kind_of(st.st_mode) + ", not a file");
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes)
    return refuse(fault, path, Fault::Kind::too_large,
                  "is " + std::to_string(size) + " bytes long, more than " + std::to_string(max_bytes), size);
  return true;
}

// The file opened for reading, checked: a regular file of at most max_bytes.
// O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer
// (a regular file's reads are not affected by it).
int open_checked(const std::string& path, size_t max_bytes, base::Fault* fault) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return refuse(fault, path, Fault::Kind::cannot_open, std::string("cannot be opened: ") + std::strerror(errno)), -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return refuse(fault, path, Fault::Kind::cannot_open, std::string("cannot be opened: ") + std::strerror(e)), -1;
  }
  if (!refuse_stat(path, st, max_bytes, fault)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Up to `limit` bytes from fd into *bytes; false on a read error.
bool read_up_to(int fd, size_t limit, std::vector<uint8_t>* bytes) {
  uint8_t chunk[65536];
  while (bytes->size() < limit) {
    const size_t want = std::min(sizeof chunk, limit - bytes->size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace

bool read_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes, base::Fault* fault) {
  bytes->clear();
  const int fd = open_checked(path, max_bytes, fault);
  if (fd < 0) return false;
  // One byte more than the cap: a file that grew since it was looked at is
  // found too long, not cut short.
  const bool ok = read_up_to(fd, max_bytes + 1, bytes);
  const int e = errno;
  ::close(fd);
  if (!ok) {
    bytes->clear();
    return refuse(fault, path, Fault::Kind::cannot_read, std::string("cannot be read: ") + std::strerror(e));
  }
  if (bytes->size() > max_bytes) {
    const uint64_t size = bytes->size();
    bytes->clear();
    return refuse(fault, path, Fault::Kind::too_large, "is longer than " + std::to_string(max_bytes) + " bytes", size);
  }
  return true;
}

bool read_head(const std::string& path, size_t count, std::vector<uint8_t>* bytes, base::Fault* fault) {
  bytes->clear();
  const int fd = open_checked(path, SIZE_MAX, fault);
  if (fd < 0) return false;
  const bool ok = read_up_to(fd, count, bytes);
  const int e = errno;
  ::close(fd);
  if (!ok) return refuse(fault, path, Fault::Kind::cannot_read, std::string("cannot be read: ") + std::strerror(e));
  return true;
}

bool check_file(const std::string& path, size_t max_bytes, base::Fault* fault) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return refuse(fault, path, Fault::Kind::cannot_open, std::string("cannot be opened: ") + std::strerror(errno));
  if (!refuse_stat(path, st, max_bytes, fault)) return false;
  return true;
}

}  // namespace files

namespace files {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool ReplacingFile::open(const std::string& path, base::Fault* fault) {
  discard();
  path_ = path;
  struct stat st {};
  in_place_ = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  if (in_place_) return true;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The extension stays last: some writers choose the file's form by it.
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string temp = folder + "." + name + ".XXXXXX" + extension;
  const int fd = mkstemps(temp.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    const int e = errno;
    return refuse(fault, path, Fault::Kind::cannot_write, std::string("cannot be created: ") + std::strerror(e), 0, e);
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);  // the mode a new file gets, not mkstemp's 0600
  ::close(fd);
  temp_ = temp;
  return true;
}

bool ReplacingFile::commit(base::Fault* fault) {
  if (in_place_) return true;
  if (temp_.empty()) return refuse(fault, path_, Fault::Kind::cannot_write, "was not opened");
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  int err = 0;
  if (fd < 0 || fsync(fd) != 0) err = errno;
  if (fd >= 0) ::close(fd);
  if (err == 0 && std::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return refuse(fault, path_, Fault::Kind::cannot_write, std::string("cannot be written: ") + std::strerror(err), 0,
                  err);
  }
  temp_.clear();
  return true;
}

void ReplacingFile::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace files
