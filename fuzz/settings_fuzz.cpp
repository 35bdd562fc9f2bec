// The settings file.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader refuses a longer file before parsing it.
  if (size > 64 * 1024) return 0;
  quor::platform::ParseSettings(std::string(quor::fuzz::AsText(data, size)), "fuzz.toml");
  return 0;
}
