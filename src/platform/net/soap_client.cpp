#include "platform/net/soap_client.h"

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/config/narrow_text.h"
#include "platform/handles/c_handle.h"
#include "platform/net/http_module.h"
#include "platform/os/out_param.h"
#include "platform/text/codepage.h"
#include "platform/xml/xml_dom.h"

namespace quor::platform {
namespace {

using XmlBufferPtr = CHandle<xmlBuffer, &xmlBufferFree>;
using XmlWriterPtr = CHandle<xmlTextWriter, &xmlFreeTextWriter>;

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

SoapResult CallSoapMethod(const SoapCall& call) { return CallSoapMethodThrough(HttpModule::ForThisProcess(), call); }

SoapResult CallSoapMethodThrough(const HttpModule& module, const SoapCall& call) {
  // The time-out covers the whole exchange, reading the answer included.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::uint32_t>(call.timeoutSeconds, 1));
  const auto late = [&deadline] { return std::chrono::steady_clock::now() >= deadline; };
  std::string why;
  std::optional<std::string> message = SoapRequestMessage(call, &why);
  if (!message) return Failed(why);
  if (!FitsQuotedHeader(call.action)) return Failed("the SOAP action cannot be sent as a header");

  if (!module.Post()) return Failed(module.Error());
  const HttpPost post{call.endpoint,       call.action, std::move(*message),
                      call.timeoutSeconds, call.caFile, call.maxAnswerBytes};
  HttpAnswer answer;
  module.Post()(post, &answer);
  if (!answer.error.empty()) return Failed(std::move(answer.error));
  const long status = answer.status;
  const bool overHttps = answer.overHttps;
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
