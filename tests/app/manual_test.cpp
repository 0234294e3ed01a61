// The manual pages and --help in step: every option that a program's --help
// names appears in its page (man/), and each page formats without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/app/run_program.h"

namespace {

using apptest::read_file;

// The page's text with the escapes an option is written with (\- and \fB...)
// taken out.
std::string page_text(const std::string& name) {
  // The page is taken from the source tree, so the test checks the man source as written and needs
  // no man command.
  std::string page = read_file(std::string(VOZ_SOURCE_DIR) + "/man/" + name + ".1");
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  // Font switches have to go before options are looked for: in \fB\-\-info\fR the letter B would
  // stand right before the dashes, and options_in() takes no option that follows a letter. After
  // both replacements the text reads --info.
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  return page;
}

std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  // Group 1 asks for a line start, a space or an opening mark before the dash, so the hyphen
  // inside a word starts no option. Group 2 ends at the first character outside a-z, 0-9 and the
  // hyphen: "--render=OUT" gives --render. Capital short forms such as -V are not collected.
  const std::regex option(R"((^|[\s(\[,"])(--?[a-z][a-z0-9-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    found.insert((*it)[2].str());
  return found;
}

// The command goes through the shell, and its standard output is read to the end. Standard error
// is captured only if the command redirects it, the exit status is dropped, and a pipe that cannot
// be opened gives "".
std::string run_output(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(ManualPages, EveryOptionOfHelpIsInThePage) {
  const struct {
    const char* page;
    std::string program;
  } cases[] = {
      {"vozivezivu", apptest::program_path()},
      {"oplrender", std::string(VOZ_BINARY_DIR) + "/tools/oplrender/oplrender"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string help = run_output(c.program + " --help");
    const std::set<std::string> options = options_in(help);
    // With no options found the loop below would pass without checking anything.
    ASSERT_FALSE(options.empty()) << help;
    const std::string page = page_text(c.page);
    ASSERT_NE(page, "");
    // Whole names are compared, so a longer option that merely begins with the same letters does
    // not count as documented.
    const std::set<std::string> in_page = options_in(page);
    for (const std::string& option : options)
      EXPECT_TRUE(in_page.count(option)) << option << " is not in man/" << c.page << ".1";
  }
}

TEST(ManualPages, FormatWithoutWarnings) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "no man command";
  for (const char* page : {"vozivezivu", "oplrender"}) {
    const std::string path = std::string(VOZ_SOURCE_DIR) + "/man/" + page + ".1";
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output is thrown away, which leaves only the warnings to read. The other way round
    // both would be lost.
    const std::string warnings = run_output("MANWIDTH=80 man --warnings -l " + path + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings, "") << page;
    // No warnings could also mean that nothing was formatted, so a second run keeps the text and
    // looks for a heading in it.
    EXPECT_NE(run_output("MANWIDTH=80 man -l " + path + " 2>/dev/null").find("EXIT STATUS"), std::string::npos) << page;
  }
}

}  // namespace
