// The window tests' own X support, where it meets other programs' windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/x_session.h"

// After the test framework: Xlib's macros (None, Bool, Status) would clash with it.
#include <X11/Xlib.h>

namespace {

// A client that creates and destroys named windows as fast as it can, until
// the process is killed (or the test program ends).
[[noreturn]] void churn_windows(const std::string& display) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) _exit(1);
  for (;;) {
    Window w[16];
    for (Window& one : w) {
      one = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
      XStoreName(d, one, "churn");
    }
    XFlush(d);
    for (Window one : w) XDestroyWindow(d, one);
    XFlush(d);
  }
}

// The search for the program's window walks every window of the display,
// and other programs' windows come and go meanwhile: a window that vanishes
// in the middle of the walk is passed over and the walk goes on; it must not
// end the test program with an X error. A close request to a window that is
// gone says so.
TEST(XSession, WindowsThatVanishDuringASearchArePassedOver) {
  const std::string xvfb = e2e::find_tool("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb";
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb)) << x.why();
  const pid_t churn = fork();
  if (churn == 0) churn_windows(x.display());
  ASSERT_GT(churn, 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(e2e::find_window(x.display(), "no such window"), 0u);
  constexpr unsigned long kNoWindow = 0x7fffff;  // an id no client has been given
  EXPECT_FALSE(e2e::send_close_request(x.display(), kNoWindow));
  kill(churn, SIGKILL);
  waitpid(churn, nullptr, 0);
}

// The server repeats no key that is held down: a key tool's press and
// release that a loaded machine holds apart must come as one key.
TEST(XSession, TheServerRepeatsNoKeyHeldDown) {
  const std::string xvfb = e2e::find_tool("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb";
  e2e::Xvfb x;
  ASSERT_TRUE(x.start(xvfb)) << x.why();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  XKeyboardState state;
  XGetKeyboardControl(d, &state);
  EXPECT_EQ(state.global_auto_repeat, AutoRepeatModeOff);
  XCloseDisplay(d);
}

}  // namespace
