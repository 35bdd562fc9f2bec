#pragma once
// Enveloping XML signatures written from fixed text templates, and the parser that reads
// them back. No canonicalisation algorithm runs: the document is written so that the markup
// the DOM gives back for its Object is exactly the text that was digested.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml_dom.h"

namespace quor::xmlsig {

// The identifiers the document names. They are text and select nothing: the digest is
// always SHA-1 and the signature always RSA with SHA-1.
inline constexpr std::string_view kXmlDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kCanonicalXml = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view kCanonicalXmlWithComments =
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
inline constexpr std::string_view kSha1Digest = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr std::string_view kRsaSha1Signature = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";

// The one object a document made here carries, and the reference to a time stamp that
// documents made elsewhere may carry as SignatureProperties.
inline constexpr std::string_view kObjectId = "TheFirstObjcet";
inline constexpr std::u16string_view kTimeStampUri = u"#AMadeUpTimeStamp";  // as the DOM gives it
inline constexpr std::string_view kSignaturePropertiesType = "xmldsig#SignatureProperties";

// The parser holds this many Reference and this many Object elements; a document with more
// of either is refused whole rather than read in part.
inline constexpr std::size_t kMaxXmlSlots = 5;

// One signature reference; all texts are narrow.
struct XmlReference {
  std::string m_strContent;       // the markup the reference covers
  std::string m_strURI;           // "#" and the id of an Object
  std::string m_strDigestMethod;  // the DigestMethod's Algorithm
  std::string m_strDigestValue;   // Base64 of the digest
  std::string m_strType;          // the Reference's Type; never written into a document
};

// What ParseSignatureXml reads from a document.
struct XmlSignatureParts {
  std::array<XmlReference, kMaxXmlSlots> m_references;
  int m_nReferenceCount = 0;
  std::string m_strSignatureMethod;
  std::string m_strSignatureValue;
  std::vector<std::string> m_certificates;  // the first X509Certificate's text
};

// ParseSignatureXml's results; only zero and non-zero reach the callers.
enum XmlParseCode : int {
  kXmlRead = 0,
  kXmlNoDom = -1,             // no parser could be made
  kXmlNotWellFormed = 1001,   // not one well-formed document, or refused (a DTD, too large)
  kXmlNoSignature = 1002,     // no top-level Signature element
  kXmlTextUnreadable = 1003,  // an Algorithm attribute that is absent, or text the code page cannot hold
  kXmlTooManySlots = 1004,    // more than five Reference or Object elements
  kXmlElementMissing = 1005,  // an element or attribute the parse uses is absent
};

class CXmlSignature {
 public:
  virtual ~CXmlSignature() = default;

  // The document's top-level nodes but its declaration, serialised and joined, with every
  // element written as a start and an end tag; empty text when the text is not one
  // well-formed document, or holds bytes the code page does not define or a character
  // reference to a character it cannot hold.
  std::string NormalizeXml(std::string_view text) const;

  // The SignedInfo element over the references, with its own namespace declaration, so that
  // the text is the same standing alone as inside the document.
  std::string BuildSignedInfo(std::span<const XmlReference> references, std::string_view signatureMethod) const;

  // How an Object's content enters the document: passed through NormalizeXml, or as it is
  // when NormalizeXml gave it, since the normaliser gives its own output back unchanged (the
  // DOM writes every node so that it parses back to itself) and a second parse is wasted.
  enum class ObjectContent { Normalise, AlreadyNormalised };

  // The whole signature document: the declaration line, then Signature with SignedInfo,
  // SignatureValue, KeyInfo with the first certificate, and one Object per reference.
  std::string BuildSignatureXml(std::span<const XmlReference> references, std::string_view signatureMethod,
                                std::string_view signatureValue, std::span<const std::string> certificates,
                                ObjectContent content = ObjectContent::Normalise) const;

  // Reads a signature document into `parts`; an XmlParseCode.
  int ParseSignatureXml(std::string_view text, XmlSignatureParts& parts) const;

  // The first child element whose local name is `name`, ignoring ASCII letter case.
  static std::optional<platform::xml::XmlNode> FindChildElement(const platform::xml::XmlNode& node,
                                                                std::u16string_view name);
  // Every such child element, in document order.
  static std::vector<platform::xml::XmlNode> CollectChildElements(const platform::xml::XmlNode& node,
                                                                  std::u16string_view name);
};

}  // namespace quor::xmlsig
