#pragma once
// Connections that are not pages yet, counted in all and per peer address: a process that
// opens many and sends nothing gets no more than its share of the agent's descriptors, and
// pages and everyone else are still served.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quor::host::agent {

// A browser opens a handful of connections per page and the agent serves 64 pages: 64 from
// one address is every page's handshake at once, and 256 in all leaves room for four such
// sources (127.0.0.1, ::1, ...) while staying far below the 1024 descriptors a session
// starts with, should the limit not be raised.
inline constexpr std::size_t kMaxWaitingConnections = 256;
inline constexpr std::size_t kMaxWaitingPerAddress = 64;

class WaitingConnections {
 public:
  // Held by a connection until it becomes a page or ends.
  class Slot {
   public:
    Slot(std::shared_ptr<WaitingConnections> counts, std::string address)
        : m_counts(std::move(counts)), m_address(std::move(address)) {}
    ~Slot() { m_counts->Leave(m_address); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    std::shared_ptr<WaitingConnections> m_counts;
    std::string m_address;
  };

  // A slot for a new connection from `address`, or null when either count is full.
  static std::unique_ptr<Slot> Enter(const std::shared_ptr<WaitingConnections>& counts, const std::string& address);

 private:
  void Leave(const std::string& address);

  std::mutex m_lock;
  std::size_t m_total = 0;
  std::map<std::string, std::size_t> m_perAddress;
};

}  // namespace quor::host::agent
