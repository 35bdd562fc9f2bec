#include "platform/crypto/token_provider.h"

#include <openssl/x509.h>
#include <p11-kit/uri.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <thread>

#include "platform/config/narrow_text.h"
#include "platform/config/settings.h"
#include "platform/crypto/pkcs11/pkcs11_call.h"
#include "platform/crypto/rsa_objects.h"
#include "platform/handles/c_handle.h"
#include "platform/handles/ossl.h"
#include "platform/os/failure.h"
#include "platform/text/codepage.h"
#include "platform/text/hex.h"
#include "platform/text/secret_string.h"
#include "platform/ui/console.h"
#include "platform/ui/page_context.h"
#include "platform/ui/pinentry.h"
#include "platform/ui/prompt_observer.h"

namespace quor::platform::crypto {
namespace {

// False when the session's slot holds no token any more. Asked only once a key has vanished.
bool TokenPresent(const Pkcs11Session& session) {
  CK_SESSION_INFO info{};
  if (const CkResult got = QUOR_CK(session.F(), C_GetSessionInfo, session.Handle(), &info); !got)
    return !TokenGone(got.rv);
  CK_SLOT_INFO slot{};
  if (const CkResult got = QUOR_CK(session.F(), C_GetSlotInfo, info.slotID, &slot); !got) return !TokenGone(got.rv);
  if (!(slot.flags & CKF_TOKEN_PRESENT)) return false;
  // A token that cannot describe itself (SoftHSM2's answer once its folder is gone) is not
  // there to use either.
  CK_TOKEN_INFO token{};
  return static_cast<bool>(QUOR_CK(session.F(), C_GetTokenInfo, info.slotID, &token));
}

// Limits on what a module hands back, so that one gone wrong costs little.
constexpr std::size_t kMaxObjects = 1024;
constexpr std::size_t kMaxCertBytes = 64 * 1024;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxLabelBytes = 1024;
constexpr std::size_t kIdleSessions = 8;

constexpr std::chrono::minutes kPinTimeout{2};

// DER of the SHA-1 DigestInfo up to the digest itself.
constexpr std::uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                            0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

using ContainerKey = TokenContainerKey;

// What the token's flags say of the tries left; empty when they say nothing.
std::string TriesLeft(CK_FLAGS flags) {
  if (flags & CKF_USER_PIN_FINAL_TRY) return "This is the last try before the PIN locks.";
  if (flags & CKF_USER_PIN_COUNT_LOW) return "Only a few tries are left.";
  return "";
}

bool ParsesAsCertificate(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  return cert && p == der.data() + der.size();
}

std::string Narrow(const std::string& utf8) { return WideToNarrow(Utf8ToWide(utf8)); }

// The key of a container, by key spec.
class TokenKey final : public KeyHandle {
 public:
  TokenKey(std::shared_ptr<TokenProvider> provider, ContainerKey key)
      : m_provider(std::move(provider)), m_key(std::move(key)) {}

  bool SignHash(HashObject& hash, std::vector<std::uint8_t>& signature) override {
    std::vector<std::uint8_t> digest;
    if (!hash.GetHashValue(digest)) return false;
    if (hash.AlgId() != CALG_SHA1 || digest.size() != 20) {
      SetLastCryptError(NTE_BAD_HASH_STATE);
      return false;
    }
    std::vector<std::uint8_t> input(std::begin(kSha1DigestInfo), std::end(kSha1DigestInfo));
    input.insert(input.end(), digest.begin(), digest.end());
    if (!m_provider->UseKey(m_key, TokenProvider::Purpose::Sign, input, signature)) return false;
    ReverseBytes(signature);
    return true;
  }

  bool Decrypt(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& plaintext) override {
    if (ciphertext.empty() || ciphertext.size() > kMaxRsaBytes) {
      SetLastCryptError(NTE_BAD_DATA);
      return false;
    }
    std::vector<std::uint8_t> bigEndian(ciphertext.rbegin(), ciphertext.rend());
    return m_provider->UseKey(m_key, TokenProvider::Purpose::Decrypt, bigEndian, plaintext);
  }

 private:
  std::shared_ptr<TokenProvider> m_provider;
  ContainerKey m_key;
};

class TokenContext final : public ProviderContext {
 public:
  // No keys: a verify-only context.
  TokenContext(std::shared_ptr<TokenProvider> provider, std::vector<ContainerKey> keys)
      : m_provider(std::move(provider)), m_keys(std::move(keys)) {}

