#pragma once
// The small object model the control module and its hosts share: reference-counted
// objects found by interface identifier, a class factory, and the automation control
// interface (dispatch, events, persistence, activation).
#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/automation/hresult.h"
#include "platform/automation/property_bag.h"
#include "platform/automation/typeinfo.h"
#include "platform/automation/variant.h"

namespace quor::platform {

class MessageLoop;
class FileScope;

struct GUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  auto operator<=>(const GUID&) const = default;
};

std::string GuidToString(const GUID& g);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// The same form back, hexadecimal digits in either case; nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// What a caller learns when an invocation fails: the code and a sentence for a person. A call
// that a method's argument limits refuse succeeds with the refusal result and leaves the reason
// here, with the code S_OK.
struct DispError {
  HRESULT hr = S_OK;
  std::string message;
};

// Why a call gave its failure result: a code of kFailureCodes (platform/os/failure.h), a
// sentence for a person and the member called.
struct CallFailure {
  std::string code;
  std::string message;
  std::string method;
};

// What a control's popup window shows: its text, the position of its progress bar (0 to
// 100) and whether it is visible. Hosts have no windows of their own; they show it their way.
struct PopupState {
  std::u16string text;
  std::int32_t position = 0;
  bool visible = false;

  bool operator==(const PopupState&) const = default;
};

// An event sink: the container's side of the event interface, and of the control's popup.
class IEventSink {
 public:
  virtual void OnEvent(DISPID dispid) = 0;
  // The popup changed; told on the control's thread. A container that shows no popup
  // ignores it.
  virtual void OnPopupChange(const PopupState&) {}

 protected:
  ~IEventSink() = default;
};

class IAutomationControl : public IUnknown {
 public:
  // Dispatch: names are matched ignoring ASCII case.
  virtual HRESULT GetIDOfName(std::u16string_view name, DISPID* dispid) = 0;
  // A method is called with its arguments; a property is read with none and written with one.
  virtual HRESULT Invoke(DISPID dispid, std::span<const Variant> args, Variant* result, DispError* error) = 0;
  virtual const TypeLibDesc& TypeLib() = 0;

  // Connection point of the default source interface.
  virtual HRESULT Advise(IEventSink* sink, std::uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

  // Persistence through a property bag.
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(const PropertyBag& bag, DispError* error) = 0;
  virtual HRESULT Save(PropertyBag& bag) = 0;

  // In-place activation: the control's window lives on the loop's thread.
  virtual HRESULT CreateControlWindow(MessageLoop& loop) = 0;

  // True while work the control started still runs on other threads and will report to
  // its window; a host keeps pumping messages until it is false before it lets go.
  virtual bool HasPendingWork() { return false; }

  // Which files the control's path-taking methods may name, for a host that serves web pages;
  // before the first call. Not part of the automation interface: only the host sets it.
  // E_NOTIMPL from a control that cannot confine its files, which such a host must not serve.
  virtual HRESULT SetFileScope(std::shared_ptr<FileScope>) { return E_NOTIMPL; }

  // Why the last call (or batch) that gave a failure result failed, or nothing when none has
  // yet; a call that succeeds leaves it as it was. Read on the control's thread. Not part of
  // the automation interface: it answers the host's own question.
  virtual std::optional<CallFailure> LastFailure() { return std::nullopt; }

 protected:
  ~IAutomationControl() = default;
};

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IAutomationControl = {
    0x5b1e3f40, 0x7c2a, 0x4d7e, {0x9a, 0x31, 0x6e, 0x2f, 0x80, 0x14, 0xc5, 0x01}};

// Reference count shared by the module's objects; DllCanUnloadNow reads it.
class ModuleRefCount {
 public:
  static void Lock() { s_count.fetch_add(1); }
  static void Unlock() { s_count.fetch_sub(1); }
  static long Count() { return s_count.load(); }

 private:
  static inline std::atomic<long> s_count{0};
};

// Owns one reference to an interface.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(I* p) : m_p(p) {}  // adopts a reference
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      Reset();
      m_p = o.m_p;
      o.m_p = nullptr;
    }
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  I* Get() const { return m_p; }
  I* operator->() const { return m_p; }
  I& operator*() const { return *m_p; }
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&m_p);
  }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  I* m_p = nullptr;
};

}  // namespace quor::platform
