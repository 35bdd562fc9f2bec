#include "host/commands/agent_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace quor::host {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false when time ran out or the socket failed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return (p.revents & events) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// The kernel writes addresses as the hex of their bytes in host order, 32 bits at a time.
bool IsLoopback(std::string_view hexAddress) {
  if (hexAddress.size() == 8) return hexAddress.substr(6, 2) == "7F";                    // 127.x.x.x
  if (hexAddress.size() == 32) return hexAddress == "00000000000000000000000001000000";  // ::1
  return false;
}

}  // namespace

bool AgentAnswers(std::uint16_t port, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    if (errno != EINPROGRESS || !WaitFor(fd.Get(), POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  const std::string request =
      "GET /quorapp.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return false;
  std::string answer;
  char buffer[512];
  while (answer.find("\r\n") == std::string::npos && answer.size() < 4096) {
    if (!WaitFor(fd.Get(), POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.rfind("HTTP/1.1 200 ", 0) == 0;
}

std::optional<uid_t> LoopbackListenerOwner(std::string_view table, std::uint16_t port) {
  constexpr std::string_view kListening = "0A";
  std::size_t at = table.find('\n');  // the heading
  while (at != std::string_view::npos && at + 1 < table.size()) {
    std::size_t end = table.find('\n', at + 1);
    std::string_view line = table.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    at = end;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::vector<std::string_view> f = Fields(line);
    if (f.size() < 8 || f[3] != kListening) continue;
    std::size_t colon = f[1].find(':');
    if (colon == std::string_view::npos || !IsLoopback(f[1].substr(0, colon))) continue;
    unsigned localPort = 0;
    std::string_view hexPort = f[1].substr(colon + 1);
    if (std::from_chars(hexPort.data(), hexPort.data() + hexPort.size(), localPort, 16).ec != std::errc() ||
        localPort != port)
      continue;
    unsigned long uid = 0;
    if (std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid).ec != std::errc()) continue;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> LoopbackListenerOwner(std::uint16_t port) {
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (auto uid = LoopbackListenerOwner(text.str(), port)) return uid;
  }
  return std::nullopt;
}

}  // namespace quor::host
