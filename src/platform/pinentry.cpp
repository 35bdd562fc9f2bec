#include "platform/pinentry.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/child_process.h"
#include "platform/file_handle.h"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Assuan's own limit for a line, its line end included.
constexpr std::size_t kMaxLine = 1000;

// The gpg-error codes pinentries give when the person cancels or answers no.
constexpr long kCanceled = 99;
constexpr long kNotConfirmed = 114;

struct Reply {
  bool ok = false;
  std::string text;  // after "OK " or "ERR "
};

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// One conversation with the program over our end of a socket pair. A socket rather than two
// pipes so that a program that has quit makes send fail (MSG_NOSIGNAL) instead of raising
// SIGPIPE in a host that may not ignore it.
class Conversation {
 public:
  Conversation(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}

  bool Send(const std::string& command) {
    std::string line = command + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      pollfd p{m_fd, POLLOUT, 0};
      int ready = poll(&p, 1, Remaining(m_deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Fail("the pinentry program did not answer in time");
      ssize_t n = send(m_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail("the pinentry program stopped reading");
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The next OK or ERR line; status and comment lines are skipped.
  std::optional<Reply> Receive() {
    for (;;) {
      auto line = ReadLine();
      if (!line) return std::nullopt;
      if (line->empty() || (*line)[0] == '#' || *line == "S" || line->rfind("S ", 0) == 0) continue;
      if (*line == "OK" || line->rfind("OK ", 0) == 0) return Reply{true, line->size() > 3 ? line->substr(3) : ""};
      if (line->rfind("ERR ", 0) == 0) return Reply{false, line->substr(4)};
      Fail("the pinentry program gave an answer that makes no sense");
      return std::nullopt;
    }
  }

  const std::string& Problem() const { return m_problem; }

 private:
  bool Fail(const std::string& problem) {
    if (m_problem.empty()) m_problem = problem;
    return false;
  }

  std::optional<std::string> ReadLine() {
    for (;;) {
      if (auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (m_buffer.size() >= kMaxLine) {
        Fail("the pinentry program sent a line longer than the protocol allows");
        return std::nullopt;
      }
      pollfd p{m_fd, POLLIN, 0};
      int ready = poll(&p, 1, Remaining(m_deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        Fail("the pinentry program did not answer in time");
        return std::nullopt;
      }
      char buf[512];
      ssize_t n = recv(m_fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail("the pinentry program ended without answering");
        return std::nullopt;
      }
      m_buffer.append(buf, static_cast<std::size_t>(n));
    }
  }

  int m_fd;
  Clock::time_point m_deadline;
  std::string m_buffer;
  std::string m_problem;
};

bool IsCancel(const std::string& errText) {
  long code = std::strtol(errText.c_str(), nullptr, 10);
  long which = code & 0xFFFF;
  return which == kCanceled || which == kNotConfirmed;
}

Confirmation Talk(Conversation& talk, const std::string& description, std::string* error) {
  auto failed = [&](const std::string& fallback) {
    if (error) *error = talk.Problem().empty() ? fallback : talk.Problem();
    return Confirmation::Failed;
  };
  auto greeting = talk.Receive();
  if (!greeting || !greeting->ok) return failed("the pinentry program did not greet");
  // The title and the buttons are cosmetic; a pinentry that knows none of them still asks.
  // The description must land: it is what names the origin to the person.
  for (const std::string& command : {std::string("SETTITLE QuorApp"), "SETDESC " + AssuanEscape(description),
                                     std::string("SETOK Allow"), std::string("SETCANCEL Deny")}) {
    if (!talk.Send(command)) return failed("");
    auto reply = talk.Receive();
    if (!reply) return failed("");
    if (!reply->ok && command.rfind("SETDESC ", 0) == 0)
      return failed("the pinentry program refused the description: " + reply->text);
  }
  if (!talk.Send("CONFIRM")) return failed("");
  auto answer = talk.Receive();
  if (!answer) return failed("");
  if (answer->ok) return Confirmation::Allowed;
  if (IsCancel(answer->text)) return Confirmation::Denied;
  if (error) *error = "the pinentry program could not ask: " + answer->text;
  return Confirmation::Failed;
}

}  // namespace

std::string AssuanEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

Confirmation ConfirmWithPinEntry(const std::string& program, const std::string& description,
                                 std::chrono::milliseconds timeout, std::string* error) {
  auto deadline = Clock::now() + timeout;
  std::string path = FindProgram(program);
  if (path.empty()) {
    if (error) *error = "the pinentry program \"" + program + "\" was not found";
    return Confirmation::Failed;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (error) *error = std::string("cannot make a socket pair: ") + std::strerror(errno);
    return Confirmation::Failed;
  }
  UniqueFd ours(fds[0]);
  UniqueFd theirs(fds[1]);
  ChildProcess child;
  if (!child.Start({path}, theirs.Get(), theirs.Get(), -1, error)) return Confirmation::Failed;
  theirs.Reset();

  Conversation talk(ours.Get(), deadline);
  Confirmation result = Talk(talk, description, error);
  // A polite goodbye; whatever the program does with it, the child is reaped below or
  // killed by its owner.
  if (result != Confirmation::Failed && talk.Send("BYE")) talk.Receive();
  ours.Reset();
  auto grace = std::min(std::chrono::milliseconds(Remaining(deadline)), std::chrono::milliseconds(2000));
  child.Wait(grace);
  return result;
}

}  // namespace quor::platform
