#pragma once
// A `quorapp script` talked to as a page talks, for answers that depend on what came before
// or on time passing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/run_process.h"

namespace quor::test {

// A line at a time, each answer awaited.
class Conversation {
 public:
  // Standard input is left non-blocking when `nonBlockingInput`, as another process sharing
  // it may have done.
  explicit Conversation(bool nonBlockingInput) {
    if (!OpenPipe(m_inRead, m_inWrite) || !OpenPipe(m_outRead, m_outWrite)) return;
    if (nonBlockingInput) fcntl(m_inRead.Get(), F_SETFL, fcntl(m_inRead.Get(), F_GETFL) | O_NONBLOCK);
    std::string binary = HostBinary();
    m_pid = fork();
    if (m_pid == 0) {
      if (dup2(m_inRead.Get(), 0) < 0 || dup2(m_outWrite.Get(), 1) < 0) _exit(126);
      execl(binary.c_str(), binary.c_str(), "script", static_cast<char*>(nullptr));
      _exit(127);
    }
    m_inRead.Close();
    m_outWrite.Close();
    // A host that ended early must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
  }
  ~Conversation() {
    if (m_pid <= 0) return;
    m_inWrite.Close();
    if (!Exited(2000)) kill(m_pid, SIGKILL);
    Reap();
  }
  bool Started() const { return m_pid > 0; }
  bool Send(const std::string& text) {
    return write(m_inWrite.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void EndInput() { m_inWrite.Close(); }
  // The answer to one request (notifications before it are skipped); null when none came.
  nlohmann::json Ask(int id, const std::string& method, const nlohmann::json& params = nlohmann::json::array()) {
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (!Send(request.dump() + "\n")) return nullptr;
    for (;;) {
      std::string answer = Answer();
      if (answer.empty()) return nullptr;
      nlohmann::json parsed = nlohmann::json::parse(answer);
      if (parsed.contains("id")) return parsed;
    }
  }
  // The next line of output; empty when the host ended or said nothing for 30 s.
  std::string Answer() {
    for (;;) {
      if (auto end = m_pending.find('\n'); end != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
      }
      pollfd p{m_outRead.Get(), POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "";
      char buffer[4096];
      ssize_t n = read(m_outRead.Get(), buffer, sizeof buffer);
      if (n <= 0) return "";
      m_pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Waits up to `ms` for the host to end; true, with its exit code kept, when it did.
  bool Exited(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_pid = 0;
        return true;
      }
      usleep(10000);
    }
    return false;
  }
  int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status); }

 private:
  void Reap() {
    if (m_pid > 0) waitpid(m_pid, &m_status, 0);
    m_pid = 0;
  }

  PipeEnd m_inRead, m_inWrite, m_outRead, m_outWrite;
  pid_t m_pid = -1;
  int m_status = 0;
  std::string m_pending;
};

}  // namespace quor::test
