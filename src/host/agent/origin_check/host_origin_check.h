#pragma once
// Who may talk to the agent: the Host a request names and the Origin a page's handshake
// carries, judged as texts before anything else looks at the request.
#include <cstdint>
#include <string_view>

namespace quor::host::agent {

// True when `host` (a Host header) names the agent itself: 127.0.0.1:N, localhost:N or
// [::1]:N. Any other name reached loopback through a DNS answer that points there: a page
// of that name must not be served (DNS rebinding).
bool IsAgentHost(std::string_view host, std::uint16_t port);

// True for the agent's own pages: http://127.0.0.1:N, http://localhost:N, http://[::1]:N.
bool IsAgentOrigin(std::string_view origin, std::uint16_t port);

// True when `origin` is one a person can be asked about: http or https, a host of letters,
// digits, dots and hyphens or a bracketed IPv6 address, an optional port, nothing else.
// "null" (sandboxed frames, local files) and anything with a path, user or odd character are
// not: approving them would approve pages nobody could name.
bool IsNameableOrigin(std::string_view origin);

}  // namespace quor::host::agent
