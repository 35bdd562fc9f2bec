#include "platform/automation/prop_page.h"

namespace quor::platform {

COlePropertyPage::COlePropertyPage(std::string caption, int width, int height)
    : m_info{std::move(caption), width, height} {
  ModuleRefCount::Lock();
}

COlePropertyPage::~COlePropertyPage() { ModuleRefCount::Unlock(); }

HRESULT COlePropertyPage::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPropertyPage) {
    *out = static_cast<IPropertyPage*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

std::uint32_t COlePropertyPage::AddRef() { return ++m_refs; }

std::uint32_t COlePropertyPage::Release() {
  std::uint32_t left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT COlePropertyPage::GetPageInfo(PropPageInfo* info) {
  if (!info) return E_POINTER;
  *info = m_info;
  return S_OK;
}

HRESULT COlePropertyPage::SetObjects(std::span<IUnknown* const> objects) {
  for (IUnknown* o : objects)
    if (!o) return E_POINTER;
  m_objects.clear();
  for (IUnknown* o : objects) {
    o->AddRef();
    m_objects.emplace_back(o);
  }
  // What the page shows now comes from its new objects.
  DoDataExchange(false);
  m_dirty = false;
  return S_OK;
}

HRESULT COlePropertyPage::Apply() {
  DoDataExchange(true);
  m_dirty = false;
  return S_OK;
}

}  // namespace quor::platform
