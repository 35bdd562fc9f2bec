#include "platform/os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/out_param.h"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Only async-signal-safe calls between fork and exec: the parent may have other threads,
// and one of them may hold the allocator's lock.
[[noreturn]] void ExecChild(char* const* argv, int input, int output, int errors, int report) {
  if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || (errors >= 0 && dup2(errors, 2) < 0)) {
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
  }
  // Our descriptors are close-on-exec, but a library's or another thread's may not be.
  if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  // The host ignores SIGPIPE and may block signals in this thread; exec would pass both on.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv);
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Reads the exec report: 0 when the pipe closed empty (every write end gone with a
// successful exec), else the errno of the failure.
int ExecFailure(int reportRead) {
  int childErrno = 0;
  ssize_t n;
  do {
    n = read(reportRead, &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return 0;
  return n > 0 ? childErrno : errno;
}

// The one way a program is started here, through a fork and a report pipe. In the fork,
// `inFork(report)` makes only async-signal-safe calls and ends in an exec or _exit, writing an
// errno to `report` for what failed; here, `forked(pid)` runs once it exists. The pipe closes
// empty on a successful exec. False, with a sentence in *error, when the program does not run;
// `pipeProblem` begins the sentence for a pipe that cannot be made.
template <typename InFork, typename Forked>
bool ForkAndExec(const std::string& program, const std::string& pipeProblem, InFork&& inFork, Forked&& forked,
                 std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    SetIfWanted(error, pipeProblem + std::strerror(e));
    return false;
  }
  UniqueFd reportRead(fds[0]);
  UniqueFd reportWrite(fds[1]);
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    SetIfWanted(error, "cannot start " + program + ": " + std::strerror(e));
    return false;
  }
  if (pid == 0) {
    inFork(reportWrite.Get());
    _exit(127);  // not reached: inFork ends the fork itself
  }
  reportWrite.Reset();
  forked(pid);
  int failure = ExecFailure(reportRead.Get());
  if (failure == 0) return true;
  SetIfWanted(error, "cannot run " + program + ": " + std::strerror(failure));
  return false;
}

}  // namespace

std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, int input, int output, int errors, std::string* error) {
  if (argv.empty() || m_pid > 0) {
    SetIfWanted(error, argv.empty() ? "no program to run" : "a child is already running");
    return false;
  }
  std::vector<char*> args = ArgvPointers(argv);
  if (ForkAndExec(
          argv[0], "cannot make a pipe: ", [&](int report) { ExecChild(args.data(), input, output, errors, report); },
          [&](pid_t pid) { m_pid = pid; }, error))
    return true;
  // A child whose exec failed has ended; it is reaped here.
  Stop();
  return false;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (r < 0 && errno != EINTR) {
      m_pid = -1;
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - Clock::now()));
  }
}

void ChildProcess::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

bool StartDetached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    SetIfWanted(error, "no program to run");
    return false;
  }
  std::vector<char*> args = ArgvPointers(argv);
  const std::string prepareProblem = "cannot prepare to run " + argv[0] + ": ";
  UniqueFd nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!nothing.Valid()) {
    int e = errno;
    SetIfWanted(error, prepareProblem + std::strerror(e));
    return false;
  }
  // The middle child only forks and ends, so the program is reparented and nobody here has to
  // wait for it. The report is closed by a successful exec and the middle child's end.
  return ForkAndExec(
      argv[0], prepareProblem,
      [&](int report) {
        setsid();
        pid_t program = fork();
        if (program == 0) ExecChild(args.data(), nothing.Get(), nothing.Get(), nothing.Get(), report);
        if (program < 0) {
          int e = errno;
          (void)!write(report, &e, sizeof e);
        }
        _exit(0);
      },
      [](pid_t middle) {
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
      },
      error);
}

std::optional<CollectedRun> RunCollecting(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                          std::size_t maxOutput, bool withErrors, int stopFd, std::string* error) {
  auto deadline = Clock::now() + timeout;
  UniqueFd nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
  int fds[2];
  if (!nothing.Valid() || pipe2(fds, O_CLOEXEC) != 0) {
    SetIfWanted(error, std::string("cannot prepare to run ") + argv.at(0) + ": " + std::strerror(errno));
    return std::nullopt;
  }
  UniqueFd outRead(fds[0]);
  UniqueFd outWrite(fds[1]);
  ChildProcess child;
  if (!child.Start(argv, nothing.Get(), outWrite.Get(), withErrors ? outWrite.Get() : nothing.Get(), error))
    return std::nullopt;
  outWrite.Reset();

  CollectedRun run;
  auto stopAsked = [&](int waitMs) {
    if (stopFd < 0) return false;
    pollfd p{stopFd, POLLIN, 0};
    return poll(&p, 1, waitMs) > 0;
  };
  for (;;) {
    pollfd p[2] = {{outRead.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    int ready = poll(p, stopFd < 0 ? 1 : 2, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (stopFd >= 0 && p[1].revents) {
      run.stopped = true;
      return run;
    }
    char buf[4096];
    ssize_t n = read(outRead.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, std::min(static_cast<std::size_t>(n), maxOutput - std::min(maxOutput, run.output.size())));
  }
  // Its output has ended; it is given what is left of the time to end too, in short waits so
  // that a stop is not held up by a program that lingers.
  do {
    run.status = child.Wait(std::chrono::milliseconds(std::min(Remaining(deadline), 50)));
    if (!run.status && stopAsked(0)) {
      run.stopped = true;
      return run;
    }
  } while (!run.status && Remaining(deadline) > 0);
  return run;
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              std::string* output, std::string* error) {
  auto run = RunCollecting(argv, timeout, 64 * 1024, true, -1, error);
  if (!run) return std::nullopt;
  SetIfWanted(output, run->output);
  if (!run->status) SetIfWanted(error, argv[0] + " did not finish in time");
  return run->status;
}

}  // namespace quor::platform
