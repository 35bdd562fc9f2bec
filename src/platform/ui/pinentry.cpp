#include "platform/ui/pinentry.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/file_handle.h"
#include "platform/os/out_param.h"

namespace quor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Assuan's own limit for a line, its line end included.
constexpr std::size_t kMaxLine = 1000;
// Far more than any PIN or passphrase; a program that sends more is not answering GETPIN.
constexpr std::size_t kMaxData = 4096;
// How long a program that has answered gets to say goodbye and end.
constexpr std::chrono::milliseconds kGoodbyeGrace{2000};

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One conversation with the program over our end of a socket pair. A socket rather than two
// pipes so that a program that has quit makes send fail (MSG_NOSIGNAL) instead of raising
// SIGPIPE in a host that may not ignore it.
// What the program sends may be a PIN, so it is read into one fixed buffer, never grown or
// copied, and every byte a line leaves behind is wiped.
class Conversation {
 public:
  Conversation(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}
  ~Conversation() { OPENSSL_cleanse(m_buffer.data(), m_buffer.size()); }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Sends one command, once the program has said nothing since its last answer: Assuan
  // answers every command with exactly one OK or ERR, so a final line nobody asked for would
  // shift every answer after it onto the wrong command.
  bool Send(const std::string& command) {
    bool ended = false;
    if (!NothingUnasked(&ended)) return false;
    if (ended) return Fail("the pinentry program ended without answering");
    return Write(command);
  }

  // After the question's answer: says goodbye, takes the reply, and reads on to the
  // program's end (within `grace`). False when a line came that answers nothing asked: then
  // the answer before it may have been someone else's too. A program that leaves without
  // its goodbye is no failure.
  bool Finish(std::chrono::milliseconds grace) {
    m_deadline = std::min(m_deadline, Clock::now() + grace);
    bool ended = false;
    if (!NothingUnasked(&ended)) return false;
    if (ended || !Write("BYE")) return true;
    bool replied = false;
    while (!ended) {
      auto line = ReadLine(Remaining(m_deadline), &ended);
      if (!line) break;
      if (IsChatter(*line)) continue;
      if (replied) return Unasked();
      replied = true;
    }
    return m_problem.empty();
  }

