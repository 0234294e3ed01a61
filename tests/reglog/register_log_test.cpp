// Reading register-log programs: what each line means, and one clear message
// with its line number for each kind of bad line.
#include <gtest/gtest.h>

#include <sstream>

#include "reglog/register_log.h"

namespace {

TEST(RegisterLog, ReadsWritesAndFrameCounts) {
  std::istringstream in(
      "# a comment\n"
      "\n"
      "chip dual\r\n"
      "w 1B0 2a\n"
      "  g 100\n"
      "w 000 FF\n"
      "g 0\n"
      "g 49716\n");
  reglog::LogProgram p;
  std::string error;
  ASSERT_TRUE(reglog::parse_log(in, &p, &error)) << error;
  EXPECT_EQ(p.kind, chip::Kind::dual);
  EXPECT_EQ(p.frames, 49816u);
  ASSERT_EQ(p.steps.size(), 5u);
  EXPECT_EQ(p.steps[0].type, reglog::LogStep::write);
  EXPECT_EQ(p.steps[0].reg, 0x1B0);
  EXPECT_EQ(p.steps[0].value, 0x2A);
  EXPECT_EQ(p.steps[1].type, reglog::LogStep::generate);
  EXPECT_EQ(p.steps[1].frames, 100u);
  EXPECT_EQ(p.steps[2].reg, 0x000);
  EXPECT_EQ(p.steps[2].value, 0xFF);
  EXPECT_EQ(p.steps[4].frames, 49716u);

  // The rendered sound has exactly the frames the program asks for.
  EXPECT_EQ(reglog::render_log(p).size(), 2 * 49816u);
}

TEST(RegisterLog, BadLinesAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "no \"chip\" line"},
      {"# only a comment\n", "no \"chip\" line"},
      {"w 001 20\n", "line 1: \"chip\" must come first"},
      {"chip opl4\n", "line 1: unknown chip \"opl4\" (opl2, dual or opl3)"},
      {"chip opl3 opl2\n", "line 1: too many fields"},
      {"chip opl3\nchip opl2\n", "line 2: a second \"chip\" line"},
      {"chip opl3\nw 200 00\n", "line 2: bad register \"200\" (hexadecimal 000-1FF)"},
      {"chip opl3\nw xyz 00\n", "line 2: bad register \"xyz\" (hexadecimal 000-1FF)"},
      {"chip opl3\nw 0B0\n", "line 2: \"w\" needs a register and a value"},
      {"chip opl3\nw 0B0 100\n", "line 2: bad value \"100\" (hexadecimal 00-FF)"},
      {"chip opl3\nw 0B0 -1\n", "line 2: bad value \"-1\" (hexadecimal 00-FF)"},
      {"chip opl3\nw 0B0 20 7\n", "line 2: too many fields"},
      {"chip opl3\n\ng\n", "line 3: \"g\" needs a frame count"},
      {"chip opl3\ng 12x\n", "line 2: bad frame count \"12x\""},
      {"chip opl3\ng -5\n", "line 2: bad frame count \"-5\""},
      {"chip opl3\ng 5 5\n", "line 2: too many fields"},
      {"chip opl3\nq 5\n", "line 2: unknown item \"q\""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    reglog::LogProgram p;
    std::string error;
    EXPECT_FALSE(reglog::parse_log(in, &p, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(RegisterLog, MissingFileIsNamed) {
  reglog::LogProgram p;
  std::string error;
  EXPECT_FALSE(reglog::read_log_file("/nonexistent/song.log", &p, &error));
  EXPECT_EQ(error, "cannot open /nonexistent/song.log");
}

}  // namespace
