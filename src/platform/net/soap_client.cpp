#include "platform/net/soap_client.h"

#include <curl/curl.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/config/narrow_text.h"
#include "platform/handles/c_handle.h"
#include "platform/os/out_param.h"
#include "platform/text/codepage.h"
#include "platform/xml/xml_dom.h"

namespace quor::platform {
namespace {

using XmlBufferPtr = CHandle<xmlBuffer, &xmlBufferFree>;
using XmlWriterPtr = CHandle<xmlTextWriter, &xmlFreeTextWriter>;
using CurlPtr = CHandle<CURL, &curl_easy_cleanup>;
using CurlListPtr = CHandle<curl_slist, &curl_slist_free_all>;

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// XML 1.0's Char production: no other control character, no U+FFFE or U+FFFF. Narrow text
// converts to whole surrogate pairs only.
bool IsXmlCharacter(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// One value a header line can carry as it is: no quote of its own, no line break.
bool FitsQuotedHeader(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

template <class Text>
std::optional<Text> Refused(std::string* error, std::string why) {
  SetIfWanted(error, std::move(why));
  return std::nullopt;
}

void InitialiseLibcurlOnce(CURLcode* result) {
  // curl_global_init is not safe to race with itself or with any other libcurl call.
  static std::once_flag once;
  static CURLcode initialised = CURLE_OK;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
  *result = initialised;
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

bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

std::u16string Trimmed(const std::u16string& text) {
  auto first = std::find_if_not(text.begin(), text.end(), IsXmlSpace);
  auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), IsXmlSpace).base();
  return std::u16string(first, last);
}

bool IsSoapElement(const xml::XmlNode& node, std::u16string_view localName) {
  static const std::u16string kSoapNamespace = Utf8ToWide(kSoap11EnvelopeNamespace);
  return node.NodeKind() == xml::XmlNode::Kind::Element && node.LocalName() == localName &&
         node.NamespaceUri() == kSoapNamespace;
}

SoapResult Failed(std::string why, bool overHttps = false, bool answered = false) {
  return SoapResult{std::nullopt, overHttps, std::move(why), answered};
}

}  // namespace

std::optional<std::string> SoapRequestMessage(const SoapCall& call, std::string* error) {
  if (xmlValidateNCName(X(call.method), 0) != 0) return Refused<std::string>(error, "the method name is no XML name");
  const std::optional<std::u16string> space = Utf8ToWideExactly(call.methodNamespace);
  if (!space || !std::all_of(space->begin(), space->end(), IsXmlCharacter))
    return Refused<std::string>(error, "the namespace holds a character XML cannot carry");
  std::vector<std::string> texts;
  for (const SoapParameter& p : call.parameters) {
    if (xmlValidateNCName(X(p.name), 0) != 0)
      return Refused<std::string>(error, "the parameter name \"" + p.name + "\" is no XML name");
    const std::u16string wide = NarrowToWide(p.text);
    if (!std::all_of(wide.begin(), wide.end(), IsXmlCharacter))
      return Refused<std::string>(error, "the text of \"" + p.name + "\" holds a character XML cannot carry");
    texts.push_back(WideToUtf8(wide));
  }

  XmlBufferPtr buffer(xmlBufferCreate());
  XmlWriterPtr writer(buffer ? xmlNewTextWriterMemory(buffer.get(), 0) : nullptr);
  if (!writer) return Refused<std::string>(error, "libxml2 could not create a writer");
  xmlTextWriter* w = writer.get();
  // The method and its parameters take the service's namespace as the default one, as .NET
  // clients write them: no prefix to clash with the envelope's.
  bool ok = xmlTextWriterStartDocument(w, nullptr, "utf-8", nullptr) >= 0 &&
            xmlTextWriterStartElementNS(w, X("soap"), X("Envelope"), X(kSoap11EnvelopeNamespace)) >= 0 &&
            xmlTextWriterStartElementNS(w, X("soap"), X("Body"), nullptr) >= 0 &&
            xmlTextWriterStartElementNS(w, nullptr, X(call.method), X(call.methodNamespace)) >= 0;
  for (std::size_t i = 0; ok && i < texts.size(); ++i)
    ok = xmlTextWriterStartElement(w, X(call.parameters[i].name)) >= 0 &&
         xmlTextWriterWriteString(w, X(texts[i])) >= 0 && xmlTextWriterFullEndElement(w) >= 0;
  ok = ok && xmlTextWriterEndDocument(w) >= 0 && xmlTextWriterFlush(w) >= 0;
  if (!ok) return Refused<std::string>(error, "libxml2 could not write the message");
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

std::optional<std::u16string> SoapAnswerText(std::string_view response, bool* isFault, std::string* error) {
  SetIfWanted(isFault, false);
  const std::optional<std::u16string> wide = Utf8ToWideExactly(response);
  if (!wide) return Refused<std::u16string>(error, "the answer is not UTF-8");
  std::string why;
  const auto doc = xml::XmlDocument::Parse(*wide, &why);
  if (!doc) return Refused<std::u16string>(error, "the answer is not XML the parser takes: " + why);

  std::optional<xml::XmlNode> envelope;
  for (const xml::XmlNode& n : doc->TopLevelNodes())
    if (n.NodeKind() == xml::XmlNode::Kind::Element) envelope = n;
  if (!envelope || !IsSoapElement(*envelope, u"Envelope"))
    return Refused<std::u16string>(error, "the answer is no SOAP 1.1 envelope");

  std::optional<xml::XmlNode> body;
  for (const xml::XmlNode& n : envelope->Children())
    if (IsSoapElement(n, u"Body")) body = n;
  if (!body) return Refused<std::u16string>(error, "the envelope has no body");

  std::optional<xml::XmlNode> entry;
  for (const xml::XmlNode& n : body->Children())
    if (n.NodeKind() == xml::XmlNode::Kind::Element) entry = n;
  if (!entry) return Refused<std::u16string>(error, "the body is empty");

  // White space between elements is no node of the answer, as a DOM that drops it reads it.
  for (const xml::XmlNode& n : entry->Children()) {
    if (n.NodeKind() == xml::XmlNode::Kind::Text && Trimmed(n.Text()).empty()) continue;
    SetIfWanted(isFault, IsSoapElement(*entry, u"Fault"));
    return Trimmed(n.Text());
  }
  return Refused<std::u16string>(error, "the last body entry has no child");
}

SoapResult CallSoapMethod(const SoapCall& call) {
  // The time-out covers the whole exchange, reading the answer included.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::uint32_t>(call.timeoutSeconds, 1));
  const auto late = [&deadline] { return std::chrono::steady_clock::now() >= deadline; };
  std::string why;
  const std::optional<std::string> message = SoapRequestMessage(call, &why);
  if (!message) return Failed(why);
  if (!FitsQuotedHeader(call.action)) return Failed("the SOAP action cannot be sent as a header");

  CURLcode initialised;
  InitialiseLibcurlOnce(&initialised);
  if (initialised != CURLE_OK) return Failed(std::string("libcurl: ") + curl_easy_strerror(initialised));
  CurlPtr curl(curl_easy_init());
  if (!curl) return Failed("libcurl could not create a handle");

  CurlListPtr headers;
  for (const std::string& line :
       {std::string("Content-Type: text/xml; charset=utf-8"), "SOAPAction: \"" + call.action + "\"",
        // No wait for "100 Continue" before the body.
        std::string("Expect:")}) {
    // The list keeps its head; a failure leaves it as it was.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return Failed("libcurl could not add a header");
    if (!headers) headers.reset(head);
  }

  Answer answer;
  answer.limit = call.maxAnswerBytes;
  char curlError[CURL_ERROR_SIZE] = "";
  const long timeoutMs = static_cast<long>(std::max<std::uint32_t>(call.timeoutSeconds, 1)) * 1000;
  CURL* c = curl.get();
  // Every option is checked: one that does not take would leave a default in place, and some
  // of them (protocols, verification) are what keeps the exchange safe.
  CURLcode rc = CURLE_OK;
  auto set = [&rc, c](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, curlError);
  set(CURLOPT_URL, call.endpoint.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Without signals the time-outs of name resolution are threads' work, not an alarm's.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, timeoutMs);
  set(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!call.caFile.empty()) {
    set(CURLOPT_CAINFO, call.caFile.c_str());
    // The library's built-in folder of system anchors would be trusted besides the file.
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_USERAGENT, "QuorApp");
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_POSTFIELDS, message->data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message->size()));
  set(CURLOPT_WRITEFUNCTION, &OnAnswerBytes);
  set(CURLOPT_WRITEDATA, &answer);
  // A length announced beyond the bound is refused before any of it is read.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(call.maxAnswerBytes));
  if (rc != CURLE_OK) return Failed(std::string("libcurl refused an option: ") + curl_easy_strerror(rc));