  std::unique_ptr<HashObject> CreateHash(std::uint32_t algId) override { return NewHashObject(algId); }

  std::unique_ptr<KeyHandle> GetUserKey(std::uint32_t keySpec) override {
    if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) {
      SetLastCryptError(NTE_BAD_KEY);
      return nullptr;
    }
    for (const auto& k : m_keys)
      if (k.keySpec == keySpec) return std::make_unique<TokenKey>(m_provider, k);
    SetLastCryptError(NTE_NO_KEY);
    return nullptr;
  }

  std::unique_ptr<PublicKey> ImportPublicKeyInfo(std::span<const std::uint8_t> der) override {
    return ImportRsaPublicKey(der);
  }

  bool GenRandom(std::span<std::uint8_t> out) override { return FillRandom(out); }

 private:
  std::shared_ptr<TokenProvider> m_provider;
  std::vector<ContainerKey> m_keys;
};

}  // namespace

std::string PaddedText(const CK_UTF8CHAR* field, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string TokenUri(const CK_TOKEN_INFO& info) {
  CHandle<P11KitUri, &p11_kit_uri_free> uri(p11_kit_uri_new());
  if (!uri) return {};
  std::memcpy(p11_kit_uri_get_token_info(uri.get()), &info, sizeof info);
  char* formatted = nullptr;
  if (p11_kit_uri_format(uri.get(), P11_KIT_URI_FOR_TOKEN, &formatted) != P11_KIT_URI_OK) return {};
  CHandle<char, &std::free> owned(formatted);
  return owned.get();
}

// Borrows a session of the token for one operation; gives it back at the end unless it was
// discarded (a failed operation may leave it mid-way).
class TokenProvider::Lease {
 public:
  explicit Lease(TokenProvider& provider) : m_provider(provider), m_session(provider.Borrow()) {}
  ~Lease() {
    if (m_session) m_provider.GiveBack(std::move(*m_session));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  explicit operator bool() const { return m_session.has_value(); }
  Pkcs11Session& operator*() { return *m_session; }
  void Discard() { m_session.reset(); }

 private:
  TokenProvider& m_provider;
  std::optional<Pkcs11Session> m_session;
};

TokenProvider::TokenProvider(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot, const CK_TOKEN_INFO& info)
    : m_module(std::move(module)),
      m_name(Utf8ToWide(TokenUri(info))),
      m_label(PaddedText(info.label, sizeof info.label)),
      m_pinPad((info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0),
      m_slot(slot),
      m_generation(m_module->Generation()) {}

TokenProvider::~TokenProvider() = default;

CK_SLOT_ID TokenProvider::Slot() const {
  std::lock_guard guard(m_lock);
  return m_slot;
}

bool TokenProvider::HoldsLogin() const {
  std::lock_guard guard(m_lock);
  return m_loginSession && m_loginSession->UserLoggedIn();
}

void TokenProvider::Attach(CK_SLOT_ID slot) {
  std::lock_guard guard(m_lock);
  if (m_generation != m_module->Generation()) {
    // Handles of the earlier initialisation: forgotten, never used.
    m_idle.clear();
    m_loginSession.reset();
    m_privateKeys.clear();
    m_generation = m_module->Generation();
  }
  m_slot = slot;
  m_present = true;
  m_containerKeys.reset();
}

void TokenProvider::Detach() {
  std::lock_guard guard(m_lock);
  m_present = false;
  m_idle.clear();
  m_loginSession.reset();
  m_privateKeys.clear();
  m_containerKeys.reset();
}

std::optional<Pkcs11Session> TokenProvider::Borrow() {
  std::lock_guard guard(m_lock);
  if (!m_present || !m_module->Initialized() || m_generation != m_module->Generation()) {
    SetLastCryptError(SCARD_W_REMOVED_CARD);
    return std::nullopt;
  }
  if (!m_idle.empty()) {
    Pkcs11Session session = std::move(m_idle.back());
    m_idle.pop_back();
    return session;
  }
  return Pkcs11Session::Open(m_module, m_slot);
}

void TokenProvider::GiveBack(Pkcs11Session session) {
  std::lock_guard guard(m_lock);
  if (m_present && m_generation == m_module->Generation() && m_idle.size() < kIdleSessions)
    m_idle.push_back(std::move(session));
}

std::vector<StoredCertificate> TokenProvider::List(std::vector<ContainerKey>* keys) {
  std::shared_lock use(m_module->UseLock());
  Lease session(*this);
  if (!session) return {};

  // Key specs by CKA_ID: a private key that may decrypt or unwrap is an exchange key; a
  // public key stands in for a private key hidden until login.
  std::map<std::vector<std::uint8_t>, std::uint32_t> specs;
  auto collect = [&](CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE decrypt, CK_ATTRIBUTE_TYPE unwrap) {
    CK_ATTRIBUTE match[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    for (CK_OBJECT_HANDLE key : FindObjects(*session, match, kMaxObjects)) {
      auto id = ReadAttribute(*session, key, CKA_ID, kMaxIdBytes);
      if (!id || specs.count(*id)) continue;
      bool exchange = ReadFlag(*session, key, decrypt) || ReadFlag(*session, key, unwrap);
      specs[*id] = exchange ? AT_KEYEXCHANGE : AT_SIGNATURE;
    }
  };
  collect(CKO_PRIVATE_KEY, CKA_DECRYPT, CKA_UNWRAP);
  collect(CKO_PUBLIC_KEY, CKA_ENCRYPT, CKA_WRAP);

  std::vector<StoredCertificate> certs;
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  CK_ATTRIBUTE match[] = {{CKA_CLASS, &certClass, sizeof certClass}, {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}};
  for (CK_OBJECT_HANDLE object : FindObjects(*session, match, kMaxObjects)) {
    auto der = ReadAttribute(*session, object, CKA_VALUE, kMaxCertBytes);
    auto id = ReadAttribute(*session, object, CKA_ID, kMaxIdBytes);
    auto label = ReadAttribute(*session, object, CKA_LABEL, kMaxLabelBytes);
    std::string labelText = label ? std::string(label->begin(), label->end()) : "";
    if (!der || !ParsesAsCertificate(*der)) {
      ShowMessage("Skipped a damaged certificate on the token \"" + Narrow(m_label) + "\": \"" + Narrow(labelText) +
                  "\"");
      continue;
    }
    StoredCertificate cert;
    cert.der = std::move(*der);
    auto spec = id ? specs.find(*id) : specs.end();
    if (spec != specs.end()) {
      std::u16string container = labelText.empty() ? Utf8ToWide(HexText(*id)) : Utf8ToWide(labelText);
      cert.keyProvInfo = KeyProvInfo{container, m_name, PROV_RSA_FULL, spec->second};
      keys->push_back(ContainerKey{container, *id, spec->second});
    }
    certs.push_back(std::move(cert));
  }
  return certs;
}

std::vector<StoredCertificate> TokenProvider::Certificates() {
  std::vector<ContainerKey> keys;
  auto certs = List(&keys);
  std::lock_guard guard(m_lock);
  m_containerKeys = std::move(keys);
  return certs;
}

std::vector<ContainerKey> TokenProvider::ContainerKeys(const std::u16string& container) {
  std::vector<ContainerKey> all, found;
  bool listed = false;
  auto named = [&](const std::vector<ContainerKey>& keys) {
    for (const auto& k : keys)
      if (k.container == container) found.push_back(k);
  };
  {
    // Every context asks: the container's own keys are copied, not the whole list.
    std::lock_guard guard(m_lock);
    if (m_containerKeys) {
      listed = true;
      named(*m_containerKeys);
      if (!found.empty()) return found;
      all = *m_containerKeys;
    }
  }
  // Listed once since the token was found; a context asked for before any list lists it.
  if (!listed) {
    List(&all);
    named(all);
    std::lock_guard guard(m_lock);
    m_containerKeys = all;
  }
  if (!found.empty()) return found;
  // The engine holds names as narrow text: a label the code page cannot hold comes back with
  // "?" in it, and finds its key as long as no other label reads the same.
  for (const auto& k : all) {
    if (NarrowToWide(WideToNarrow(k.container)) != container) continue;
    if (!found.empty() && found.front().container != k.container) return {};
    found.push_back(k);
  }
  return found;
}

std::unique_ptr<ProviderContext> TokenProvider::AcquireContext(const std::optional<std::u16string>& container,
                                                               std::uint32_t flags) {
  if (flags == CRYPT_VERIFYCONTEXT) {
    if (container) {
      SetLastCryptError(NTE_BAD_FLAGS);
      return nullptr;
    }
    return std::make_unique<TokenContext>(shared_from_this(), std::vector<ContainerKey>{});
  }
  if (flags != 0) {
    SetLastCryptError(NTE_BAD_FLAGS);
    return nullptr;
  }
  auto keys = container ? ContainerKeys(*container) : std::vector<ContainerKey>{};
  if (keys.empty()) {
    SetLastCryptError(NTE_BAD_KEYSET);
    return nullptr;
  }
  return std::make_unique<TokenContext>(shared_from_this(), std::move(keys));
}

std::unique_lock<std::mutex> TokenProvider::TakePromptTurn(const void* caller) {
  for (;;) {
    // Bounded, and away from the prompt lock: other pages' prompts go on meanwhile.
    m_pauses.WaitOut(caller);
    std::unique_lock prompt(m_loginLock);
    // A prompt of this caller's that ran meanwhile may have been cancelled too.
    if (!m_pauses.Until(caller)) return prompt;
  }
}

CK_FLAGS TokenProvider::TokenFlags() {
  CK_TOKEN_INFO info{};
  if (!QUOR_CK(m_module->F(), C_GetTokenInfo, Slot(), &info)) return 0;
  return info.flags;
}

std::string TokenProvider::PinWarning(CK_FLAGS flags) const {
  std::string warning;
  {
    std::lock_guard guard(m_lock);
    if (m_lastPinWrong) warning = "Wrong PIN.";
  }
  std::string tries = TriesLeft(flags);
  return warning.empty() || tries.empty() ? warning + tries : warning + " " + tries;
}

bool TokenProvider::Answered(CkResult login) {
  {
    std::lock_guard guard(m_lock);
    m_lastPinWrong = login.rv == CKR_PIN_INCORRECT;
  }
  if (login.rv == CKR_PIN_INCORRECT) {
    std::string tries = TriesLeft(TokenFlags());
    NoteFailure("wrong-pin",
                "The PIN of the token \"" + m_label + "\" was wrong." + (tries.empty() ? "" : " ") + tries);
  } else if (login.rv == CKR_PIN_LOCKED) {
    NoteFailure("pin-locked", "The PIN of the token \"" + m_label + "\" is locked.");
  }
  return static_cast<bool>(login);
}

bool TokenProvider::LogIn(Pkcs11Session& session, const std::u16string& container, Purpose purpose,
                          bool contextSpecific) {
  const void* caller = CurrentPageContext().caller;
  auto prompt = TakePromptTurn(caller);
  // Another call may have logged in while this one waited.
  if (!contextSpecific && session.UserLoggedIn()) return true;
  // A locked PIN is not asked for: no PIN can succeed, and the person would think one might.
  const CK_FLAGS flags = TokenFlags();
  if (flags & CKF_USER_PIN_LOCKED) {
    NoteFailure("pin-locked", "The PIN of the token \"" + m_label + "\" is locked.");
    SetLastCryptError(SCARD_W_CHV_BLOCKED);
    return false;
  }
  SecretString pin;
  if (!m_pinPad) {
    PinRequest request;
    request.title = "QuorApp";
    std::string what = purpose == Purpose::Sign ? "sign with" : "decrypt with";
    request.description = (contextSpecific ? "This key asks for the PIN at each use. " : "") +
                          std::string("Enter the PIN of the token \"") + m_label + "\" to " + what + " the key \"" +
                          WideToUtf8(container) + "\".";
    request.prompt = "PIN:";
    request.error = PinWarning(flags);
    std::string problem;
    PinAnswer answer;
    {
      OpenPrompt open("pin");
      answer = GetPinWithPinEntry(CurrentSettings()->PinEntryProgram, request, kPinTimeout, &pin, &problem);
    }
    switch (answer) {
      case PinAnswer::Given: break;
      case PinAnswer::Cancelled: {
        m_pauses.Start(caller);
        NoteFailure("cancelled", "The PIN prompt for the token \"" + m_label + "\" was cancelled.");
        SetLastCryptError(SCARD_W_CANCELLED_BY_USER);
        return false;
      }
      case PinAnswer::Failed:
        ShowMessage("The PIN of the token \"" + Narrow(m_label) + "\" could not be asked for: " + Narrow(problem));
        SetLastCryptError(NTE_FAIL);
        return false;
    }
  }
  std::optional<std::span<const char>> pinText;
  if (!m_pinPad) pinText.emplace(pin.Reveal().data(), pin.Reveal().size());
  // On a PIN pad the login waits while the person types there.
  std::optional<OpenPrompt> onThePad;
  if (m_pinPad) onThePad.emplace("pin");
  if (contextSpecific) return Answered(session.Login(CKU_CONTEXT_SPECIFIC, pinText));
  std::unique_lock guard(m_lock);
  if (!m_loginSession) {
    m_loginSession = Pkcs11Session::Open(m_module, m_slot);
    if (!m_loginSession) return false;
  }
  CkResult login = m_loginSession->Login(CKU_USER, pinText);
  guard.unlock();
  return Answered(login);
}

std::optional<TokenProvider::PrivateKey> TokenProvider::FindPrivateKey(Pkcs11Session& session, const ContainerKey& key,
                                                                       Purpose purpose) {
  {
    std::lock_guard guard(m_lock);
    auto known = m_privateKeys.find(key.id);
    if (known != m_privateKeys.end()) return known->second;
  }
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  std::vector<std::uint8_t> id = key.id;
  CK_ATTRIBUTE match[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id.data(), id.size()}};
  auto found = FindObjects(session, match, 1);
  // A private key is hidden until the user logs in.
  if (found.empty() && !session.UserLoggedIn()) {
    if (!LogIn(session, key.container, purpose, false)) return std::nullopt;
    found = FindObjects(session, match, 1);
  }
  if (found.empty()) {
    SetLastCryptError(NTE_NO_KEY);
    return std::nullopt;
  }
  PrivateKey privateKey{found.front(), ReadFlag(session, found.front(), CKA_ALWAYS_AUTHENTICATE)};
  std::lock_guard guard(m_lock);
  if (m_present && m_generation == m_module->Generation()) m_privateKeys[key.id] = privateKey;
  return privateKey;
}

bool TokenProvider::UseKey(const ContainerKey& key, Purpose purpose, std::span<const std::uint8_t> input,
                           std::vector<std::uint8_t>& output) {
  std::shared_lock use(m_module->UseLock());
  Lease session(*this);
  if (!session) return false;
  auto privateKey = FindPrivateKey(*session, key, purpose);
  if (!privateKey) return false;

  CK_FUNCTION_LIST& f = (*session).F();
  CK_SESSION_HANDLE h = (*session).Handle();
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  CkResult result = purpose == Purpose::Sign ? QUOR_CK(f, C_SignInit, h, &mechanism, privateKey->handle)
                                             : QUOR_CK(f, C_DecryptInit, h, &mechanism, privateKey->handle);
  bool ok = static_cast<bool>(result);
  if (ok && privateKey->alwaysAuthenticate) ok = LogIn(*session, key.container, purpose, true);
  if (ok) {
    std::vector<std::uint8_t> in(input.begin(), input.end());
    output.assign(kMaxRsaBytes, 0);
    CK_ULONG length = output.size();
    result = purpose == Purpose::Sign ? QUOR_CK(f, C_Sign, h, in.data(), in.size(), output.data(), &length)
                                      : QUOR_CK(f, C_Decrypt, h, in.data(), in.size(), output.data(), &length);
    ok = result && length <= output.size();
    output.resize(ok ? length : 0);
  }
  if (!ok) {
    const CK_RV rv = result.rv;
    if (rv == CKR_KEY_FUNCTION_NOT_PERMITTED)
      NoteFailure(purpose == Purpose::Sign ? "key-cannot-sign" : "key-cannot-decrypt",
                  purpose == Purpose::Sign ? "the token does not let this key sign"
                                           : "the token does not let this key decrypt");
    // A key that went with its token is the token's removal, whatever the module said of it.
    const bool keyGone = rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID;
    if (keyGone && !TokenPresent(*session)) SetLastCryptError(SCARD_W_REMOVED_CARD);
    // The operation may be left half done in the session: it is not used again. A key handle
    // the token no longer knows is looked up afresh next time.
    session.Discard();
    if (keyGone || TokenGone(rv)) {
      std::lock_guard guard(m_lock);
      m_privateKeys.erase(key.id);
    }
  }
  return ok;
}

}  // namespace quor::platform::crypto
