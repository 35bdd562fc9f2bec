// The Base64 decoder, which reads every binary argument a page or script passes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/base64.h"
#include "fuzz_support.h"

using namespace quor::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Far beyond the longest value a member takes; longer text only repeats the same loop.
  if (size > 64 * 1024) return 0;
  const auto text = quor::fuzz::AsText(data, size);

  // Exactly the capacity the header promises is enough: ASan sees a write past it.
  std::vector<unsigned char> exact(DecodedCapacity(size));
  std::size_t count = 0;
  if (Base64Decode(text.data(), size, exact.data(), &count) == 0 && count > exact.size()) std::abort();

  for (bool reverse : {false, true}) {
    auto bytes = Base64TextToBytes(text, reverse);
    if (!bytes) continue;
    // Whatever was decoded encodes to text that decodes to the same bytes.
    auto again = Base64TextToBytes(BytesToBase64Text(*bytes, reverse), reverse);
    if (bytes->empty() ? again.has_value() && !again->empty() : again != bytes) std::abort();
  }
  return 0;
}
