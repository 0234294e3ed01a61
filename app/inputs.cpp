// Inputs that can be read only once: see inputs.h.
#include "app/inputs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// The descriptor a name stands for: /dev/stdin, /dev/fd/N or
// /proc/self/fd/N; -1 for any other name.
int descriptor_of(const std::string& name) {
  if (name == "/dev/stdin") return STDIN_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0 || name.size() == n) continue;
    char* end = nullptr;
    const long fd = std::strtol(name.c_str() + n, &end, 10);
    if (*end == '\0' && fd >= 0 && fd < 1 << 20) return static_cast<int>(fd);
  }
  return -1;
}

// The whole of `fd` into a new memory file; its descriptor, or -1 with
// *fault set.
int copy_to_memory(int fd, const std::string& shown, base::Fault* fault) {
  const int copy = memfd_create("vozivezivu-input", MFD_CLOEXEC);
  if (copy < 0) {
    base::fail(fault, {"cannot hold " + shown + " in memory: " + std::strerror(errno)});
    return -1;
  }
  size_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      base::fail(fault, {std::string("cannot be read: ") + std::strerror(errno), "", shown});
      break;
    }
    if (n == 0) return copy;
    total += static_cast<size_t>(n);
    if (total > kMaxPipedInput) {
      base::fail(fault,
                 {"is too large to be music (more than " + std::to_string(kMaxPipedInput >> 20) + " MiB)", "", shown});
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(copy, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        base::fail(fault, {"cannot hold " + shown + " in memory: " + std::strerror(errno)});
        close(copy);
        return -1;
      }
      done += w;
    }
  }
  close(copy);
  return -1;
}

}  // namespace

bool hold_piped_inputs(std::vector<std::string>* files, base::Fault* fault) {
  for (std::string& file : *files) {
    if (file == "-") file = "/dev/stdin";
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
    const std::string shown = file == "/dev/stdin" ? "standard input" : file;
    const int target = descriptor_of(file);
    const int source = target >= 0 ? target : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) continue;  // the loader says why
    const int copy = copy_to_memory(source, shown, fault);
    if (copy < 0) return false;
    if (target >= 0) {
      // The copy under the input's own number: its name now opens the copy.
      if (dup2(copy, target) < 0)
        return base::fail(fault, {"cannot hold " + shown + " in memory: " + std::strerror(errno)});
      close(copy);
    } else {
      close(source);
      file = "/dev/fd/" + std::to_string(copy);
      fcntl(copy, F_SETFD, 0);
    }
  }
  return true;
}

}  // namespace app
