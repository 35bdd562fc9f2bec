// Drives `quorapp script` the way a page calls the control: one request, then wait for its
// answer before sending the next. Writes the answers, one a line, to RESPONSES and prints
// two figures: the seconds from the request after the untimed ones to the last answer, and
// the seconds from the host's start to the answer of the last untimed request. The first
// request is untimed (the host's start is timed apart from the rate); with --untimed N the
// first N are: a token's login, say, which a bare PKCS#11 caller makes before its loop too.
// Usage: one_at_a_time [--untimed N] REQUESTS RESPONSES HOST [ARG...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

extern char** environ;

namespace {

using quor::platform::UniqueFd;

int Fail(const std::string& why) {
  std::fprintf(stderr, "one_at_a_time: %s\n", why.c_str());
  return 1;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Lines from a pipe; keeps what came after the last line feed for the next call.
class LineInput {
 public:
  explicit LineInput(int fd) : m_fd(fd) {}
  bool Next(std::string& line) {
    for (;;) {
      if (auto end = m_pending.find('\n'); end != std::string::npos) {
        line.assign(m_pending, 0, end);
        m_pending.erase(0, end + 1);
        return true;
      }
      char buffer[64 * 1024];
      ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      m_pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int m_fd;
  std::string m_pending;
};

struct Pipe {
  UniqueFd read, write;
};

bool MakePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t untimed = 1;
  if (argc > 2 && std::string(argv[1]) == "--untimed") {
    untimed = std::strtoul(argv[2], nullptr, 10);
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) return Fail("usage: one_at_a_time [--untimed N] REQUESTS RESPONSES HOST [ARG...]");
  std::vector<std::string> requests;
  {
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) requests.push_back(line + "\n");
  }
  if (untimed == 0 || requests.size() < untimed)
    return Fail(std::string(argv[1]) + ": fewer requests than the " + std::to_string(untimed) + " untimed");
  std::ofstream responses(argv[2], std::ios::binary | std::ios::trunc);
  if (!responses) return Fail(std::string(argv[2]) + ": cannot be written");

  Pipe toHost, fromHost;
  if (!MakePipe(toHost) || !MakePipe(fromHost)) return Fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHost.read.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, fromHost.write.Get(), 1);
  pid_t pid = 0;
  auto spawned = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(std::string(argv[3]) + ": cannot be started");
  toHost.read.Reset();
  fromHost.write.Reset();

  LineInput answers(fromHost.read.Get());
  std::string line;
  auto start = spawned;
  double startSeconds = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i == untimed) {
      start = std::chrono::steady_clock::now();
      startSeconds = std::chrono::duration<double>(start - spawned).count();
    }
    const std::string& request = requests[i];
    if (!WriteAll(toHost.write.Get(), request)) return Fail("the host stopped reading");
    // Events carry no id; the answer to the request does.
    do {
      if (!answers.Next(line)) return Fail("the host stopped answering");
    } while (line.find("\"id\":") == std::string::npos);
    responses << line << '\n';
  }
  auto end = std::chrono::steady_clock::now();
  if (requests.size() == untimed) {
    start = end;
    startSeconds = std::chrono::duration<double>(end - spawned).count();
  }
  double seconds = std::chrono::duration<double>(end - start).count();
  toHost.write.Reset();
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Fail("the host did not end cleanly");
  std::printf("%.6f %.6f\n", seconds, startSeconds);
  return 0;
}
