// Certificate text and DER as GetUserInfo, GetUserInfoByOid and ValidateCert read them.
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "cert/cert_info.h"
#include "cert/cert_text.h"
#include "fuzz_support.h"

using namespace quor::cert;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  return 0;
}

// The first byte says what the rest is: even, certificate text as a page passes it; odd,
// DER, turned into that text first, so that mutations reach the DER parser directly rather
// than through Base64.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string text;
  if (data[0] % 2 == 0) {
    // Longer text is refused by length before anything parses it.
    if (size - 1 > kMaxCertTextLength + 16) return 0;
    text.assign(quor::fuzz::AsText(data + 1, size - 1));
  } else {
    if (size - 1 > kMaxCertTextLength * 3 / 4) return 0;
    text = CertTextFromDer(std::span(data + 1, size - 1));
  }
  for (int type = 0; type <= 22; ++type) CertInfoByType(text, type);
  // Key usage, subject alternative names, and the private OIDs of the tests' certificates.
  for (const char* oid : {"2.5.29.15", "2.5.29.17", "2.5.29.19", "1.2.3.4.5", "1.2.3.4.6", "", "2.5.29"})
    CertExtensionByOid(text, oid);
  // A fixed moment (2026-01-01): the target's result must not depend on the clock.
  ValidateCertText(text, static_cast<std::time_t>(1767225600));
  return 0;
}
