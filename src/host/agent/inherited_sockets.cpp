#include "host/agent/inherited_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>

#include "platform/os/out_param.h"

namespace quor::host::agent {

namespace {

struct BoundAddress {
  std::string text;  // as a person writes it: 127.0.0.1:N, [::1]:N
  std::uint16_t port = 0;
  bool v6 = false;
  bool loopback = false;
};

std::optional<BoundAddress> BoundTo(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
  BoundAddress bound;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    bound.port = ntohs(in->sin_port);
    bound.text = std::string(text) + ":" + std::to_string(bound.port);
    bound.loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    bound.port = ntohs(in6->sin6_port);
    bound.text = "[" + std::string(text) + "]:" + std::to_string(bound.port);
    bound.v6 = true;
    bound.loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  } else {
    return std::nullopt;
  }
  return bound;
}

// What keeps the agent from serving `fd`, in words; empty when it may, with its address in
// *bound.
std::string Unusable(int fd, BoundAddress* bound) {
  if (sd_is_socket_inet(fd, AF_UNSPEC, 0, -1, 0) <= 0) return "is not an IPv4 or IPv6 socket";
  if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, -1, 0) <= 0) return "is not a TCP (stream) socket";
  if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
    return "is not listening (with Accept=yes systemd passes connections, not the socket)";
  std::optional<BoundAddress> address = BoundTo(fd);
  if (!address) return std::string("has no address the agent can read: ") + std::strerror(errno);
  *bound = *address;
  if (!address->loopback) return "listens on " + address->text + ", which other computers may reach";
  return {};
}

}  // namespace

std::optional<InheritedSockets> TakeInheritedSockets(std::string* error) {
  const int count = sd_listen_fds(1);
  if (count < 0) {
    platform::SetIfWanted(error,
                          std::string("agent: the sockets systemd passed cannot be taken: ") + std::strerror(-count));
    return std::nullopt;
  }
  // Every one has its owner before any is judged, so that none is left open on a refusal.
  InheritedSockets taken;
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd)
    taken.sockets.push_back({platform::UniqueFd(fd)});
  std::string firstAddress;
  for (InheritedSocket& socket : taken.sockets) {
    BoundAddress bound;
    if (std::string why = Unusable(socket.fd.Get(), &bound); !why.empty()) {
      platform::SetIfWanted(error, "agent: the socket systemd passed as descriptor " + std::to_string(socket.fd.Get()) +
                                       " " + why +
                                       "; the agent takes only TCP sockets that listen on 127.0.0.0/8 or ::1, "
                                       "as its checks of pages count on no other computer reaching it");
      return std::nullopt;
    }
    if (firstAddress.empty()) {
      firstAddress = bound.text;
      taken.port = bound.port;
    } else if (bound.port != taken.port) {
      platform::SetIfWanted(error, "agent: the sockets systemd passed listen on " + firstAddress + " and " +
                                       bound.text + "; the agent answers on one port, so they must share it");
      return std::nullopt;
    }
    socket.v6 = bound.v6;
  }
  return taken;
}

}  // namespace quor::host::agent
