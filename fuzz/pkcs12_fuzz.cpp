// PKCS#12 files as `quorapp store import` reads them.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "platform/crypto/pkcs12_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  return 0;
}

// The first byte is the password's length (up to 31), the password follows, then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A key, its certificate and a short chain; the import itself takes files up to 1 MiB,
  // whose extra length only lengthens the DER parser's loops.
  if (size < 1 || size > 16 * 1024) return 0;
  const std::size_t passLen = data[0] % 32;
  if (size - 1 < passLen) return 0;
  quor::platform::SecretString password(std::string(quor::fuzz::AsText(data + 1, passLen)));
  std::string error;
  quor::platform::crypto::ReadPkcs12(std::span(data + 1 + passLen, size - 1 - passLen), password, &error);
  return 0;
}
