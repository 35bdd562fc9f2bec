#pragma once
// What `quorapp status` tells of the agent: whether one answers on its loopback port, and
// whose listening socket that is (the kernel's socket tables name the user, for any process).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quor::host {

// True when an HTTP server on 127.0.0.1:`port` serves the agent's client script within `timeout`.
bool AgentAnswers(std::uint16_t port, std::chrono::milliseconds timeout);

// The user owning the socket listening on a loopback address at `port`, from the text of
// /proc/net/tcp or /proc/net/tcp6; nullopt when none listens there.
std::optional<uid_t> LoopbackListenerOwner(std::string_view table, std::uint16_t port);
// The same, read from the running system's tables.
std::optional<uid_t> LoopbackListenerOwner(std::uint16_t port);

}  // namespace quor::host
