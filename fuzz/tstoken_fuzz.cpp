// Time-stamp tokens as DecodeTSRESPInfo reads them: DER as the service's Base64 text carries
// it, the same bytes as that text itself, and genTime characters into local time text.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "tsa/ts_client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Past the largest token read (4096 bytes, as Base64 text): refused before any parsing.
  if (size > 8 * 1024) return 0;
  using quor::tsa::CTsClient;
  if (auto fields = CTsClient::ParseTsToken(std::span(data, size))) {
    // What the bounds promise the fixed buffers behind the fields.
    if (fields->timeText.size() > 127 || fields->signerCert.size() > 4096) std::abort();
    quor::tsa::FormatTsTime(fields->timeText);
  }
  const auto text = quor::fuzz::AsText(data, size);
  quor::tsa::ParseTsTokenText(text);
  // Local time text is 19 characters for every genTime that converts; others come back as given.
  const std::string genTime(text.substr(0, 128));
  const std::string local = quor::tsa::FormatTsTime(genTime);
  if (local != genTime && local.size() != 19) std::abort();
  return 0;
}