  rc = curl_easy_perform(c);
  if (answer.tooLong || rc == CURLE_FILESIZE_EXCEEDED)
    return Failed("the answer is longer than " + std::to_string(call.maxAnswerBytes) + " bytes");
  if (rc != CURLE_OK) return Failed(std::string("libcurl: ") + (*curlError ? curlError : curl_easy_strerror(rc)));

  long status = 0;
  const char* scheme = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
      curl_easy_getinfo(c, CURLINFO_SCHEME, &scheme) != CURLE_OK)
    return Failed("libcurl could not tell the answer's status");
  // Only a verified TLS peer gets this far over HTTPS.
  const bool overHttps = scheme && curl_strequal(scheme, "https");
  if (status != 200 && status != 500) return Failed("HTTP status " + std::to_string(status), overHttps, true);

  if (late()) return Failed("the time-out passed before the answer was read", overHttps);
  bool isFault = false;
  const std::optional<std::u16string> text = SoapAnswerText(answer.body, &isFault, &why);
  if (!text) return Failed(why, overHttps, true);
  // The parser's limits keep an answer of the largest size quick to read; one that still was
  // not read in time is late like any other.
  if (late()) return Failed("the time-out passed while the answer was read", overHttps);
  // SOAP 1.1 services answer a fault with status 500; any other answer with it is an error page.
  if (status == 500 && !isFault) return Failed("HTTP status 500 without a SOAP fault", overHttps, true);
  std::optional<std::string> narrow = WideToNarrowExactly(*text);
  if (!narrow) return Failed("the answer text has characters the narrow code page lacks", overHttps, true);
  return SoapResult{std::move(narrow), overHttps, {}, true};
}

}  // namespace quor::platform
