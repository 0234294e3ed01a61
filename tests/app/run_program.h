// Runs the real vozivezivu binary with arguments and an environment, and
// collects its standard output, standard error and exit status. A run that
// outlives its time limit is killed and reported as such. ProgramTest is the
// program tests' fixture: a temporary folder of each test's own, and the
// program run in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
};

struct Run {
  std::string program;            // "" = the program under test (program_path())
  std::vector<std::string> args;  // after the program name
  // Variables to set (name, value) and to remove (name, "" with unset=true).
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env{"DISPLAY"};  // never open a window by accident
  std::string cwd;                                // "" = the test's own
  double timeout_seconds = 60;
};

Result run_program(const Run& run);
// A run of a shell command line (bash: pipes, process substitution), the
// words after it its "$1", "$2", ... (so that no name needs quoting).
Run shell(const std::string& command, const std::vector<std::string>& words = {});
// Starts `run` in a child process and returns at once with its pid, for a
// test that acts on the program while it runs (a signal in the middle of a
// render): standard input and output on /dev/null, standard error into the
// file `err`. stop_program ends it.
pid_t start_program(const Run& run, const std::string& err);
// Sends the started program `sig` (`times` times over) and waits for its
// end: its exit status, or -1 when a signal ended it.
int stop_program(pid_t pid, int sig, int times = 1);

// Where a render to `out` is being written: the hidden temporary file beside
// it (".NAME.XXXXXX.EXT") until it is complete, then `out` itself.
std::string being_written(const std::string& out);
// How much of it is written so far (0 before it is there).
uintmax_t written_so_far(const std::string& out);

// The program under test, and the chip tool beside it.
std::string program_path();
std::string oplrender_path();

// The whole of a file, or an empty string when it cannot be read.
std::string read_file(const std::string& path);
// Writes `bytes` as the whole of a file.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A stop in a burst of work at one instant of the music (millions of notes
// or register writes played in one go), measured in processor time (user
// and system, as the kernel counts it: a loaded machine hardly changes it).
//
// One run of the program in such a test, started as the test has it (its
// output thrown away, in a window, on a terminal).
class BurstRun {
 public:
  virtual ~BurstRun() = default;
  // The processor time it has taken so far (seconds); -1 once it has ended.
  virtual double spent() = 0;
  // The user's stop.
  virtual void stop() = 0;
  // Waits for its end: the exit status (-1: none), and the processor time
  // it took in all.
  virtual int wait(double* cpu) = 0;
};
using BurstRuns = std::function<std::unique_ptr<BurstRun>(const std::vector<std::string>& args)>;

// Runs of the program with their output thrown away and `env` set, stopped
// by `stop` (given the process; by default SIGINT).
BurstRuns quiet_runs(std::vector<std::pair<std::string, std::string>> env = {},
                     std::function<void(pid_t)> stop = nullptr);

// The processor time a running process has taken so far; -1 once it has ended.
double processor_time_so_far(pid_t pid);

// The processor time of a run that ends `before` the burst, and of one that
// plays `through` it.
struct BurstTimes {
  double before = 0, through = 0;
  double burst() const { return through - before; }
};
BurstTimes burst_times(const BurstRuns& runs, const std::vector<std::string>& before,
                       const std::vector<std::string>& through);

// The run `through` once more, stopped when it has spent `before`'s time
// and `share` of the burst's.
struct BurstStop {
  BurstTimes times;
  double share = 0;
  double signalled = 0;  // its time when the stop came
  double ended = 0;      // and when it ended
  int status = -1;       // its exit status
};
BurstStop stop_in_burst(const BurstRuns& runs, const BurstTimes& times, const std::vector<std::string>& through,
                        double share);

// Prints the figures, and checks that the stop came inside the burst and
// was acted on in it: the run ended with `status` long before the burst
// would have (before 70 % of it).
void expect_stopped_in_burst(const BurstStop& b, int status);

// A folder of the test's own under the system's temporary folder, made
// before the test and removed after it (with whatever the program wrote
// there), and the program run in it.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dir() const { return dir_; }
  // A file of the folder.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const { write_file(path(name), bytes); }
  // The program with these arguments, in the folder: to change before
  // run_program(), or run as it is.
  apptest::Run in_folder(std::vector<std::string> args) const;
  Result run(std::vector<std::string> args) const { return run_program(in_folder(std::move(args))); }

 private:
  std::filesystem::path dir_;
};

}  // namespace apptest
