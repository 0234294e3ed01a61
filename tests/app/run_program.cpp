/*
 * Forks and execs programs for the tests and gathers what each leaves behind: output, exit status,
 * processor time. run_program() reads both output streams through pipes until they close or a
 * deadline passes, while start_program() returns the bare pid, which stop_program() later signals
 * and reaps. For the burst tests, quiet_runs() makes a factory of runs, burst_times() measures two
 * of them to their end, and stop_in_burst() uses those times to choose when to interrupt a third.
 * Each child must be waited for exactly once, since its pid may be reused afterwards. ProgramTest
 * gives each test a temporary folder and runs the program there.
 */
#include "tests/app/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace apptest {

std::string program_path() { return std::string(VOZ_BINARY_DIR) + "/app/vozivezivu"; }
std::string oplrender_path() { return std::string(VOZ_BINARY_DIR) + "/tools/oplrender/oplrender"; }

// Reads to the end of the stream without asking for a size, so it also works for /proc files,
// which report a size of 0.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

pid_t start_quietly(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string program = program_path();
  // The pointers refer to `program` and `args`, so both must outlive the execv() call. execv()
  // takes a list of non-const pointers, hence the casts.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // (the child's freopen would write out what the test has printed so far once more)
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execv(program.c_str(), argv.data());
    // _exit() skips the exit handlers and stdio buffers copied from the test process. 127 means
    // the program could not be executed, 126 that its output could not be redirected.
    _exit(127);
  }
  return pid;
}

