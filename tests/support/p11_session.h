#pragma once
// Owners for a PKCS#11 module loaded by path with p11-kit and for one session on one of its
// tokens, for the test tools and benchmarks that talk to a token themselves. A call that
// fails throws P11Error naming the call and the module's code; every owner lets go on every
// path, a throw included.
#include <p11-kit/p11-kit.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor::test {

class P11Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void P11Check(CK_RV rv, const char* call) {
  if (rv == CKR_OK) return;
  char code[32];
  std::snprintf(code, sizeof code, " (0x%lx)", static_cast<unsigned long>(rv));
  throw P11Error(std::string(call) + ": " + p11_kit_strerror(rv) + code);
}

// A fixed-width, space-padded field of a PKCS#11 information structure, as text.
inline std::string PaddedText(const CK_UTF8CHAR* field, std::size_t width) {
  std::string text(reinterpret_cast<const char*>(field), width);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Loaded without p11-kit's managing layer, so that what is measured or changed is the
// module's own behaviour; initialised while the owner lives, finalised and released after.
class P11Module {
 public:
  explicit P11Module(const std::string& path) {
    Loaded loaded(p11_kit_module_load(path.c_str(), P11_KIT_MODULE_UNMANAGED));
    if (!loaded) {
      const char* why = p11_kit_message();
      throw P11Error("cannot load the PKCS#11 module " + path + (why ? ": " + std::string(why) : ""));
    }
    P11Check(p11_kit_module_initialize(loaded.get()), "C_Initialize");
    m_module = std::move(loaded);
  }
  ~P11Module() { p11_kit_module_finalize(m_module.get()); }
  P11Module(const P11Module&) = delete;
  P11Module& operator=(const P11Module&) = delete;

  CK_FUNCTION_LIST* operator->() const { return m_module.get(); }

  // The slot whose token carries `label`; throws when no token or more than one does.
  CK_SLOT_ID SlotOfToken(std::string_view label) const {
    CK_ULONG count = 0;
    P11Check(m_module->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    P11Check(m_module->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
    slots.resize(count);
    std::vector<CK_SLOT_ID> matches;
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info;
      P11Check(m_module->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
      if (PaddedText(info.label, sizeof info.label) == label) matches.push_back(slot);
    }
    if (matches.size() != 1)
      throw P11Error(std::to_string(matches.size()) + " tokens are labelled \"" + std::string(label) + "\"");
    return matches.front();
  }

 private:
  struct Release {
    void operator()(CK_FUNCTION_LIST* module) const noexcept { p11_kit_module_release(module); }
  };
  using Loaded = std::unique_ptr<CK_FUNCTION_LIST, Release>;
  Loaded m_module;
};

// One session; logged out (when it logged in) and closed when dropped.
class P11Session {
 public:
  P11Session(const P11Module& module, CK_SLOT_ID slot, CK_FLAGS flags) : m_module(module) {
    P11Check(m_module->C_OpenSession(slot, CKF_SERIAL_SESSION | flags, nullptr, nullptr, &m_session), "C_OpenSession");
  }
  ~P11Session() {
    if (m_loggedIn) m_module->C_Logout(m_session);
    m_module->C_CloseSession(m_session);
  }
  P11Session(const P11Session&) = delete;
  P11Session& operator=(const P11Session&) = delete;

  CK_SESSION_HANDLE Handle() const { return m_session; }

  void Login(const std::string& pin) {
    auto* bytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data()));
    P11Check(m_module->C_Login(m_session, CKU_USER, bytes, pin.size()), "C_Login");
    m_loggedIn = true;
  }

  // The one object that matches `match`; throws when none or several do.
  CK_OBJECT_HANDLE FindOne(std::vector<CK_ATTRIBUTE> match) const {
    P11Check(m_module->C_FindObjectsInit(m_session, match.data(), match.size()), "C_FindObjectsInit");
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    CK_RV rv = m_module->C_FindObjects(m_session, found, 2, &count);
    m_module->C_FindObjectsFinal(m_session);
    P11Check(rv, "C_FindObjects");
    if (count != 1) throw P11Error(std::string(count ? "more than one object" : "no object") + " matches");
    return found[0];
  }

 private:
  const P11Module& m_module;
  CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
  bool m_loggedIn = false;
};

}  // namespace quor::test
