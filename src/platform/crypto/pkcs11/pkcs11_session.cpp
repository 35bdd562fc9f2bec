#include "platform/crypto/pkcs11/pkcs11_session.h"

#include <utility>

#include "platform/crypto/pkcs11/pkcs11_call.h"

namespace quor::platform::crypto {

Pkcs11Session::~Pkcs11Session() { Close(); }

Pkcs11Session::Pkcs11Session(Pkcs11Session&& other) noexcept
    : m_module(std::move(other.m_module)),
      m_generation(other.m_generation),
      m_handle(std::exchange(other.m_handle, CK_INVALID_HANDLE)),
      m_loggedIn(std::exchange(other.m_loggedIn, false)) {}

Pkcs11Session& Pkcs11Session::operator=(Pkcs11Session&& other) noexcept {
  if (this != &other) {
    Close();
    m_module = std::move(other.m_module);
    m_generation = other.m_generation;
    m_handle = std::exchange(other.m_handle, CK_INVALID_HANDLE);
    m_loggedIn = std::exchange(other.m_loggedIn, false);
  }
  return *this;
}

std::optional<Pkcs11Session> Pkcs11Session::Open(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot) {
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  if (!QUOR_CK(module->F(), C_OpenSession, slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle)) return std::nullopt;
  Pkcs11Session session;
  session.m_generation = module->Generation();
  session.m_module = std::move(module);
  session.m_handle = handle;
  return session;
}

void Pkcs11Session::Close() {
  if (m_handle == CK_INVALID_HANDLE) return;
  // After the module was initialised again the handle means nothing, or another session.
  if (m_module->Initialized() && m_module->Generation() == m_generation) {
    if (m_loggedIn) QUOR_CK_CLEANUP(F(), C_Logout, m_handle);
    QUOR_CK_CLEANUP(F(), C_CloseSession, m_handle);
  }
  m_handle = CK_INVALID_HANDLE;
  m_loggedIn = false;
}

bool Pkcs11Session::UserLoggedIn() const {
  CK_SESSION_INFO info{};
  if (!QUOR_CK(F(), C_GetSessionInfo, m_handle, &info)) return false;
  return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

CkResult Pkcs11Session::Login(CK_USER_TYPE user, std::optional<std::span<const char>> pin) {
  // The module only reads the PIN; the interface just lacks the const. An empty PIN is still
  // a PIN: only a PIN pad gets none.
  static const char kEmpty[1] = {};
  auto* pinBytes =
      pin ? reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin->empty() ? kEmpty : pin->data())) : nullptr;
  if (const CkResult login = QUOR_CK(F(), C_Login, m_handle, user, pinBytes, pin ? pin->size() : 0); !login)
    return login.rv == CKR_USER_ALREADY_LOGGED_IN ? CkResult{CKR_OK} : login;
  if (user == CKU_USER) m_loggedIn = true;
  return CkResult{CKR_OK};
}

std::vector<CK_OBJECT_HANDLE> FindObjects(const Pkcs11Session& session, std::span<CK_ATTRIBUTE> match,
                                          std::size_t limit) {
  std::vector<CK_OBJECT_HANDLE> found;
  if (!QUOR_CK(session.F(), C_FindObjectsInit, session.Handle(), match.data(), match.size())) return found;
  CK_OBJECT_HANDLE batch[32];
  while (found.size() < limit) {
    CK_ULONG count = 0;
    if (!QUOR_CK(session.F(), C_FindObjects, session.Handle(), batch, 32, &count) || count == 0) break;
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 32));
  }
  QUOR_CK_CLEANUP(session.F(), C_FindObjectsFinal, session.Handle());
  if (found.size() > limit) found.resize(limit);
  return found;
}

std::optional<std::vector<std::uint8_t>> ReadAttribute(const Pkcs11Session& session, CK_OBJECT_HANDLE object,
                                                       CK_ATTRIBUTE_TYPE type, std::size_t limit) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (!QUOR_CK(session.F(), C_GetAttributeValue, session.Handle(), object, &a, 1) ||
      a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > limit)
    return std::nullopt;
  std::vector<std::uint8_t> value(a.ulValueLen);
  a.pValue = value.data();
  if (!QUOR_CK(session.F(), C_GetAttributeValue, session.Handle(), object, &a, 1) || a.ulValueLen > value.size())
    return std::nullopt;
  value.resize(a.ulValueLen);
  return value;
}

bool ReadFlag(const Pkcs11Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_BBOOL flag = CK_FALSE;
  CK_ATTRIBUTE a{type, &flag, sizeof flag};
  // A flag the object does not have is simply not set.
  return QUOR_CK(session.F(), C_GetAttributeValue, session.Handle(), object, &a, 1) && flag == CK_TRUE;
}

}  // namespace quor::platform::crypto