  // The next OK or ERR line; status and comment lines are skipped. Data lines are nonsense
  // unless `data` is given, which gathers them decoded.
  std::optional<Reply> Receive(SecretString* data) {
    for (;;) {
      auto line = ReadLine(Remaining(m_deadline), nullptr);
      if (!line) return std::nullopt;
      std::string_view text(line->data(), line->size());
      if (IsChatter(*line)) continue;
      if (text == "OK" || text.starts_with("OK "))
        return Reply{true, std::string(text.substr(text.size() > 3 ? 3 : 2))};
      if (text.starts_with("ERR ")) return Reply{false, std::string(text.substr(4))};
      if (data && (text == "D" || text.starts_with("D "))) {
        if (!Gather(line->subspan(text.size() > 2 ? 2 : 1), data)) return std::nullopt;
        continue;
      }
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
  bool Unasked() { return Fail("the pinentry program sent an answer to nothing it was asked"); }

  // Comments and status lines: they answer nothing, so they may come at any time.
  static bool IsChatter(std::span<const char> line) {
    std::string_view text(line.data(), line.size());
    return text.empty() || text[0] == '#' || text == "S" || text.starts_with("S ");
  }

  // Looks, without waiting, at what the program sent since its last answer: chatter is
  // skipped, anything else is refused; *ended tells whether the program has ended. A line
  // still incomplete is left for the next read.
  bool NothingUnasked(bool* ended) {
    for (;;) {
      auto line = ReadLine(0, ended);
      if (!line) return m_problem.empty();
      if (!IsChatter(*line)) return Unasked();
    }
  }

  bool Write(const std::string& command) {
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

  // Decodes a data line's percent escapes where it lies and adds the result to *data.
  bool Gather(std::span<char> escaped, SecretString* data) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      char c = escaped[i];
      if (c == '%') {
        int high = i + 2 < escaped.size() ? HexDigit(escaped[i + 1]) : -1;
        int low = high >= 0 ? HexDigit(escaped[i + 2]) : -1;
        if (low < 0) return Fail("the pinentry program sent data with a broken escape");
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
      escaped[out++] = c;
    }
    if (data->Reveal().size() + out > kMaxData) return Fail("the pinentry program sent more data than a PIN");
    data->Append(std::string_view(escaped.data(), out));
    return true;
  }

  // The next line without its line end, lying in the buffer until the next call, which
  // wipes it; waits at most `waitMs`. Without `ended`, running out of time or the program's
  // end is a failure; with it, *ended is set when the program has ended and nothing is
  // failed but an overlong line.
  std::optional<std::span<char>> ReadLine(int waitMs, bool* ended) {
    Drop();
    for (;;) {
      if (auto* end = static_cast<char*>(std::memchr(m_buffer.data(), '\n', m_filled))) {
        std::size_t length = static_cast<std::size_t>(end - m_buffer.data());
        m_taken = length + 1;
        if (length > 0 && m_buffer[length - 1] == '\r') --length;
        return std::span<char>(m_buffer.data(), length);
      }
      if (m_filled == m_buffer.size()) {
        Fail("the pinentry program sent a line longer than the protocol allows");
        return std::nullopt;
      }
      pollfd p{m_fd, POLLIN, 0};
      int ready = poll(&p, 1, waitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (!ended) Fail("the pinentry program did not answer in time");
        return std::nullopt;
      }
      ssize_t n = recv(m_fd, m_buffer.data() + m_filled, m_buffer.size() - m_filled, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (ended)
          *ended = true;
        else
          Fail("the pinentry program ended without answering");
        return std::nullopt;
      }
      m_filled += static_cast<std::size_t>(n);
    }
  }

  // Moves what follows the line handed out last to the front and wipes the bytes it frees.
  void Drop() {
    if (m_taken == 0) return;
    std::memmove(m_buffer.data(), m_buffer.data() + m_taken, m_filled - m_taken);
    OPENSSL_cleanse(m_buffer.data() + (m_filled - m_taken), m_taken);
    m_filled -= m_taken;
    m_taken = 0;
  }

  int m_fd;
  Clock::time_point m_deadline;
  // A whole line, its end included, fits; a longer one is refused.
  std::array<char, kMaxLine> m_buffer{};
  std::size_t m_filled = 0;  // bytes received and not yet dropped
  std::size_t m_taken = 0;   // of which the line handed out last, its end included
  std::string m_problem;
};

bool IsCancel(const std::string& errText) {
  long code = std::strtol(errText.c_str(), nullptr, 10);
  long which = code & 0xFFFF;
  return which == kCanceled || which == kNotConfirmed;
}

// A command that sets up the question. The cosmetic ones may be refused: a pinentry that
// knows none of them still asks.
struct Setting {
  std::string command;
  const char* what = nullptr;  // for one that must land: what it sets, for the error
};

// Greets, sends the settings, asks `question` and gives back its answer; nullopt, with a
// sentence in *error, when no answer came.
std::optional<Reply> Converse(Conversation& talk, const std::vector<Setting>& settings, const std::string& question,
                              SecretString* data, std::string* error) {
  auto failed = [&](const std::string& fallback) {
    SetIfWanted(error, talk.Problem().empty() ? fallback : talk.Problem());
    return std::nullopt;
  };
  auto greeting = talk.Receive(nullptr);
  if (!greeting || !greeting->ok) return failed("the pinentry program did not greet");
  for (const Setting& setting : settings) {
    if (!talk.Send(setting.command)) return failed("");
    auto reply = talk.Receive(nullptr);
    if (!reply) return failed("");
    if (!reply->ok && setting.what)
      return failed("the pinentry program refused " + std::string(setting.what) + ": " + reply->text);
  }
  if (!talk.Send(question)) return failed("");
  auto answer = talk.Receive(data);
  if (!answer) return failed("");
  return answer;
}

// A host on a terminal tells the pinentry which one, so that a terminal pinentry
// (pinentry-curses) can ask there; a graphical one ignores it. Without a terminal, nothing.
std::vector<Setting> TerminalOptions() {
  if (!isatty(STDIN_FILENO)) return {};
  std::array<char, 256> name{};
  if (ttyname_r(STDIN_FILENO, name.data(), name.size()) != 0) return {};
  std::vector<Setting> options{{"OPTION ttyname=" + AssuanEscape(name.data())}};
  if (const char* type = std::getenv("TERM"); type && *type)
    options.push_back({"OPTION ttytype=" + AssuanEscape(type)});
  return options;
}

// Runs `program` and holds one conversation with it; the whole of it ends within `timeout`
// and the child is reaped on every path.
std::optional<Reply> Ask(const std::string& program, const std::vector<Setting>& settings, const std::string& question,
                         std::chrono::milliseconds timeout, SecretString* data, std::string* error) {
  auto deadline = Clock::now() + timeout;
  std::string path = FindProgram(program);
  if (path.empty()) {
    SetIfWanted(error, "the pinentry program \"" + program + "\" was not found");
    return std::nullopt;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    SetIfWanted(error, std::string("cannot make a socket pair: ") + std::strerror(errno));
    return std::nullopt;
  }
  UniqueFd ours(fds[0]);
  UniqueFd theirs(fds[1]);
  ChildProcess child;
  if (!child.Start({path}, theirs.Get(), theirs.Get(), -1, error)) return std::nullopt;
  theirs.Reset();

  std::optional<Reply> answer;
  {
    Conversation talk(ours.Get(), deadline);
    std::vector<Setting> all = TerminalOptions();
    all.insert(all.end(), settings.begin(), settings.end());
    answer = Converse(talk, all, question, data, error);
    // Whatever the program does after its goodbye, the child is reaped below or killed by
    // its owner.
    if (answer && !talk.Finish(kGoodbyeGrace)) {
      SetIfWanted(error, talk.Problem());
      answer.reset();
    }
  }
  ours.Reset();
  auto grace = std::min(std::chrono::milliseconds(Remaining(deadline)), kGoodbyeGrace);
  child.Wait(grace);
  return answer;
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
  // The description must land: it is what names the origin to the person.
  auto answer = Ask(program,
                    {{"SETTITLE QuorApp"},
                     {"SETDESC " + AssuanEscape(description), "the description"},
                     {"SETOK Allow"},
                     {"SETCANCEL Deny"}},
                    "CONFIRM", timeout, nullptr, error);
  if (!answer) return Confirmation::Failed;
  if (answer->ok) return Confirmation::Allowed;
  if (IsCancel(answer->text)) return Confirmation::Denied;
  SetIfWanted(error, "the pinentry program could not ask: " + answer->text);
  return Confirmation::Failed;
}

PinAnswer GetPinWithPinEntry(const std::string& program, const PinRequest& request, std::chrono::milliseconds timeout,
                             SecretString* pin, std::string* error) {
  // The description must land: it names the token and what the PIN is for.
  std::vector<Setting> settings;
  if (!request.title.empty()) settings.push_back({"SETTITLE " + AssuanEscape(request.title)});
  settings.push_back({"SETDESC " + AssuanEscape(request.description), "the description"});
  if (!request.prompt.empty()) settings.push_back({"SETPROMPT " + AssuanEscape(request.prompt)});
  if (!request.error.empty()) settings.push_back({"SETERROR " + AssuanEscape(request.error)});
  SecretString given;
  auto answer = Ask(program, settings, "GETPIN", timeout, &given, error);
  if (!answer) return PinAnswer::Failed;
  if (answer->ok) {
    SetIfWanted(pin, given);
    return PinAnswer::Given;
  }
  if (IsCancel(answer->text)) return PinAnswer::Cancelled;
  SetIfWanted(error, "the pinentry program could not ask: " + answer->text);
  return PinAnswer::Failed;
}

}  // namespace quor::platform
