#pragma once
// A PKCS#11 session: move-only, logged out (when it logged in) and closed when it goes.
// Used only under its module's UseLock, and only in the module's generation that opened it.
#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/crypto/pkcs11/pkcs11_call.h"
#include "platform/crypto/pkcs11/pkcs11_module.h"

namespace quor::platform::crypto {

class Pkcs11Session {
 public:
  Pkcs11Session() = default;
  ~Pkcs11Session();
  Pkcs11Session(Pkcs11Session&& other) noexcept;
  Pkcs11Session& operator=(Pkcs11Session&& other) noexcept;
  Pkcs11Session(const Pkcs11Session&) = delete;
  Pkcs11Session& operator=(const Pkcs11Session&) = delete;

  // A read-only session on the slot's token; nullopt (LastCryptError set) when it fails.
  static std::optional<Pkcs11Session> Open(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot);

  CK_SESSION_HANDLE Handle() const { return m_handle; }
  CK_FUNCTION_LIST& F() const { return m_module->F(); }
  // Whether the token's user is logged in (logins are the application's, not the session's).
  bool UserLoggedIn() const;
  // C_Login for the user or for the operation just started (CKU_CONTEXT_SPECIFIC); with no
  // PIN at all (nullopt) on a reader with a PIN pad. A user already logged in is success; a
  // failure keeps its code, so that a wrong PIN can be told from a locked one.
  CkResult Login(CK_USER_TYPE user, std::optional<std::span<const char>> pin);

 private:
  void Close();

  std::shared_ptr<Pkcs11Module> m_module;
  std::uint64_t m_generation = 0;
  CK_SESSION_HANDLE m_handle = CK_INVALID_HANDLE;
  bool m_loggedIn = false;
};

// Objects matching the template, at most `limit`.
std::vector<CK_OBJECT_HANDLE> FindObjects(const Pkcs11Session& session, std::span<CK_ATTRIBUTE> match,
                                          std::size_t limit);
// An attribute's bytes (at most `limit` of them); nullopt when the object has none or will not say.
std::optional<std::vector<std::uint8_t>> ReadAttribute(const Pkcs11Session& session, CK_OBJECT_HANDLE object,
                                                       CK_ATTRIBUTE_TYPE type, std::size_t limit);
// A CK_BBOOL attribute; false when the object has none.
bool ReadFlag(const Pkcs11Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

}  // namespace quor::platform::crypto
