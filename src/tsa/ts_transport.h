#pragma once
// How the time-stamp service is reached: the endpoint made from the configured URL.
#include <optional>
#include <string>
#include <string_view>

namespace quor::tsa {

// The path a service URL without one gets.
inline constexpr std::string_view kDefaultTsServicePath = "/webservice_test/service.asmx";

// The URL to post to: `url` as it is when it names a path, with kDefaultTsServicePath in place
// of an empty path or a lone "/" otherwise (a query stays behind it). Nullopt for an empty URL,
// one of a scheme other than http or https (in any letter case), or one without a host.
std::optional<std::string> TsServiceEndpoint(std::string_view url);

}  // namespace quor::tsa
