#pragma once
// Runs a program with given standard input and environment additions; captures its
// standard output, standard error and exit code. For end-to-end tests of the host.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_handle.h"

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

// Every pipe end has one owner, so an early return closes whatever was opened; the ends are
// close-on-exec, so a child started meanwhile on another thread holds none of them.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  platform::UniqueFd in[2], out[2], err[2];
  for (platform::UniqueFd* ends : {in, out, err}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    ends[0] = platform::UniqueFd(fds[0]);
    ends[1] = platform::UniqueFd(fds[1]);
  }
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // The copies dup2 makes are not close-on-exec.
    dup2(in[0].Get(), 0);
    dup2(out[1].Get(), 1);
    dup2(err[1].Get(), 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  in[0].Reset();
  out[1].Reset();
  err[1].Reset();
  ProcessResult r;
  std::size_t written = 0;
  platform::UniqueFd& inFd = in[1];
  platform::UniqueFd& outFd = out[0];
  platform::UniqueFd& errFd = err[0];
  if (input.empty()) inFd.Reset();
  bool timedOut = false;
  while (outFd.Valid() || errFd.Valid()) {
    pollfd fds[3];
    platform::UniqueFd* owners[3];
    int n = 0;
    for (platform::UniqueFd* fd : {&inFd, &outFd, &errFd}) {
      if (!fd->Valid()) continue;
      owners[n] = fd;
      fds[n++] = {fd->Get(), static_cast<short>(fd == &inFd ? POLLOUT : POLLIN), 0};
    }
    int ready = poll(fds, static_cast<nfds_t>(n), 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (owners[i] == &inFd) {
        ssize_t w = write(inFd.Get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w <= 0 || written == input.size()) inFd.Reset();
      } else {
        char buf[65536];
        ssize_t got = read(owners[i]->Get(), buf, sizeof buf);
        if (got <= 0)
          owners[i]->Reset();
        else
          (owners[i] == &outFd ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  inFd.Reset();
  // A child silent for a minute is stuck: end it rather than wait for ever.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace quor::test
