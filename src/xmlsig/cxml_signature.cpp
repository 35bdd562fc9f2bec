#include "xmlsig/cxml_signature.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "platform/config/narrow_text.h"
#include "platform/ui/console.h"

namespace quor::xmlsig {

namespace xml = platform::xml;

namespace {

// Letter case of ASCII letters ignored: the names compared with are ASCII.
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The narrow text goes to the DOM as Unicode, so the encoding the document declares is not
// acted upon: the text is already decoded.
std::unique_ptr<xml::XmlDocument> LoadDocument(std::string_view text, int* code) {
  std::string error;
  bool noParser = false;
  auto doc = xml::XmlDocument::Parse(platform::NarrowToWide(text), &error, &noParser);
  if (doc) {
    *code = kXmlRead;
  } else if (noParser) {
    // Standard output may be a host's message stream: the message goes where people look.
    platform::ShowMessage("Failed to instantiate an XML DOM.");
    *code = kXmlNoDom;
  } else {
    *code = kXmlNotWellFormed;
  }
  return doc;
}

// Text read from a document, in the code page. A character the code page cannot hold, which
// a character reference can name, would come out as "?" like any other: two documents that
// differ there would read as one and the same, so such text is not read at all (nor is the
// U+FFFD of bytes the code page does not define).
std::optional<std::string> Narrow(std::u16string_view text) { return platform::WideToNarrowExactly(text); }

// The element reached from `node` through children of these names, each the first of its
// name; nullopt when one is missing.
std::optional<xml::XmlNode> Descend(const xml::XmlNode& node, std::initializer_list<std::u16string_view> path) {
  std::optional<xml::XmlNode> at = node;
  for (std::u16string_view name : path) {
    at = CXmlSignature::FindChildElement(*at, name);
    if (!at) break;
  }
  return at;
}

void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.append(piece);
}

// The Algorithm attribute of the first child of this name: 1005 when the child is missing,
// 1003 when its attribute is.
int ReadAlgorithm(const xml::XmlNode& parent, std::u16string_view child, std::string& out) {
  auto element = CXmlSignature::FindChildElement(parent, child);
  if (!element) return kXmlElementMissing;
  auto algorithm = element->Attribute(u"Algorithm");
  if (!algorithm) return kXmlTextUnreadable;
  auto narrow = Narrow(*algorithm);
  if (!narrow) return kXmlTextUnreadable;
  out = std::move(*narrow);
  return kXmlRead;
}

// Fills one slot from its Reference element and the document's objects.
int ReadReference(const xml::XmlNode& reference, const std::vector<xml::XmlNode>& objects, XmlReference& slot) {
  if (int code = ReadAlgorithm(reference, u"DigestMethod", slot.m_strDigestMethod)) return code;
  auto digestValue = CXmlSignature::FindChildElement(reference, u"DigestValue");
  if (!digestValue) return kXmlElementMissing;
  auto uri = reference.Attribute(u"URI");
  if (!uri) return kXmlElementMissing;
  auto digest = Narrow(digestValue->Text());
  auto narrowUri = Narrow(*uri);
  auto type = Narrow(reference.Attribute(u"Type").value_or(u""));
  if (!digest || !narrowUri || !type) return kXmlTextUnreadable;
  slot.m_strDigestValue = std::move(*digest);
  slot.m_strURI = std::move(*narrowUri);
  slot.m_strType = std::move(*type);

  if (!SameNameIgnoringCase(*uri, kTimeStampUri)) {
    for (const xml::XmlNode& object : objects) {
      auto id = object.Attribute(u"id");
      if (!id) return kXmlElementMissing;
      if (uri->size() == id->size() + 1 && uri->front() == u'#' && uri->compare(1, std::u16string::npos, *id) == 0) {
        auto content = Narrow(object.Markup());
        if (!content) return kXmlTextUnreadable;
        slot.m_strContent = std::move(*content);
        break;
      }
    }
    return kXmlRead;
  }
  for (const xml::XmlNode& object : objects) {
    if (auto properties = CXmlSignature::FindChildElement(object, u"SignatureProperties")) {
      auto content = Narrow(properties->Markup());
      if (!content) return kXmlTextUnreadable;
      slot.m_strContent = std::move(*content);
      slot.m_strType = kSignaturePropertiesType;
      break;
    }
  }
  return kXmlRead;
}

}  // namespace

std::string CXmlSignature::NormalizeXml(std::string_view text) const {
  // Bytes the code page does not define would come back as U+FFFD, which it cannot write
  // either: written as "?" in a name or a processing instruction, they would leave markup
  // that no longer parses, or parses to something else, inside the signed document.
  if (platform::WideToNarrow(platform::NarrowToWide(text)) != text) return {};
  int code = kXmlRead;
  auto doc = LoadDocument(text, &code);
  if (!doc) return {};
  auto nodes = doc->TopLevelNodes();
  if (nodes.empty()) return {};
  // The DOM writes every element without children as a start and an end tag, so empty-element
  // tags are expanded here, and a "/>" in a comment or an attribute value stays as it is.
  std::u16string result;
  for (const xml::XmlNode& node : nodes) {
    // The declaration is no node of this DOM; the test stays for what another DOM may give.
    if (!SameNameIgnoringCase(node.NodeName(), u"xml")) result += node.Markup();
  }
  // A character reference may name a character the code page cannot hold: as "?" it would
  // sign another text than the one handed in.
  return Narrow(result).value_or(std::string());
}

