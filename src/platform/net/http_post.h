#pragma once
// What the SOAP client and the libcurl module it opens at its first call hand each other:
// one HTTP POST and its answer. Both sides are built together, so the structures cross as
// they are; only the entry point has C linkage, to be found by name.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quor::platform {

inline constexpr const char* kHttpModuleFile = "libquor_net_curl.so";
inline constexpr const char* kHttpPostSymbol = "quor_net_curl_post";

struct HttpPost {
  std::string endpoint;  // an http:// or https:// URL
  std::string action;    // the SOAPAction header's value, without its quotes
  std::string message;   // the body, UTF-8 XML
  std::uint32_t timeoutSeconds = 30;
  std::string caFile;
  std::size_t maxAnswerBytes = 1024 * 1024;
};

struct HttpAnswer {
  std::string error;  // why the exchange failed, in English; empty when it did not
  long status = 0;
  bool overHttps = false;  // the answer came over TLS from a verified peer
  std::string body;
};

// Posts and waits for the answer, following no redirect and verifying every TLS peer.
using HttpPostFunction = void(const HttpPost& post, HttpAnswer* answer);

}  // namespace quor::platform
