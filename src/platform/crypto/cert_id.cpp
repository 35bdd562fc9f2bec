#include "platform/crypto/cert_id.h"

#include <vector>

#include "platform/crypto/provider.h"
#include "platform/os/out_param.h"
#include "platform/text/hex.h"

namespace quor::platform::crypto {

std::optional<std::string> CertIdOf(std::span<const std::uint8_t> der, CertIdStep* failedStep) {
  auto fail = [&](CertIdStep step) -> std::optional<std::string> {
    SetIfWanted(failedStep, step);
    return std::nullopt;
  };
  if (der.empty()) return fail(CertIdStep::NoData);
  auto context = CryptAcquireContext(std::nullopt, std::nullopt, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
  if (!context) return fail(CertIdStep::AcquireContext);
  auto hash = context->CreateHash(CALG_SHA1);
  if (!hash) return fail(CertIdStep::CreateHash);
  if (!hash->HashData(der)) return fail(CertIdStep::HashData);
  std::vector<std::uint8_t> digest;
  if (!hash->GetHashValue(digest) || digest.size() != 20) return fail(CertIdStep::GetHashValue);
  return HexText(digest);
}

}  // namespace quor::platform::crypto
