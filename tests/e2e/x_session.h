// What the window tests need around the program: a virtual X server, child
// processes with their output, the X tools (xdotool, ImageMagick's import),
// screenshots as RGB images, and the window manager's close request.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Env = std::vector<std::pair<std::string, std::string>>;

// The full path of a program on PATH; "" when there is none.
std::string find_tool(const std::string& name);

// A child process. Its standard output is read through a pipe; standard
// error goes to a file; standard input is /dev/null. Killed when destroyed.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const Env& env, const std::vector<std::string>& unset,
          const std::string& cwd, const std::string& stderr_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The next complete line of standard output (without its line break), or
  // false at the end of the output or after `seconds`.
  bool read_line(std::string* line, double seconds);
  // Everything written so far and until the output ends (or `seconds`).
  std::string read_rest(double seconds);
  // The exit status; -1 when it did not exit within `seconds` (then killed)
  // or ended by a signal.
  int wait(double seconds);
  bool stop();    // SIGSTOP, unless the process is being traced; false then
  bool resume();  // SIGCONT after a stop() that stopped it

 private:
  bool fill(double seconds);  // reads more output; false at the end or timeout
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool stopped_ = false;
  std::string pending_;
  bool exited_ = false;
  int status_ = -1;
};

struct ToolResult {
  int status = -1;
  std::string out;
};
// Runs a tool to its end (at most `seconds`) with DISPLAY set to `display`.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& display, double seconds = 20);

// A virtual X server on a free display number, 24-bit colour.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // False, with why(), when the server does not come up. The server keeps
  // its state when its last client leaves (-noreset) unless `resets`, as a
  // bare Xvfb or xvfb-run's starts afresh then; with an `audit_file` it
  // writes there each client's coming (with its process id) and leaving.
  bool start(const std::string& xvfb_path, bool resets = false, const std::string& audit_file = "");
  // Stops the server, as when a desktop session ends under its programs.
  void stop();
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }
  // The server's process (to hold it still: a display slow to answer).
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

// An RGB image, 8 bits a component.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * w + x)]; }
};
// Reads a binary PPM (P6, maxval 255). False when it is not one.
bool parse_ppm(const std::string& data, Image* image);

// The first window whose title starts with `title`; 0 when none. Windows
// that vanish during the search are passed over.
unsigned long find_window(const std::string& display, const std::string& title);
// The same, waiting up to 30 s for the window of the running process `p`;
// 0 if it never comes or the process ends first.
unsigned long wait_for_window(const std::string& display, const std::string& title, Process& p);
// Waits up to `seconds` until no window's title starts with `title`: the X
// server takes down the windows of a program that has ended in its own time,
// so a display shared by one program after another must see the last one's
// window gone before it looks for the next one's. False if one stays.
bool wait_for_no_window(const std::string& display, const std::string& title, double seconds);
// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW). False when the display cannot be opened or the window
// is gone.
bool send_close_request(const std::string& display, unsigned long window);

}  // namespace e2e
