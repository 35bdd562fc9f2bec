#pragma once
// One PKCS#11 token as a provider of type PROV_RSA_FULL, named by its PKCS#11 URI. A key
// container is the label a certificate and its key share (the CKA_ID in lowercase hex where
// the label is empty). Private keys stay on the token: signing is CKM_RSA_PKCS over the
// SHA-1 DigestInfo, decryption CKM_RSA_PKCS; hashing, public keys and random bytes are
// OpenSSL's, as in the software provider.
#include <p11-kit/pkcs11.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/pkcs11/pkcs11_module.h"
#include "platform/crypto/pkcs11/pkcs11_session.h"
#include "platform/crypto/provider.h"
#include "platform/ui/prompt_pauses.h"

namespace quor::platform::crypto {

// The token's PKCS#11 URI (RFC 7512): its model, manufacturer, serial and token attributes.
std::string TokenUri(const CK_TOKEN_INFO& info);
// A CK_TOKEN_INFO text field without its blank padding.
std::string PaddedText(const CK_UTF8CHAR* field, std::size_t size);

// A key of a container: the CKA_ID its certificate and key share, and its key spec.
struct TokenContainerKey {
  std::u16string container;
  std::vector<std::uint8_t> id;
  std::uint32_t keySpec = 0;
};

class TokenProvider final : public CryptoProvider, public std::enable_shared_from_this<TokenProvider> {
 public:
  TokenProvider(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot, const CK_TOKEN_INFO& info);
  ~TokenProvider() override;

  const std::u16string& Name() const override { return m_name; }
  std::uint32_t Type() const override { return PROV_RSA_FULL; }
  std::unique_ptr<ProviderContext> AcquireContext(const std::optional<std::u16string>& container,
                                                  std::uint32_t flags) override;
  // Every X.509 certificate object visible without a login; never asks for a PIN.
  std::vector<StoredCertificate> Certificates() override;

  // What the source that found the token calls, under the module's UseLock: the token was
  // found (again) in `slot`, in the module's generation now; or it is gone, or its module is
  // about to be initialised again, and its sessions are closed.
  void Attach(CK_SLOT_ID slot);
  void Detach();
  const std::shared_ptr<Pkcs11Module>& Module() const { return m_module; }
  const std::string& Label() const { return m_label; }
  CK_SLOT_ID Slot() const;
  // Whether the user is logged in to the token now.
  bool HoldsLogin() const;

  enum class Purpose { Sign, Decrypt };
  // CKM_RSA_PKCS with the key's private key, big-endian in and out; logs in first when the
  // key is hidden until then, and again before the operation for a key that asks each time.
  // One PIN prompt and one login attempt at most for each: a wrong PIN fails the call.
  bool UseKey(const TokenContainerKey& key, Purpose purpose, std::span<const std::uint8_t> input,
              std::vector<std::uint8_t>& output);

 private:
  using ContainerKey = TokenContainerKey;
  struct PrivateKey {
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    bool alwaysAuthenticate = false;
  };
  class Lease;

  std::optional<Pkcs11Session> Borrow();
  void GiveBack(Pkcs11Session session);
  std::vector<ContainerKey> ContainerKeys(const std::u16string& container);
  std::vector<StoredCertificate> List(std::vector<ContainerKey>* keys);
  std::optional<PrivateKey> FindPrivateKey(Pkcs11Session& session, const ContainerKey& key, Purpose purpose);
  bool LogIn(Pkcs11Session& session, const std::u16string& container, Purpose purpose, bool contextSpecific);
  // The token's flags now (0 when it will not say).
  CK_FLAGS TokenFlags();
  // What the prompt says went wrong before: the last PIN given was wrong, the token warns.
  std::string PinWarning(CK_FLAGS flags) const;
  // Takes what a login answered: notes a wrong or locked PIN, and remembers a wrong one for
  // the next prompt.
  bool Answered(CkResult login);
  // The prompt lock, taken once the caller's pause after a cancelled prompt is over.
  std::unique_lock<std::mutex> TakePromptTurn(const void* caller);

  const std::shared_ptr<Pkcs11Module> m_module;
  const std::u16string m_name;
  const std::string m_label;
  const bool m_pinPad;

  mutable std::mutex m_lock;  // guards what follows
  CK_SLOT_ID m_slot;
  std::uint64_t m_generation;
  bool m_present = true;
  std::vector<Pkcs11Session> m_idle;
  // The session that logged the user in: while it is open the login lasts; it logs out when
  // the token is detached.
  std::optional<Pkcs11Session> m_loginSession;
  std::map<std::vector<std::uint8_t>, PrivateKey> m_privateKeys;
  std::optional<std::vector<ContainerKey>> m_containerKeys;

  // Callers that cancelled a prompt wait before their next one.
  PromptPauses m_pauses{std::chrono::seconds(5)};
  // The last login was refused for a wrong PIN: the next prompt says so.
  bool m_lastPinWrong = false;

  std::mutex m_loginLock;  // one PIN prompt at a time
};

}  // namespace quor::platform::crypto
