#include "platform/automation/ole_control.h"

namespace quor::platform {

COleControl::COleControl() { ModuleRefCount::Lock(); }
COleControl::~COleControl() { ModuleRefCount::Unlock(); }

HRESULT COleControl::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IAutomationControl) {
    *out = static_cast<IAutomationControl*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

std::uint32_t COleControl::AddRef() { return ++m_refs; }

std::uint32_t COleControl::Release() {
  std::uint32_t left = --m_refs;
  if (left == 0) delete this;
  return left;
}

void COleControl::OnResetState() {
  CPropExchange px(CPropExchange::Direction::Reset, nullptr);
  DoPropExchange(px);
}

HRESULT COleControl::InitNew() {
  OnResetState();
  return S_OK;
}

HRESULT COleControl::Load(const PropertyBag& bag, DispError* error) {
  PropertyBag copy = bag;
  CPropExchange px(CPropExchange::Direction::Load, &copy);
  DoPropExchange(px);
  return px.Finish(error);
}

HRESULT COleControl::Save(PropertyBag& bag) {
  CPropExchange px(CPropExchange::Direction::Save, &bag);
  DoPropExchange(px);
  m_modified = false;
  return S_OK;
}

HRESULT COleControl::CreateControlWindow(MessageLoop& loop) {
  if (m_window) return S_OK;
  m_window = std::make_unique<Window>(
      loop, [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) { return WindowProc(msg, w, l); });
  if (OnCreate() == -1) {
    m_window.reset();
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace quor::platform
