// Readable names for the cases of parameterised suites: a failure then
// names its case ("Cases/EachEffectActsOnceWithinItsLimits.Holds/
// volume_slide_51_from_10_is_one_up", "where GetParam() = volume slide 51
// from 10 is one up") instead of the bytes of its record.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace testnames {

// A test name from a description: its letters and digits, each run of
// other characters one underscore.
inline std::string case_name(const std::string& what) {
  std::string name;
  for (const char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "unnamed" : name;
}

// The name generator of suites whose cases carry their description in `what`.
struct ByWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.what);
  }
};

// A case with a description prints as it, in the list of tests and in a
// failure's "where GetParam() = ...". Found by argument-dependent lookup:
// a file whose cases have a `what` says `using testnames::PrintTo;` in the
// namespace that holds them.
template <class Case>
requires requires(const Case& c) { std::string(c.what); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

}  // namespace testnames
