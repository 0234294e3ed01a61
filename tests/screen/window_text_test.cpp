// The window session's console side: what it says when no window can be
// opened, and that it opens none without a display.
#include <gtest/gtest.h>

#include <string>

#include "screen/window.h"
#include "platform/allegro_system.h"

namespace {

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
    EXPECT_EQ(app::no_window_text(c.file), std::string("Sorry, VGA is required!\n"
                                                       "No window can be opened here; write the music to a file "
                                                       "instead: ") +
                                               c.command + "\n");
  }
}

TEST(NoWindow, NoneOpensWithoutADisplay) {
  // The visualiser tests' environment has started the library without one.
  ASSERT_TRUE(platform::library_is_headless());
  app::ScreenSettings settings;
  settings.filename = "demo.rad";
  EXPECT_EQ(app::ScreenWindow::open(settings), nullptr);
}

}  // namespace
