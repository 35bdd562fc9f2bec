#include "xmlsig/xml_signing.h"

#include <algorithm>
#include <span>

#include "cert/sign_verify.h"
#include "platform/config/narrow_text.h"
#include "platform/os/failure.h"
#include "xmlsig/cxml_signature.h"

namespace quor::xmlsig {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

// The Object element as the finished document carries it, which verification digests.
std::string DigestInput(std::string_view content) {
  std::string out;
  out.reserve(content.size() + 128);
  out.append("<Object xmlns=\"").append(kXmlDsigNamespace).append("\" id=\"").append(kObjectId).append("\">");
  out.append(content).append("</Object>");
  return out;
}

// Whether the document parses back, as verification will parse it: the escapes may have made
// the content larger than the parser takes, and Signature and Object put the content two
// levels deeper than it stood, which may pass the parser's depth limit. A text this short
// stays well below libxml2's smallest limit for one input, 10,000,000 bytes (in UTF-8 no
// narrow byte takes more than three), so when its nesting is also short of the limit, as a
// linear look at its tags tells, it is not parsed a second time.
bool ParsesBack(std::string_view document) {
  using platform::xml::XmlDocument;
  constexpr std::size_t kAlwaysParses = 3'000'000;
  if (document.size() <= kAlwaysParses && platform::xml::MeasureTags(document).maxDepth < XmlDocument::kMaxElementDepth)
    return true;
  return XmlDocument::Parse(platform::NarrowToWide(document), nullptr) != nullptr;
}

}  // namespace

std::string SignDataXml(const cert::CUserCert& entry, std::string_view xml) {
  CXmlSignature signature;
  XmlReference reference;
  reference.m_strContent = signature.NormalizeXml(xml);
  if (reference.m_strContent.empty()) return {};
  reference.m_strDigestValue = cert::DigestData(DigestInput(reference.m_strContent));
  if (reference.m_strDigestValue.empty()) return {};
  reference.m_strURI = "#" + std::string(kObjectId);
  reference.m_strDigestMethod = kSha1Digest;
  std::span<const XmlReference> references(&reference, 1);

  std::string value = cert::SignData(entry, signature.BuildSignedInfo(references, kRsaSha1Signature));
  if (value.empty()) return {};
  const std::string certificates[] = {entry.m_strUserCert};
  std::string document = signature.BuildSignatureXml(references, kRsaSha1Signature, value, certificates,
                                                     CXmlSignature::ObjectContent::AlreadyNormalised);
  // A document that could never verify is a failure, not a result.
  return ParsesBack(document) ? document : std::string();
}

bool VerifyDataXml(std::string_view document) {
  CXmlSignature signature;
  XmlSignatureParts parts;
  if (signature.ParseSignatureXml(document, parts) != kXmlRead) {
    platform::NoteFailure("bad-input", "the text is not a signed XML document QuorApp can read");
    return false;
  }
  const XmlReference& first = parts.m_references[0];
  std::string digest = cert::DigestData(first.m_strContent);
  if (digest.empty() || !EqualIgnoringCase(digest, first.m_strDigestValue)) {
    platform::NoteFailure("not-authenticated", "the signed content was changed: its digest does not match");
    return false;
  }
  // Every reference enters the signed text; only the first one's content is digested here.
  std::span<const XmlReference> references(parts.m_references.data(),
                                           static_cast<std::size_t>(parts.m_nReferenceCount));
  return cert::VerifyData(parts.m_certificates.front(),
                          signature.BuildSignedInfo(references, parts.m_strSignatureMethod), parts.m_strSignatureValue);
}

std::string XmlSignatureInfo(std::string_view document, int type) {
  CXmlSignature signature;
  XmlSignatureParts parts;
  if (signature.ParseSignatureXml(document, parts) != kXmlRead) return {};
  const XmlReference& first = parts.m_references[0];
  switch (type) {
    case 1: {
      // Goes by bytes alone: the end tag's nine, then up to the first ">" left.
      constexpr std::size_t kEndTag = 9;
      if (first.m_strContent.size() < kEndTag) return {};
      std::string_view content(first.m_strContent);
      content.remove_suffix(kEndTag);
      if (auto startTagEnd = content.find('>'); startTagEnd != std::string_view::npos)
        content.remove_prefix(startTagEnd + 1);
      return std::string(content);
    }
    case 2: return first.m_strDigestValue;
    case 3: return parts.m_strSignatureValue;
    case 4: return parts.m_certificates.front();
    case 5: return first.m_strDigestMethod;
    case 6: return parts.m_strSignatureMethod;
    default: return {};
  }
}

}  // namespace quor::xmlsig
