#pragma once
// The sinks connected to one event interface, fired by DISPID on the control's thread.
#include <cstdint>
#include <map>

#include "platform/automation/com.h"

namespace quor::platform {

class ConnectionPoint {
 public:
  HRESULT Advise(IEventSink* sink, std::uint32_t* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = m_next++;
    m_sinks.emplace(*cookie, sink);
    return S_OK;
  }
  HRESULT Unadvise(std::uint32_t cookie) { return m_sinks.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION; }

  void Fire(DISPID dispid) {
    // A sink may disconnect itself while it is told; iterate over a copy.
    std::map<std::uint32_t, IEventSink*> sinks = m_sinks;
    for (auto& [cookie, sink] : sinks)
      if (m_sinks.count(cookie)) sink->OnEvent(dispid);
  }

  void ShowPopup(const PopupState& state) {
    std::map<std::uint32_t, IEventSink*> sinks = m_sinks;
    for (auto& [cookie, sink] : sinks)
      if (m_sinks.count(cookie)) sink->OnPopupChange(state);
  }

 private:
  std::uint32_t m_next = 1;
  std::map<std::uint32_t, IEventSink*> m_sinks;
};

}  // namespace quor::platform
