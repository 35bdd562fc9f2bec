#include "tsa/ts_client.h"

namespace quor::tsa {

std::optional<TsTokenFields> CTsClient::ParseTsToken(std::span<const std::uint8_t>) { return std::nullopt; }

std::string FormatTsTime(const std::string& genTime) { return genTime; }

}  // namespace quor::tsa
