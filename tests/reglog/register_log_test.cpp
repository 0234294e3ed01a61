// Reading register-log programs: what each line means, and one clear message
// with its line number for each kind of bad line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reglog/register_log.h"

namespace {

// The same program with each kind of line end: LF, CRLF (a log edited on
// another system), and a last line without one.
TEST(RegisterLog, ReadsWritesAndFrameCounts) {
  const std::vector<std::string> lines = {"# a comment", "",         "chip dual", "w 1B0 2a",
                                          "  g 100",     "w 000 FF", "g 0",       "g 49716"};
  for (const char* end : {"\n", "\r\n", "last"}) {
    SCOPED_TRACE(end);
    std::string text;
    for (const std::string& line : lines) text += line + (std::string(end) == "last" ? "\n" : end);
    if (std::string(end) == "last") text.pop_back();
    std::istringstream in(text);
    reglog::LogProgram p;
    base::Fault error;
    ASSERT_TRUE(reglog::parse_log(in, &p, &error)) << error.what;
    EXPECT_EQ(p.kind, chip::ChipKind::dual);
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
      // Ten hours of frames at most, in one line or in all of them.
      {"chip opl3\ng 1099511627776\n", "line 2: \"g 1099511627776\" takes the log past ten hours (1789776000 frames)"},
      {"chip opl3\ng 1789776000\ng 1\n", "line 3: \"g 1\" takes the log past ten hours (1789776000 frames)"},
      {"chip opl3\ng 99999999999999999999\n", "line 2: bad frame count \"99999999999999999999\""},
      {"chip opl3\nq 5\n", "line 2: unknown item \"q\""},
      // CRLF line ends: the line numbers count right, no CR in the texts.
      {"chip opl3\r\n\r\nw 0B0 20 7\r\n", "line 3: too many fields"},
      {"chip opl3\r\ng 12x\r\n", "line 2: bad frame count \"12x\""},
      {"chip opl4\r\n", "line 1: unknown chip \"opl4\" (opl2, dual or opl3)"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    reglog::LogProgram p;
    base::Fault error;
    EXPECT_FALSE(reglog::parse_log(in, &p, &error)) << c.text;
    EXPECT_EQ(error.what, c.error) << c.text;
  }
}

// A log that cannot be read is named with the cause; one that is no regular
// file (a FIFO nobody writes to, a device) is refused before it is opened,
// instead of blocking or filling the memory.
TEST(RegisterLog, AFileThatCannotBeReadIsNamed) {
  const std::string dir = testing::TempDir() + "reglog-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir + "/fifo.log").c_str(), 0600), 0);
  std::ofstream(dir + "/no-chip.log") << "w 0bd 20\n";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/nonexistent/song.log", "/nonexistent/song.log cannot be opened: No such file or directory"},
      {dir + "/fifo.log", dir + "/fifo.log is a FIFO, not a file"},
      {dir, dir + " is a folder, not a file"},
      {dir + "/no-chip.log", dir + "/no-chip.log: line 1: \"chip\" must come first"},
  };
  for (const auto& c : cases) {
    reglog::LogProgram p;
    base::Fault error;
    EXPECT_FALSE(reglog::read_log_file(c.path, &p, &error));
    EXPECT_EQ(reglog::log_fault_text(error), c.error);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
