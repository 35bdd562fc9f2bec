// The HTTP exchange of the SOAP client over libcurl. A module of its own, opened at the first
// call, so that a start of the program loads neither libcurl nor the libraries it brings.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/handles/c_handle.h"
#include "platform/net/http_post.h"

namespace quor::platform {
namespace {

using CurlPtr = CHandle<CURL, &curl_easy_cleanup>;
using CurlListPtr = CHandle<curl_slist, &curl_slist_free_all>;

CURLcode InitialiseLibcurlOnce() {
  // curl_global_init is not safe to race with itself or with any other libcurl call.
  static std::once_flag once;
  static CURLcode initialised = CURLE_OK;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return initialised;
}

// Collects the answer up to its bound; returning less than it was given makes libcurl stop
// the transfer.
struct Answer {
  std::string body;
  std::size_t limit = 0;
  bool tooLong = false;
};

std::size_t OnAnswerBytes(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* answer = static_cast<Answer*>(user);
  const std::size_t n = size * count;
  if (n > answer->limit - answer->body.size()) {
    answer->tooLong = true;
    return 0;
  }
  try {
    answer->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

void Post(const HttpPost& post, HttpAnswer* out) {
  const auto failed = [out](std::string why) { out->error = std::move(why); };
  if (const CURLcode initialised = InitialiseLibcurlOnce(); initialised != CURLE_OK)
    return failed(std::string("libcurl: ") + curl_easy_strerror(initialised));
  CurlPtr curl(curl_easy_init());
  if (!curl) return failed("libcurl could not create a handle");

  CurlListPtr headers;
  for (const std::string& line :
       {std::string("Content-Type: text/xml; charset=utf-8"), "SOAPAction: \"" + post.action + "\"",
        // No wait for "100 Continue" before the body.
        std::string("Expect:")}) {
    // The list keeps its head; a failure leaves it as it was.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return failed("libcurl could not add a header");
    if (!headers) headers.reset(head);
  }

  Answer answer;
  answer.limit = post.maxAnswerBytes;
  char curlError[CURL_ERROR_SIZE] = "";
  const long timeoutMs = static_cast<long>(std::max<std::uint32_t>(post.timeoutSeconds, 1)) * 1000;
  CURL* c = curl.get();
  // Every option is checked: one that does not take would leave a default in place, and some
  // of them (protocols, verification) are what keeps the exchange safe.
  CURLcode rc = CURLE_OK;
  auto set = [&rc, c](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, curlError);
  set(CURLOPT_URL, post.endpoint.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Without signals the time-outs of name resolution are threads' work, not an alarm's.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, timeoutMs);
  set(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!post.caFile.empty()) {
    set(CURLOPT_CAINFO, post.caFile.c_str());
    // The library's built-in folder of system anchors would be trusted besides the file.
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_USERAGENT, "QuorApp");
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_POSTFIELDS, post.message.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.message.size()));
  set(CURLOPT_WRITEFUNCTION, &OnAnswerBytes);
  set(CURLOPT_WRITEDATA, &answer);
  // A length announced beyond the bound is refused before any of it is read.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(post.maxAnswerBytes));
  if (rc != CURLE_OK) return failed(std::string("libcurl refused an option: ") + curl_easy_strerror(rc));

  rc = curl_easy_perform(c);
  if (answer.tooLong || rc == CURLE_FILESIZE_EXCEEDED)
    return failed("the answer is longer than " + std::to_string(post.maxAnswerBytes) + " bytes");
  if (rc != CURLE_OK) return failed(std::string("libcurl: ") + (*curlError ? curlError : curl_easy_strerror(rc)));

  const char* scheme = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out->status) != CURLE_OK ||
      curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme) != CURLE_OK)
    return failed("libcurl could not tell the answer's status");
  // Only a verified TLS peer gets this far over HTTPS.
  out->overHttps = scheme && curl_strequal(scheme, "https");
  out->body = std::move(answer.body);
}

}  // namespace
}  // namespace quor::platform

// The one symbol the SOAP client looks up; its type is HttpPostFunction.
extern "C" void quor_net_curl_post(const quor::platform::HttpPost& post, quor::platform::HttpAnswer* answer) {
  quor::platform::Post(post, answer);
}
