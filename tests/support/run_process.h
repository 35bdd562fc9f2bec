#pragma once
// Runs a program with given standard input and environment additions; captures its
// standard output, standard error and exit code. For end-to-end tests of the host and of
// the command-line tools the tests compare with.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quor::test {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string HostBinary() {
  const char* dir = std::getenv("QUORAPP_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/src/host/quorapp";
}

// One end of a pipe, closed when dropped.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : m_fd(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    return *this;
  }
  ~PipeEnd() { Close(); }

  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// Both ends close on exec, so the child keeps only the copies made its standard streams.
inline bool OpenPipe(PipeEnd& readEnd, PipeEnd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = PipeEnd(fds[0]);
  writeEnd = PipeEnd(fds[1]);
  return true;
}

// The environment of this process with `extra` set on top, as "NAME=value" texts.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced |= k == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// A child that neither ends nor writes for this long is killed, so a fault shows as a
// failed test instead of a hung one.
inline constexpr int kProcessTimeoutMs = 60000;

inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  ProcessResult r;
  if (argv.empty()) return r;
  PipeEnd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!OpenPipe(inRead, inWrite) || !OpenPipe(outRead, outWrite) || !OpenPipe(errRead, errWrite)) {
    r.err = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  // Everything the child needs is made before fork: after it, only calls that are safe
  // in a copy of a threaded process.
  std::vector<std::string> envText = ChildEnvironment(env);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    r.err = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    // The parent ignores SIGPIPE; the program gets the default.
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(inRead.Get(), 0) < 0 || ::dup2(outWrite.Get(), 1) < 0 || ::dup2(errWrite.Get(), 2) < 0) _exit(127);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  // A child that exits without reading all its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (input.empty()) inWrite.Close();
  // Writes take what the pipe holds and return, so a child that answers as it reads (and
  // blocks while its output is not read) is served in turn.
  if (inWrite.IsOpen()) ::fcntl(inWrite.Get(), F_SETFL, ::fcntl(inWrite.Get(), F_GETFL) | O_NONBLOCK);

  std::size_t written = 0;
  while (outRead.IsOpen() || errRead.IsOpen()) {
    pollfd fds[3];
    PipeEnd* ends[3];
    int n = 0;
    for (PipeEnd* end : {&inWrite, &outRead, &errRead}) {
      if (!end->IsOpen()) continue;
      fds[n] = {end->Get(), static_cast<short>(end == &inWrite ? POLLOUT : POLLIN), 0};
      ends[n++] = end;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), kProcessTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (ends[i] == &inWrite) {
        ssize_t w = ::write(inWrite.Get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) || written == input.size())
          inWrite.Close();
      } else {
        char buf[65536];
        ssize_t got = ::read(ends[i]->Get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
          ends[i]->Close();
        else
          (ends[i] == &outRead ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  inWrite.Close();
  // Still open: the wait above gave up, and the child would never be reaped.
  bool abandoned = outRead.IsOpen() || errRead.IsOpen();
  if (abandoned) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (abandoned) r.err += "\n[killed after " + std::to_string(kProcessTimeoutMs / 1000) + " s without output]";
  return r;
}

}  // namespace quor::test
