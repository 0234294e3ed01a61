// The one error value; see fault.h.
#include "base/fault.h"

namespace base {

std::string fault_text(const Fault& fault) {
  if (fault.where.empty()) return fault.what;
  return fault.what + " (at " + fault.where + ")";
}

std::string fault_line(const Fault& fault) {
  if (fault.file.empty()) return "vozivezivu: " + fault_text(fault);
  return "vozivezivu: " + fault.file + " " + fault_text(fault);
}

}  // namespace base
