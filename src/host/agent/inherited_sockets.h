#pragma once
// The listening sockets systemd passes the agent when a page's first connection starts it
// (socket activation). Host and Origin are judged on the assumption that only this computer
// reaches the agent, so only TCP sockets that listen on a loopback address are taken.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace quor::host::agent {

struct InheritedSocket {
  platform::UniqueFd fd;
  bool v6 = false;
};

struct InheritedSockets {
  // Empty when the agent was started without any.
  std::vector<InheritedSocket> sockets;
  // The one port they all listen on.
  std::uint16_t port = 0;
};

// Takes every socket passed, once (the environment that names them is cleared, so programs
// the agent starts see none). Nullopt, with a sentence naming the socket and what is wrong
// with it in *error, when any is not a listening TCP socket on 127.0.0.0/8 or ::1, or when
// they listen on different ports.
std::optional<InheritedSockets> TakeInheritedSockets(std::string* error);

}  // namespace quor::host::agent
