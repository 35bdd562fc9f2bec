#include "platform/crypto/pkcs12_file.h"

#include <openssl/err.h>

#include "platform/os/out_param.h"

namespace quor::platform::crypto {
namespace {

// A library context of our own with the legacy algorithms loaded beside the default ones,
// so the rest of the process keeps OpenSSL's default set. Lives as long as the process:
// keys read through it are used after the read.
struct LegacyContext {
  LibCtxPtr ctx{OSSL_LIB_CTX_new()};
  ProviderPtr defaults{ctx ? OSSL_PROVIDER_load(ctx.get(), "default") : nullptr};
  ProviderPtr legacy{ctx ? OSSL_PROVIDER_load(ctx.get(), "legacy") : nullptr};

  static const LegacyContext& Instance() {
    static const LegacyContext* instance = new LegacyContext;
    return *instance;
  }
};

// The PKCS#12 reader takes no library context, so this thread's default is switched to
// ours for the length of the read.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(OSSL_LIB_CTX* ctx) : m_previous(OSSL_LIB_CTX_set0_default(ctx)) {}
  ~ThreadDefaultContext() { OSSL_LIB_CTX_set0_default(m_previous); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  OSSL_LIB_CTX* m_previous;
};

std::optional<Pkcs12Contents> Fail(std::string* error, const char* why) {
  ERR_clear_error();
  SetIfWanted(error, why);
  return std::nullopt;
}

}  // namespace

std::optional<Pkcs12Contents> ReadPkcs12(std::span<const std::uint8_t> bytes, const SecretString& password,
                                         std::string* error) {
  const LegacyContext& lc = LegacyContext::Instance();
  if (!lc.defaults) return Fail(error, "OpenSSL's default provider cannot be loaded");
  ThreadDefaultContext scope(lc.ctx.get());

  const unsigned char* p = bytes.data();
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p12) return Fail(error, "not a PKCS#12 file");
  const char* pass = password.Reveal().c_str();
  int passLen = static_cast<int>(password.Reveal().size());
  // The MAC is checked first, so a wrong password is told apart from a damaged file.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pass, passLen) != 1 &&
      !(passLen == 0 && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1))
    return Fail(error, "wrong password for the PKCS#12 file");

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  if (PKCS12_parse(p12.get(), pass, &key, &cert, &chain) != 1)
    return Fail(error, lc.legacy ? "the PKCS#12 file cannot be read (wrong password or damaged)"
                                 : "the PKCS#12 file cannot be read (files with RC2 or Triple-DES need "
                                   "OpenSSL's legacy provider, which is not installed)");
  Pkcs12Contents contents{EvpPkeyPtr(key), X509Ptr(cert), 0};
  X509StackPtr chainOwner(chain);
  contents.chainCount = chain ? static_cast<std::size_t>(sk_X509_num(chain)) : 0;
  ERR_clear_error();
  if (!contents.key) return Fail(error, "the PKCS#12 file holds no private key");
  if (!contents.cert) return Fail(error, "the PKCS#12 file holds no certificate for its key");
  return contents;
}

}  // namespace quor::platform::crypto