std::string CXmlSignature::BuildSignedInfo(std::span<const XmlReference> references,
                                           std::string_view signatureMethod) const {
  std::string out;
  Append(out, {"<SignedInfo xmlns=\"", kXmlDsigNamespace, "\"><CanonicalizationMethod Algorithm=\"", kCanonicalXml,
               "\"></CanonicalizationMethod><SignatureMethod Algorithm=\"", signatureMethod, "\"></SignatureMethod>"});
  for (const XmlReference& r : references) {
    Append(out, {"<Reference URI=\"", r.m_strURI, "\"><Transforms><Transform Algorithm=\"", kCanonicalXmlWithComments,
                 "\"></Transform></Transforms><DigestMethod Algorithm=\"", r.m_strDigestMethod,
                 "\"></DigestMethod><DigestValue>", r.m_strDigestValue, "</DigestValue></Reference>"});
  }
  out += "</SignedInfo>";
  return out;
}

std::string CXmlSignature::BuildSignatureXml(std::span<const XmlReference> references, std::string_view signatureMethod,
                                             std::string_view signatureValue, std::span<const std::string> certificates,
                                             ObjectContent content) const {
  std::string out;
  Append(out, {"<?xml version=\"1.0\" encoding=\"GB18030\"?>\n<Signature xmlns=\"", kXmlDsigNamespace, "\">",
               BuildSignedInfo(references, signatureMethod), "<SignatureValue>", signatureValue,
               "</SignatureValue><KeyInfo><X509Data><X509Certificate>",
               certificates.empty() ? std::string_view() : std::string_view(certificates.front()),
               "</X509Certificate></X509Data></KeyInfo>"});
  for (const XmlReference& r : references) {
    std::string_view id = r.m_strURI.empty() ? std::string_view() : std::string_view(r.m_strURI).substr(1);
    Append(out, {"<Object id=\"", id, "\">",
                 content == ObjectContent::Normalise ? NormalizeXml(r.m_strContent) : r.m_strContent, "</Object>"});
  }
  out += "</Signature>";
  return out;
}

int CXmlSignature::ParseSignatureXml(std::string_view text, XmlSignatureParts& parts) const {
  int code = kXmlRead;
  auto doc = LoadDocument(text, &code);
  if (!doc) return code;

  std::optional<xml::XmlNode> signature;
  for (const xml::XmlNode& node : doc->TopLevelNodes()) {
    if (SameNameIgnoringCase(node.LocalName(), u"Signature")) {
      signature = node;
      break;
    }
  }
  if (!signature) return kXmlNoSignature;

  auto signatureValue = FindChildElement(*signature, u"SignatureValue");
  if (!signatureValue) return kXmlElementMissing;
  auto value = Narrow(signatureValue->Text());
  if (!value) return kXmlTextUnreadable;
  parts.m_strSignatureValue = std::move(*value);

  auto certificate = Descend(*signature, {u"KeyInfo", u"X509Data", u"X509Certificate"});
  if (!certificate) return kXmlElementMissing;
  auto certificateText = Narrow(certificate->Text());
  if (!certificateText) return kXmlTextUnreadable;
  parts.m_certificates.push_back(std::move(*certificateText));

  auto signedInfo = FindChildElement(*signature, u"SignedInfo");
  if (!signedInfo) return kXmlElementMissing;
  if (int read = ReadAlgorithm(*signedInfo, u"SignatureMethod", parts.m_strSignatureMethod)) return read;

  auto references = CollectChildElements(*signedInfo, u"Reference");
  auto objects = CollectChildElements(*signature, u"Object");
  if (references.size() > kMaxXmlSlots || objects.size() > kMaxXmlSlots) return kXmlTooManySlots;
  parts.m_nReferenceCount = static_cast<int>(references.size());
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (int read = ReadReference(references[i], objects, parts.m_references[i])) return read;
  }
  return kXmlRead;
}

std::optional<xml::XmlNode> CXmlSignature::FindChildElement(const xml::XmlNode& node, std::u16string_view name) {
  for (const xml::XmlNode& child : node.Children()) {
    if (SameNameIgnoringCase(child.LocalName(), name)) return child;
  }
  return std::nullopt;
}

std::vector<xml::XmlNode> CXmlSignature::CollectChildElements(const xml::XmlNode& node, std::u16string_view name) {
  std::vector<xml::XmlNode> found;
  for (const xml::XmlNode& child : node.Children()) {
    if (SameNameIgnoringCase(child.LocalName(), name)) found.push_back(child);
  }
  return found;
}

}  // namespace quor::xmlsig
