#include "host/agent/origin_check/host_origin_check.h"

#include <string>

namespace quor::host::agent {

namespace {

constexpr const char* kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

// Long enough for any DNS name (253) with scheme and port; a longer text is no origin.
constexpr std::size_t kMaxOriginLength = 300;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '-';
}
bool IsHexOrColon(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

bool IsAgentHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : kLoopbackNames)
    if (host == std::string(name) + suffix) return true;
  return false;
}

bool IsAgentOrigin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  return origin.starts_with(kScheme) && IsAgentHost(origin.substr(kScheme.size()), port);
}

bool IsNameableOrigin(std::string_view origin) {
  if (origin.size() > kMaxOriginLength) return false;
  std::string_view rest;
  if (origin.starts_with("https://"))
    rest = origin.substr(8);
  else if (origin.starts_with("http://"))
    rest = origin.substr(7);
  else
    return false;
  std::size_t hostEnd = 0;
  if (rest.starts_with('[')) {
    hostEnd = rest.find(']');
    if (hostEnd == std::string_view::npos || hostEnd == 1) return false;
    for (char c : rest.substr(1, hostEnd - 1))
      if (!IsHexOrColon(c)) return false;
    ++hostEnd;
  } else {
    while (hostEnd < rest.size() && IsHostChar(rest[hostEnd])) ++hostEnd;
    if (hostEnd == 0 || rest[0] == '.' || rest[0] == '-') return false;
  }
  std::string_view port = rest.substr(hostEnd);
  if (port.empty()) return true;
  if (port[0] != ':' || port.size() < 2 || port.size() > 6) return false;
  for (char c : port.substr(1))
    if (!IsDigit(c)) return false;
  return true;
}

}  // namespace quor::host::agent
