// The texts the agent judges before anything else: Host headers and origins.
#include "host/agent/origin_check/host_origin_check.h"

#include <gtest/gtest.h>

namespace quor::host::agent {
namespace {

TEST(HostOriginCheck, OnlyTheAgentsOwnNamesAndPort) {
  const struct {
    const char* text;
    bool host, origin;
  } cases[] = {
      {"127.0.0.1:8123", true, false},
      {"localhost:8123", true, false},
      {"[::1]:8123", true, false},
      {"http://127.0.0.1:8123", false, true},
      {"http://localhost:8123", false, true},
      {"http://[::1]:8123", false, true},
      // Another port is another program's; a name that resolves to loopback is a rebinding.
      {"127.0.0.1:8124", false, false},
      {"127.0.0.1", false, false},
      {"localhost", false, false},
      {"evil.example:8123", false, false},
      {"localhost.evil.example:8123", false, false},
      {"127.0.0.1:8123.evil.example", false, false},
      {"127.0.0.2:8123", false, false},
      {"[::ffff:127.0.0.1]:8123", false, false},
      {"", false, false},
      {"https://127.0.0.1:8123", false, false},
      {"http://127.0.0.1:8123/", false, false},
      {"http://localhost:81234", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAgentHost(c.text, 8123), c.host) << c.text;
    EXPECT_EQ(IsAgentOrigin(c.text, 8123), c.origin) << c.text;
  }
}

TEST(HostOriginCheck, OnlyOriginsAPersonCanNameAreAsked) {
  const struct {
    const char* origin;
    bool nameable;
  } cases[] = {
      {"https://portal.example.com", true},
      {"http://intranet:8080", true},
      {"https://[2001:db8::1]:8443", true},
      {"https://xn--fiqs8s.example", true},
      {"null", false},
      {"", false},
      {"file://", false},
      {"chrome-extension://abcdef", false},
      {"https://", false},
      {"https://portal.example.com/", false},
      {"https://portal.example.com/path", false},
      {"https://user@portal.example.com", false},
      {"https://portal.example.com:", false},
      {"https://portal.example.com:1234567", false},
      {"https://portal.example.com:80a", false},
      {"https://portal example.com", false},
      {"https://portal.example.com\nSETDESC x", false},
      {"https://[]", false},
      {"https://[zz::1]", false},
      {"https://-portal.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNameableOrigin(c.origin), c.nameable) << c.origin;
  EXPECT_FALSE(IsNameableOrigin("https://" + std::string(400, 'a') + ".example"));
}

}  // namespace
}  // namespace quor::host::agent
