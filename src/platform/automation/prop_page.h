#pragma once
// The property-page base: a page a container shows for the controls it hosts, with the
// objects it edits and its dirty flag. A derived page supplies its data exchange.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/automation/com.h"

namespace quor::platform {

struct PropPageInfo {
  std::string title;
  // In dialog units.
  int width = 0;
  int height = 0;
};

class IPropertyPage : public IUnknown {
 public:
  virtual HRESULT GetPageInfo(PropPageInfo* info) = 0;
  // The objects the page edits; it holds a reference to each until the next call.
  virtual HRESULT SetObjects(std::span<IUnknown* const> objects) = 0;
  virtual bool IsPageDirty() = 0;
  // Writes what the page shows to its objects.
  virtual HRESULT Apply() = 0;

 protected:
  ~IPropertyPage() = default;
};

inline constexpr GUID IID_IPropertyPage = {
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class COlePropertyPage : public IPropertyPage {
 public:
  COlePropertyPage(std::string caption, int width, int height);
  virtual ~COlePropertyPage();
  COlePropertyPage(const COlePropertyPage&) = delete;
  COlePropertyPage& operator=(const COlePropertyPage&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HRESULT GetPageInfo(PropPageInfo* info) override;
  HRESULT SetObjects(std::span<IUnknown* const> objects) override;
  bool IsPageDirty() override { return m_dirty; }
  HRESULT Apply() override;

 protected:
  // Moves the page's fields to its objects (saving) or from them.
  virtual void DoDataExchange(bool saving) = 0;
  void SetModifiedFlag() { m_dirty = true; }
  const std::vector<ComPtr<IUnknown>>& Objects() const { return m_objects; }

 private:
  std::atomic<std::uint32_t> m_refs{1};
  PropPageInfo m_info;
  std::vector<ComPtr<IUnknown>> m_objects;
  bool m_dirty = false;
};

}  // namespace quor::platform
