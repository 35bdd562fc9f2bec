// The time-stamp service's SOAP answers: what the client takes from a response body,
// whatever a service or anyone on the path sends back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/config/narrow_text.h"
#include "platform/net/soap_client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A token's answer is a few KiB; the client refuses anything past 1 MiB before parsing.
  if (size > 64 * 1024) return 0;
  bool isFault = false;
  std::string error;
  auto text = quor::platform::SoapAnswerText(quor::fuzz::AsText(data, size), &isFault, &error);
  // A failure always says why.
  if (!text) {
    if (error.empty()) std::abort();
    return 0;
  }
  // Then into the narrow code page, as the answer reaches the page.
  quor::platform::WideToNarrowExactly(*text);
  return 0;
}
