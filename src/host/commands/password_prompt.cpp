#include "host/commands/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quor::host {

namespace {

// Echo off while it lives; the terminal's settings as they were afterwards.
class EchoOff {
 public:
  explicit EchoOff(int fd) : m_fd(fd) {
    if (::tcgetattr(fd, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line end the person types is still shown, so the next output starts a new line.
    quiet.c_lflag |= ECHONL;
    m_on = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (m_on) ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool On() const { return m_on; }

 private:
  int m_fd;
  termios m_saved{};
  bool m_on = false;
};

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<platform::SecretString> AskPassword(const std::string& prompt) {
  EchoOff quiet(STDIN_FILENO);
  if (!quiet.On()) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  // Byte by byte from the descriptor: no stdio buffer keeps a copy.
  platform::SecretString password;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return password;
    password.Append(std::string_view(&c, 1));
  }
}

}  // namespace quor::host
