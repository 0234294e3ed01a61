// The limits of the options' values, at both edges: the last value taken
// and the first refused, and the value stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

// One value at or just past an edge; taken says whether the parser must accept it.
struct Limit {
  const char* option;  // with its value
  bool taken;
};

class OptionLimit : public testing::TestWithParam<Limit> {};

// The options parsed into *opt: "" when they are taken, else the line saying why not.
std::string parse_args(std::vector<std::string> args, app::Options* opt) {
  // The parser is given the layout main() gets, with the program's name first. The insertion must
  // come before the pointers are collected, since it may move the strings they point into.
  args.insert(args.begin(), "vozivezivu");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  base::Fault fault;
  return app::parse_options(static_cast<int>(argv.size()), argv.data(), opt, &fault) ? "" : base::fault_text(fault);
}

// The option stands before one file name, as on an ordinary command line.
std::string parse(const std::string& option, app::Options* opt) { return parse_args({option, "x.rad"}, opt); }

// The value the option set, as a number.
double stored(const std::string& option, const app::Options& o) {
  // The name ends at the '=': "--gain=-60" gives --gain.
  const std::string name = option.substr(0, option.find('='));
  // The fallback for a value that was not set lies outside the range the option takes, so an
  // option accepted but not stored fails the comparison. That is why --gain, which takes -60 to
  // 60, falls back to -100 and not to -1.
  if (name == "--seconds") return o.seconds.value_or(-1);
  if (name == "--fade") return o.fade;
  if (name == "--loops") return o.loops.value_or(-1);
  if (name == "--rate") return o.rate;
  if (name == "--scale") return o.scale.value_or(-1);
  if (name == "--volume") return o.volume.value_or(-1);
  if (name == "--loudness") return o.loudness.value_or(1);
  if (name == "--gain") return o.gain.value_or(-100);
  // A new option in the list of limits needs a branch above, or its accepted values are compared
  // with this -1.
  return -1;
}

TEST_P(OptionLimit, TakesTheEdgeAndRefusesBeyondIt) {
  app::Options opt;
  const std::string error = parse(GetParam().option, &opt);
  // For a refused value only the presence of a message counts; its wording and what is left in opt
  // are not looked at.
  if (!GetParam().taken) {
    EXPECT_NE(error, "") << GetParam().option;
    return;
  }
  EXPECT_EQ(error, "") << GetParam().option;
  // The expected number is read from the option's own text, so "--loudness=-60" must store -60.
  // The comparison is exact, which holds the parser to storing the value unrounded and in the unit
  // it was given in.
  EXPECT_EQ(stored(GetParam().option, opt),
            std::stod(std::string(GetParam().option).substr(std::string(GetParam().option).find('=') + 1)));
}

// Of --seconds and --loops the last one given counts, wherever it stands.
TEST(Options, TheLastOfSecondsAndLoopsCounts) {
  app::Options seconds;
  // The later -s has to clear the loops set by -l, not just add a second limit. The files stand
  // between the options to show that they are still gathered in order.
  ASSERT_EQ(parse_args({"-l", "2", "a.rad", "b.mid", "-s", "30", "c.rad"}, &seconds), "");
  EXPECT_EQ(seconds.seconds, 30.0);
  EXPECT_FALSE(seconds.loops);
  EXPECT_EQ(seconds.files, (std::vector<std::string>{"a.rad", "b.mid", "c.rad"}));
  app::Options loops;
  // The same rule in the other direction, with the long forms.
  ASSERT_EQ(parse_args({"--seconds=5", "a.rad", "--loops=3"}, &loops), "");
  EXPECT_EQ(loops.loops, 3);
  EXPECT_FALSE(loops.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, OptionLimit,
    testing::Values(Limit{"--seconds=0.001", true}, Limit{"--seconds=36000", true}, Limit{"--seconds=36000.01", false},
                    Limit{"--seconds=-1", false}, Limit{"--fade=0", true}, Limit{"--fade=36000", true},
                    Limit{"--fade=36000.5", false}, Limit{"--fade=-0.5", false}, Limit{"--loops=1", true},
                    Limit{"--loops=100000", true}, Limit{"--loops=100001", false}, Limit{"--rate=8000", true},
                    Limit{"--rate=7999", false}, Limit{"--rate=192000", true}, Limit{"--rate=192001", false},
                    Limit{"--scale=1", true}, Limit{"--scale=8", true}, Limit{"--scale=0", false},
                    Limit{"--scale=9", false}, Limit{"--volume=0", true}, Limit{"--volume=400", true},
                    Limit{"--volume=401", false}, Limit{"--loudness=-60", true}, Limit{"--loudness=-60.5", false},
                    Limit{"--loudness=-5", true}, Limit{"--loudness=-4.9", false}, Limit{"--gain=-60", true},
                    Limit{"--gain=60", true}, Limit{"--gain=60.5", false}),
    [](const testing::TestParamInfo<Limit>& info) {
      // Test names may hold only letters, digits and underscores and must differ within the suite.
      // Replacing each other character one for one keeps the sign visible: --gain=60 becomes
      // __gain_60 and --gain=-60 becomes __gain__60.
      std::string name;
      for (const char* c = info.param.option; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