// Its exit status (-1: none), and the processor time it took.
int wait_spent(pid_t pid, double* cpu) {
  int status = 0;
  rusage use{};
  *cpu = 0;
  // wait4() reports the usage of this one child, where getrusage() would add up all children
  // reaped so far. The time is filled in even when a signal ended the run and the result is -1.
  if (pid <= 0 || wait4(pid, &status, 0, &use) != pid) return -1;
  *cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class QuietRun : public BurstRun {
 public:
  QuietRun(pid_t pid, std::function<void(pid_t)> stop) : pid_(pid), stop_(std::move(stop)) {}
  // A run dropped without wait() is killed and reaped here, so that a test that returns early
  // leaves no process behind.
  ~QuietRun() override {
    if (waited_ || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    double ignored = 0;
    wait_spent(pid_, &ignored);
  }
  double spent() override { return processor_time_so_far(pid_); }
  void stop() override {
    if (stop_)
      stop_(pid_);
    else
      kill(pid_, SIGINT);
  }
  int wait(double* cpu) override {
    // Set so that the destructor does not signal a pid that is already reaped and may belong to
    // another process.
    waited_ = true;
    return wait_spent(pid_, cpu);
  }

 private:
  pid_t pid_;
  std::function<void(pid_t)> stop_;
  bool waited_ = false;
};

}  // namespace

double processor_time_so_far(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name before this parenthesis may itself hold spaces and parentheses, so fields are counted
  // from the last one. An empty text, as for a process already reaped, ends here with -1.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string state, skip;
  fields >> state;
  // An ended process keeps its entry until it is waited for, so its state has to be checked too.
  if (state == "Z" || state == "X") return -1;
  for (int i = 0; i < 10; ++i) fields >> skip;  // ppid ... cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  // The kernel counts in clock ticks: at 100 per second, 180 user and 70 system ticks give 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

BurstRuns quiet_runs(std::vector<std::pair<std::string, std::string>> env, std::function<void(pid_t)> stop) {
  return [env = std::move(env), stop = std::move(stop)](const std::vector<std::string>& args) {
    return std::unique_ptr<BurstRun>(new QuietRun(start_quietly(args, env), stop));
  };
}

BurstTimes burst_times(const BurstRuns& runs, const std::vector<std::string>& before,
                       const std::vector<std::string>& through) {
  BurstTimes t;
  runs(before)->wait(&t.before);
  runs(through)->wait(&t.through);
  return t;
}

BurstStop stop_in_burst(const BurstRuns& runs, const BurstTimes& times, const std::vector<std::string>& through,
                        double share) {
  BurstStop b;
  b.times = times;
  b.share = share;
  const std::unique_ptr<BurstRun> run = runs(through);
  // With 2 s before the burst, 12 s through it and a share of 0.3, the stop is due at 2 + 0.3 * 10
  // = 5 s of processor time.
  const double when = times.before + share * times.burst();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // A run that ends early leaves -1 in `signalled`, which fails the first check of
  // expect_stopped_in_burst(). The limit of 300 s is wall-clock time, for a run that hardly gets
  // the processor.
  while ((b.signalled = run->spent()) >= 0 && b.signalled < when && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  run->stop();
  b.status = run->wait(&b.ended);
  return b;
}

void expect_stopped_in_burst(const BurstStop& b, int status) {
  const BurstTimes& t = b.times;
  std::printf("processor time: %.2f s to the burst, %.2f s through it; stopped at %.2f s, ended at %.2f s\n", t.before,
              t.through, b.signalled, b.ended);
  EXPECT_GE(b.signalled, t.before + b.share * t.burst()) << "the run ended before the stop came";
  EXPECT_EQ(b.status, status);
  // With 2 s and 12 s the run must end before 9 s, so `share` has to lie well below 0.7 to leave
  // time for stopping.
  EXPECT_LT(b.ended, t.before + 0.7 * t.burst()) << "the stop waited for the burst";
}

void ProgramTest::SetUp() {
  // Named after the suite, so that a folder left by a killed test says whose it is.
  std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
  for (char& c : suite)
    if (c == '/') c = '-';  // a parameterised suite's "Cases/Name"
  std::string name = (std::filesystem::temp_directory_path() / ("voz-" + suite + "-XXXXXX")).string();
  // mkdtemp() replaces the six X's in place. dir_ is set only on success, so TearDown() has
  // nothing to remove otherwise.
  ASSERT_NE(mkdtemp(name.data()), nullptr) << "no temporary folder: " << std::strerror(errno);
  dir_ = name;
}

void ProgramTest::TearDown() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

apptest::Run ProgramTest::in_folder(std::vector<std::string> args) const {
  apptest::Run r;
  r.args = std::move(args);
  r.cwd = dir_.string();
  return r;
}

namespace {

// In the forked child: standard input from /dev/null, standard output and
// error onto `out` and `err` (which are then closed), the run's environment
// and folder, then the program. Never returns.
[[noreturn]] void become_program(const Run& run, int out, int err) {
  dup2(out, 1);
  dup2(err, 2);
  // A descriptor that is already 1 or 2 must stay open, and one shared by both streams is closed
  // just once.
  if (out > 2) close(out);
  if (err > 2 && err != out) close(err);
  const int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  // Removal comes first, so a name in both lists ends up set. The settings tests rely on this for
  // XDG_CONFIG_HOME.
  for (const std::string& name : run.unset_env) unsetenv(name.c_str());
  for (const auto& [name, value] : run.env) setenv(name.c_str(), value.c_str(), 1);
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
  const std::string program = run.program.empty() ? program_path() : run.program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

pid_t start_program(const Run& run, const std::string& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    // Opened before become_program() changes folder, so a relative `err` is taken from the test's
    // working folder, not from run.cwd.
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull < 0 || err_fd < 0) _exit(126);
    become_program(run, devnull, err_fd);
  }
  return pid;
}

Run shell(const std::string& command, const std::vector<std::string>& words) {
  Run r;
  r.program = "/bin/bash";
  // bash -c takes the first word after the command as $0; "bash" fills that place so that `words`
  // start at $1.
  r.args = {"-c", command, "bash"};
  r.args.insert(r.args.end(), words.begin(), words.end());
  return r;
}

int stop_program(pid_t pid, int sig, int times) {
  // Equal signals still pending merge into one, so the program may see fewer than `times`.
  for (int i = 0; i < times; ++i) kill(pid, sig);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string being_written(const std::string& out) {
  std::error_code ec;
  const std::filesystem::path target(out);
  // For "/tmp/x/song.wav" the prefix is ".song.wav.". If the folder cannot be listed, the loop has
  // no entries and `out` is returned.
  std::string hidden = ".";
  hidden.append(target.filename().string()).append(".");
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec))
    if (e.path().filename().string().rfind(hidden, 0) == 0) return e.path().string();
  return out;
}

uintmax_t written_so_far(const std::string& out) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(being_written(out), ec);
  // Also 0 when the file is renamed between the lookup and the size query.
  return ec ? 0 : size;
}

Result run_program(const Run& run) {
  Result r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;

  pid_t pid = fork();
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    become_program(run, out_pipe[1], err_pipe[1]);
  }
  // The parent must drop its write ends, or the reads below would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(run.timeout_seconds);
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    // The deadline covers the whole run, so each poll() waits only for what is left of it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable: data may remain after the writer has closed, and then read()
      // returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll() skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  // Reaps the child after a timeout too; a killed run then has signal SIGKILL and keeps status -1.
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

}  // namespace apptest
