// Share texts as SecertRecovery reads them.
#include <cstdint>

#include "fuzz_support.h"
#include "secret/recover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Sixteen shares of a 99-byte secret, each with its parameters, fit well within this.
  if (size > 16 * 1024) return 0;
  quor::secret::RecoverSecret(quor::fuzz::AsText(data, size));
  return 0;
}
