// The window session's console side: what it says when no window can be
// opened, and that it opens none without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "screen/window.h"
#include "platform/allegro_system.h"

namespace {

// Without --scale the window is the largest whole scale of 320x200 in half
// the screen, at least 2 and never larger than the screen.
TEST(WindowSize, TheDefaultScaleFitsHalfTheScreen) {
  struct Case {
    int w, h, scale;
  } cases[] = {
      {1920, 1080, 2}, {2560, 1440, 3}, {3840, 2160, 5}, {1280, 1024, 2}, {800, 600, 2},
      {640, 400, 2},   {639, 480, 1},   {320, 200, 1},   {0, 0, 2},       {7680, 4320, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(window::default_scale(c.w, c.h), c.scale) << c.w << "x" << c.h;
}

TEST(NoWindow, SaysVgaIsRequiredAndHowToRenderTheFile) {
  struct Case {
    const char* file;
    const char* command;  // the second line's command
  };
  const Case cases[] = {
      {"examples/demo.rad", "vozivezivu --render=demo.wav examples/demo.rad"},
      {"/music/RIP4.RAD", "vozivezivu --render=RIP4.wav /music/RIP4.RAD"},
      {"tune", "vozivezivu --render=tune.wav tune"},
      {".rad", "vozivezivu --render=.rad.wav .rad"},
      {"my song.rad", "vozivezivu --render='my song.wav' 'my song.rad'"},
      {"it's.rad", "vozivezivu --render='it'\\''s.wav' 'it'\\''s.rad'"},
      {"$(rm -rf x).rad", "vozivezivu --render='$(rm -rf x).wav' '$(rm -rf x).rad'"},
      {"", "vozivezivu --render=FILE.wav FILE"},
      {"-x.rad", "vozivezivu --render=-x.wav -- -x.rad"},  // not an option
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(window::no_window_text(c.file), std::string("Sorry, VGA is required!\n"
                                                          "No window can be opened here; write the music to a file "
                                                          "instead: ") +
                                                  c.command + "\n");
  }
}

// The hint names the program as it was run, unless the PATH finds this very
// binary under its short name.
TEST(NoWindow, TheHintRunsTheProgramAsItWasInvoked) {
  EXPECT_EQ(window::no_window_text("a.rad", "./build/app/vozivezivu"),
            "Sorry, VGA is required!\nNo window can be opened here; write the music to a file instead: "
            "./build/app/vozivezivu --render=a.wav a.rad\n");
  EXPECT_NE(window::no_window_text("a.rad", "/my dir/vozivezivu").find(": '/my dir/vozivezivu' --render="),
            std::string::npos);

  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "voz-path";
  std::filesystem::create_directories(dir);
  const std::string other = (dir / "other").string();
  std::filesystem::create_directories(other);
  // Here the short name finds this binary (the test itself stands in for the program).
  std::filesystem::remove(dir / "vozivezivu");
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), dir / "vozivezivu");
  // And here another program of that name.
  std::filesystem::remove(std::filesystem::path(other) / "vozivezivu");
  std::filesystem::create_symlink("/bin/true", std::filesystem::path(other) / "vozivezivu");
  const struct {
    std::string path;
    const char* argv0;
    std::string command;
  } cases[] = {
      {dir.string(), "vozivezivu", "vozivezivu"},
      {dir.string(), "/opt/voz/build/app/vozivezivu", "vozivezivu"},
      {"/nonexistent:" + dir.string(), "./vozivezivu", "vozivezivu"},
      {other + ":" + dir.string(), "./build/app/vozivezivu", "./build/app/vozivezivu"},  // the first one runs
      {"/nonexistent", "./build/app/vozivezivu", "./build/app/vozivezivu"},
      {"", "build/app/vozivezivu", "build/app/vozivezivu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.argv0);
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(window::command_name(c.argv0), c.command);
  }
  setenv("PATH", saved_path.c_str(), 1);
  std::filesystem::remove_all(dir);
}

TEST(NoWindow, NoneOpensWithoutADisplay) {
  // The visualiser tests' environment has started the library without one.
  ASSERT_TRUE(platform::library_is_headless());
  window::ScreenSettings settings;
  settings.filename = "demo.rad";
  EXPECT_EQ(window::ScreenWindow::open(settings), nullptr);
}

}  // namespace
