#pragma once
// A small SOAP 1.1 client over HTTP and HTTPS (libxml2, and libcurl in a module opened at the
// first call): one document/literal call of a method with text parameters, whose answer is the
// text of the first child of the last body entry, a SOAP fault's code included.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform {

inline constexpr const char* kSoap11EnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

struct SoapParameter {
  std::string name;
  std::string text;  // narrow text
};

// Endpoint, action, names and namespace are UTF-8, as the settings give them.
struct SoapCall {
  std::string endpoint;  // an http:// or https:// URL
  std::string action;    // sent as the SOAPAction header, in quotes
  std::string method;    // the method element, in `methodNamespace`
  std::string methodNamespace;
  std::vector<SoapParameter> parameters;  // the method's child elements, in order
  // The whole exchange, connecting included, in seconds; at least 1.
  std::uint32_t timeoutSeconds = 30;
  // PEM trust anchors that replace the system's for HTTPS; empty: the system's.
  std::string caFile;
  // A longer answer is abandoned as it arrives.
  std::size_t maxAnswerBytes = 1024 * 1024;
};

struct SoapResult {
  std::optional<std::string> text;  // narrow text; nullopt on any failure
  bool overHttps = false;           // the answer came over TLS from a verified peer
  std::string error;                // why it failed, in English
  bool answered = false;            // the service answered in time, if not as it should
};

// Sends the call and waits for its answer. Accepts HTTP 200, and 500 carrying a SOAP fault;
// follows no redirect; verifies every TLS peer and its host name.
SoapResult CallSoapMethod(const SoapCall& call);

class HttpModule;
// The same through a given HTTP module instead of this process's own.
SoapResult CallSoapMethodThrough(const HttpModule& module, const SoapCall& call);

// The message CallSoapMethod posts, as UTF-8; nullopt (with *error) when a parameter text
// holds a character XML 1.0 cannot carry.
std::optional<std::string> SoapRequestMessage(const SoapCall& call, std::string* error);

// The answer text of a SOAP 1.1 response in UTF-8 bytes: Envelope, Body, its last element
// child, that element's first child node (white-space-only text between elements skipped), and
// that node's text with the text of all below it, white space trimmed at both ends. Nullopt
// (with *error) for a text that is not such a document, is refused by the XML parser (a
// document type declaration, for one), lacks one of these nodes, or is not valid UTF-8.
// *isFault tells whether the last body entry was a SOAP fault.
std::optional<std::u16string> SoapAnswerText(std::string_view response, bool* isFault, std::string* error);

}  // namespace quor::platform
