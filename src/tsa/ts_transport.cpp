#include "tsa/ts_transport.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "platform/config/settings.h"
#include "platform/net/soap_client.h"
#include "platform/os/failure.h"
#include "tsa/ts_client.h"

namespace quor::tsa {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<std::string> TsServiceEndpoint(std::string_view url) {
  std::size_t schemeEnd = 0;
  for (std::string_view scheme : {"http://", "https://"})
    if (StartsWithNoCase(url, scheme)) schemeEnd = scheme.size();
  if (schemeEnd == 0) return std::nullopt;
  // The authority runs to the first of these; what follows up to a query or fragment is the path.
  const std::size_t pathStart = std::min(url.find_first_of("/?#", schemeEnd), url.size());
  if (pathStart == schemeEnd) return std::nullopt;
  const std::size_t pathEnd = std::min(url.find_first_of("?#", pathStart), url.size());
  const std::string_view path = url.substr(pathStart, pathEnd - pathStart);
  if (!path.empty() && path != "/") return std::string(url);
  return std::string(url.substr(0, pathStart)) + std::string(kDefaultTsServicePath) + std::string(url.substr(pathEnd));
}

TsServiceAnswer CTsClient::RequestTimeStamp(const std::string& requestText) {
  // One snapshot for the whole exchange, whatever is loaded meanwhile.
  const std::shared_ptr<const platform::Settings> settings = platform::CurrentSettings();
  const std::optional<std::string> endpoint = TsServiceEndpoint(settings->TimeStampServiceUrl);
  if (!endpoint) {
    platform::NoteFailure("service-unreachable", "no time-stamp service is set up with an http or https address");
    return {};
  }

  platform::SoapCall call;
  call.endpoint = *endpoint;
  call.action = settings->TimeStampServiceNamespace + "CreateTimeStamp";
  call.method = "CreateTimeStamp";
  call.methodNamespace = settings->TimeStampServiceNamespace;
  call.parameters = {{"strRequest", requestText}};
  call.timeoutSeconds = settings->TimeStampServiceTimeout;
  call.caFile = settings->TimeStampServiceCAFile;
  platform::SoapResult result = platform::CallSoapMethod(call);
  if (!result.text) {
    platform::NoteFailure(result.answered ? "service-refused" : "service-unreachable",
                          "the time-stamp service " +
                              std::string(result.answered ? "gave no usable answer: " : "did not answer: ") +
                              result.error);
    return {};
  }
  return TsServiceAnswer{std::move(*result.text), result.overHttps};
}

}  // namespace quor::tsa
