#include "host/agent/waiting_connections.h"

namespace quor::host::agent {

std::unique_ptr<WaitingConnections::Slot> WaitingConnections::Enter(const std::shared_ptr<WaitingConnections>& counts,
                                                                    const std::string& address) {
  {
    std::lock_guard lock(counts->m_lock);
    std::size_t& fromThere = counts->m_perAddress[address];
    if (counts->m_total >= kMaxWaitingConnections || fromThere >= kMaxWaitingPerAddress) {
      if (fromThere == 0) counts->m_perAddress.erase(address);
      return nullptr;
    }
    ++fromThere;
    ++counts->m_total;
  }
  try {
    return std::make_unique<Slot>(counts, address);
  } catch (...) {
    counts->Leave(address);
    throw;
  }
}

void WaitingConnections::Leave(const std::string& address) {
  std::lock_guard lock(m_lock);
  --m_total;
  if (auto it = m_perAddress.find(address); it != m_perAddress.end() && --it->second == 0) m_perAddress.erase(it);
}

}  // namespace quor::host::agent
