#include "cert/random.h"

#include <vector>

#include "core/base64.h"
#include "platform/crypto/provider.h"

namespace quor::cert {

namespace crypto = platform::crypto;

std::string RandomBytesText(std::int32_t length) {
  if (length < 1) return {};
  auto context =
      crypto::CryptAcquireContext(std::nullopt, std::nullopt, crypto::PROV_RSA_FULL, crypto::CRYPT_VERIFYCONTEXT);
  if (!context) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (!context->GenRandom(bytes)) return {};
  return core::BytesToBase64Text(bytes, false);
}

}  // namespace quor::cert
