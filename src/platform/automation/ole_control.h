#pragma once
// The control base: reference counting, the event connection point, property exchange
// through a property bag and the control's window. A derived control supplies its
// dispatch table, its property exchange and its window messages.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/automation/com.h"
#include "platform/automation/connection_point.h"
#include "platform/automation/prop_exchange.h"
#include "platform/os/window.h"

namespace quor::platform {

class COleControl : public IAutomationControl {
 public:
  COleControl();
  virtual ~COleControl();
  COleControl(const COleControl&) = delete;
  COleControl& operator=(const COleControl&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HRESULT Advise(IEventSink* sink, std::uint32_t* cookie) override { return m_events.Advise(sink, cookie); }
  HRESULT Unadvise(std::uint32_t cookie) override { return m_events.Unadvise(cookie); }

  HRESULT InitNew() override;
  HRESULT Load(const PropertyBag& bag, DispError* error) override;
  HRESULT Save(PropertyBag& bag) override;

  HRESULT CreateControlWindow(MessageLoop& loop) override;

  void SetModifiedFlag() { m_modified = true; }
  bool IsModified() const { return m_modified; }
  WindowHandle GetSafeHwnd() const { return m_window ? m_window->Handle() : kNoWindow; }

 protected:
  void FireEvent(DISPID dispid) { m_events.Fire(dispid); }
  // Tells the connected sinks what the control's popup shows now.
  void ShowPopup(const PopupState& state) { m_events.ShowPopup(state); }

  virtual void DoPropExchange(CPropExchange& px) = 0;
  // Runs the exchange with every default.
  virtual void OnResetState();
  // WM_CREATE; -1 refuses the window.
  virtual int OnCreate() { return 0; }
  virtual std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;

 private:
  std::atomic<std::uint32_t> m_refs{1};
  ConnectionPoint m_events;
  std::unique_ptr<Window> m_window;
  bool m_modified = false;
};

}  // namespace quor::platform
