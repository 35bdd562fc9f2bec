// The normaliser, the templates and the parser, without keys: their texts are compared with
// the templates written out here, and hostile documents with the parser's result codes.
#include "xmlsig/cxml_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config/narrow_text.h"

namespace quor::test {
namespace {

using xmlsig::CXmlSignature;
using xmlsig::XmlReference;
using xmlsig::XmlSignatureParts;

const std::string kNs = "http://www.w3.org/2000/09/xmldsig#";
const std::string kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

std::string Gbk(const std::u16string& text) { return platform::WideToNarrow(text); }

std::string Nest(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(NormalizeXml, KeepsTheNodesAndExpandsEmptyElements) {
  const struct {
    const char* label;
    std::string in, out;
  } cases[] = {
      {"root empty element", "<a/>", "<a></a>"},
      {"root with attributes", "<a x=\"1\" y='2'/>", "<a x=\"1\" y=\"2\"></a>"},
      {"nested, with and without attributes", "<r><b/><c d=\"e\" f=\"g\"/><d>t<e/></d></r>",
       "<r><b></b><c d=\"e\" f=\"g\"></c><d>t<e></e></d></r>"},
      {"blanks before the slash", "<r><b  /><c\n/></r>", "<r><b></b><c></c></r>"},
      {"start and end tag stay", "<r><b></b></r>", "<r><b></b></r>"},
      {"declaration dropped, comment kept", "<?xml version=\"1.0\" encoding=\"GB18030\"?>\n<!-- note -->\n<r/>\n",
       "<!-- note --><r></r>"},
      {"processing instruction kept", "<?style x?><r/>", "<?style x?><r></r>"},
      {"comment after the root", "<r/>\n<!--end-->", "<r></r><!--end-->"},
      {"white space inside carried", "<r>\n  <a>  x  </a>\t\n</r>", "<r>\n  <a>  x  </a>\t\n</r>"},
      {"\"/>\" in a comment", "<r><!-- a/> b --><e/></r>", "<r><!-- a/> b --><e></e></r>"},
      {"\"/>\" in an attribute value", "<r a=\"x/>y\"/>", "<r a=\"x/&gt;y\"></r>"},
      {"\"/>\" in text", "<r>a/&gt;b</r>", "<r>a/&gt;b</r>"},
      {"\"/>\" in a CDATA section", "<r><![CDATA[<a/>]]></r>", "<r><![CDATA[<a/>]]></r>"},
      {"\"/>\" in a processing instruction", "<?pi a/>?><r/>", "<?pi a/>?><r></r>"},
      {"escapes only where needed", "<r a='&apos;&quot;&lt;'>&apos;&quot;&lt;&amp;</r>",
       "<r a=\"'&quot;&lt;\">'\"&lt;&amp;</r>"},
      {"character references become characters", "<r>&#x41;&#20013;</r>", "<r>A" + Gbk(u"中") + "</r>"},
      {"declared encoding not acted upon", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + Gbk(u"中文") + "</r>",
       "<r>" + Gbk(u"中文") + "</r>"},
      {"namespaces as written", "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:a/><b/></p:r>",
       "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:a></p:a><b></b></p:r>"},
      {"line ends as XML reads them", "<r>a\r\nb\rc</r>", "<r>a\nb\nc</r>"},
  };
  CXmlSignature signature;
  for (const auto& c : cases) {
    std::string once = signature.NormalizeXml(c.in);
    EXPECT_EQ(once, c.out) << c.label;
    // The document carries a second pass over the first one's result.
    EXPECT_EQ(signature.NormalizeXml(once), once) << c.label;
  }
}

// Characters the parser would turn into others on the way back in are written as references,
// so the document's second pass gives what was digested.
TEST(NormalizeXml, ASecondPassChangesNothing) {
  const std::string cases[] = {
      "<r a=\"&#9;&#10;&#13; \">&#13;&#9;&#10;</r>",
      "<r a=\"x\n\ty\">a]]&gt;b</r>",
      "<r xmlns=\"urn:x\"><!----><?p?></r>",
      "<r>" + Gbk(u"中文 ") + "&#x20AC;</r>",
  };
  CXmlSignature signature;
  for (const std::string& in : cases) {
    std::string once = signature.NormalizeXml(in);
    ASSERT_NE(once, "") << in;
    EXPECT_EQ(signature.NormalizeXml(once), once) << in;
  }
}

TEST(NormalizeXml, RefusesWhatIsNotOneSafeWellFormedDocument) {
  const struct {
    const char* label;
    std::string in;
  } cases[] = {
      {"empty", ""},
      {"blank", " \n"},
      {"text", "not xml"},
      {"unclosed", "<a>"},
      {"mismatched", "<a></b>"},
      {"two roots", "<a/><b/>"},
      {"text before the root", "x<a/>"},
      {"declaration alone", "<?xml version=\"1.0\"?>"},
      {"comment alone", "<!-- c -->"},
      {"undefined entity", "<r>&e;</r>"},
      {"document type", "<!DOCTYPE r><r/>"},
      {"internal entity", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"},
      {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>"},
      {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>"},
      {"nested beyond the parser's depth", Nest(100000)},
      // 0xFF starts no GBK character; as "?" it would break the name and end the instruction
      // early, so the result would not parse back to itself.
      {"a byte the code page lacks, in a name", "<Signature \xff=\"\"></Signature>"},
      {"a byte the code page lacks, in an instruction", "<r><?p \xff>x?></r>"},
      {"a byte the code page lacks, in text", "<r>\xff</r>"},
      // As "?" it would sign another text than the one handed in.
      {"a reference to a character the code page lacks", "<r>&#x1F600;</r>"},
  };
  CXmlSignature signature;
  for (const auto& c : cases) EXPECT_EQ(signature.NormalizeXml(c.in), "") << c.label;
}

TEST(BuildSignedInfo, WritesTheTemplateForEachReference) {
  XmlReference a{"<x></x>", "#A", "dm-a", "dv-a", "type a"};
  XmlReference b{"ignored", "#B&<", "dm-b", "dv-b", ""};
  const std::string head = "<SignedInfo xmlns=\"" + kNs + "\"><CanonicalizationMethod Algorithm=\"" + kC14n +
                           "\"></CanonicalizationMethod><SignatureMethod Algorithm=\"sm\"></SignatureMethod>";
  auto reference = [&](const std::string& uri, const std::string& dm, const std::string& dv) {
    return "<Reference URI=\"" + uri + "\"><Transforms><Transform Algorithm=\"" + kC14n +
           "#WithComments\"></Transform></Transforms><DigestMethod Algorithm=\"" + dm +
           "\"></DigestMethod><DigestValue>" + dv + "</DigestValue></Reference>";
  };
  CXmlSignature signature;
  const XmlReference both[] = {a, b};
  EXPECT_EQ(signature.BuildSignedInfo({}, "sm"), head + "</SignedInfo>");
  // Values go in as they are, unescaped; content and type are not written.
  EXPECT_EQ(signature.BuildSignedInfo(both, "sm"),
            head + reference("#A", "dm-a", "dv-a") + reference("#B&<", "dm-b", "dv-b") + "</SignedInfo>");
}

TEST(BuildSignatureXml, WritesOneLineAfterTheDeclaration) {
  CXmlSignature signature;
  const XmlReference refs[] = {{"<r/>", "#TheFirstObjcet", "dm", "dv", ""}, {"not xml", "#Second", "dm", "dv", ""}};
  const std::string certs[] = {"CERT1", "CERT2"};
  std::string doc = signature.BuildSignatureXml(refs, "sm", "VALUE", certs);
  EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"GB18030\"?>\n<Signature xmlns=\"" + kNs + "\">" +
                     signature.BuildSignedInfo(refs, "sm") +
                     "<SignatureValue>VALUE</SignatureValue><KeyInfo><X509Data><X509Certificate>CERT1"
                     "</X509Certificate></X509Data></KeyInfo>"
                     // The content passes the normaliser again; what does not parse leaves it empty.
                     "<Object id=\"TheFirstObjcet\"><r></r></Object><Object id=\"Second\"></Object></Signature>");
}

// A document of the shape this component writes, with pieces replaceable by the cases.
struct DocPieces {
  std::string signatureMethod = "<SignatureMethod Algorithm=\"sm\"></SignatureMethod>";
  std::string references =
      "<Reference URI=\"#TheFirstObjcet\"><DigestMethod Algorithm=\"dm\"></DigestMethod>"
      "<DigestValue>dv</DigestValue></Reference>";
  std::string signatureValue = "<SignatureValue>sv</SignatureValue>";
  std::string keyInfo = "<KeyInfo><X509Data><X509Certificate>cert</X509Certificate></X509Data></KeyInfo>";
  std::string objects = "<Object id=\"TheFirstObjcet\"><r></r></Object>";
  std::string Text() const {
    return "<Signature xmlns=\"" + kNs + "\"><SignedInfo>" + signatureMethod + references + "</SignedInfo>" +
           signatureValue + keyInfo + objects + "</Signature>";
  }
};

std::string References(int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "<Reference URI=\"#o" + std::to_string(i) +
            "\"><DigestMethod Algorithm=\"dm\"></DigestMethod>"
            "<DigestValue>dv</DigestValue></Reference>";
  return text;
}
std::string Objects(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "<Object id=\"o" + std::to_string(i) + "\"></Object>";
  return text;
}

TEST(ParseSignatureXml, ResultCodes) {
  auto with = [](auto change) {
    DocPieces p;
    change(p);
    return p.Text();
  };
  const struct {
    const char* label;
    std::string text;
    int code;
  } cases[] = {
      {"as written here", DocPieces().Text(), 0},
      {"after a comment and a processing instruction", "<!--c--><?p?>" + DocPieces().Text(), 0},
      {"empty", "", 1001},
      {"not XML", "Signature", 1001},
      {"not well-formed", DocPieces().Text().substr(1), 1001},
      {"document type", "<!DOCTYPE Signature>" + DocPieces().Text(), 1001},
      {"another root", "<Other/>", 1002},
      {"Signature not at the top", "<Other>" + DocPieces().Text() + "</Other>", 1002},
      {"no SignatureValue", with([](DocPieces& p) { p.signatureValue = ""; }), 1005},
      {"no KeyInfo", with([](DocPieces& p) { p.keyInfo = ""; }), 1005},
      {"no X509Data", with([](DocPieces& p) { p.keyInfo = "<KeyInfo></KeyInfo>"; }), 1005},
      {"no X509Certificate", with([](DocPieces& p) { p.keyInfo = "<KeyInfo><X509Data></X509Data></KeyInfo>"; }), 1005},
      {"no SignedInfo", "<Signature><SignatureValue></SignatureValue>" + DocPieces().keyInfo + "</Signature>", 1005},
      {"no SignatureMethod", with([](DocPieces& p) { p.signatureMethod = ""; }), 1005},
      {"no signature Algorithm",
       with([](DocPieces& p) { p.signatureMethod = "<SignatureMethod algorithm=\"sm\"></SignatureMethod>"; }), 1003},
      {"no DigestMethod", with([](DocPieces& p) { p.references = "<Reference URI=\"#o\"></Reference>"; }), 1005},
      {"no digest Algorithm",
       with([](DocPieces& p) { p.references = "<Reference URI=\"#o\"><DigestMethod></DigestMethod></Reference>"; }),
       1003},
      {"no DigestValue", with([](DocPieces& p) {
         p.references = "<Reference URI=\"#o\"><DigestMethod Algorithm=\"dm\"></DigestMethod></Reference>";
       }),
       1005},
      {"no URI", with([](DocPieces& p) {
         p.references =
             "<Reference><DigestMethod Algorithm=\"dm\"></DigestMethod><DigestValue></DigestValue>"
             "</Reference>";
       }),
       1005},
      {"an Object without id before the match", with([](DocPieces& p) { p.objects = "<Object></Object>" + p.objects; }),
       1005},
      {"an Object without id after the match", with([](DocPieces& p) { p.objects += "<Object></Object>"; }), 0},
      {"no reference at all", with([](DocPieces& p) { p.references = ""; }), 0},
      {"five references and five objects", with([](DocPieces& p) {
         p.references = References(5);
         p.objects = Objects(5);
       }),
       0},
      {"six references", with([](DocPieces& p) { p.references = References(6); }), 1004},
      {"six objects", with([](DocPieces& p) { p.objects = Objects(6); }), 1004},
  };
  CXmlSignature signature;
  for (const auto& c : cases) {
    XmlSignatureParts parts;
    EXPECT_EQ(signature.ParseSignatureXml(c.text, parts), c.code) << c.label;
  }
}

TEST(ParseSignatureXml, ReadsTheFieldsAsTheyStand) {
  DocPieces p;
  p.signatureMethod = "<ds:SignatureMethod xmlns:ds=\"" + kNs + "\" Algorithm=\" sm&#10;\"></ds:SignatureMethod>";
  p.references =
      "<!-- first --><Reference URI=\"#TheFirstObjcet\" Type=\"t\">\n<DigestMethod Algorithm=\"dm\"></DigestMethod>"
      "<DigestValue> dv\n</DigestValue></Reference>"
      "<REFERENCE URI=\"#theFirstObjcet\"><digestmethod Algorithm=\"dm2\"></digestmethod>"
      "<DIGESTVALUE>dv2</DIGESTVALUE></REFERENCE>"
      "<Reference URI=\"#amadeuptimestamp\"><DigestMethod Algorithm=\"dm3\"></DigestMethod>"
      "<DigestValue>dv3</DigestValue></Reference>";
  p.signatureValue = "<SIGNATUREVALUE>\n s v \n</SIGNATUREVALUE>";
  p.objects =
      "<Object id=\"TheFirstObjcet\">\n<r a=\"1\">x</r></Object>"
      "<Object id=\"ts\"><SignatureProperties Id=\"p\"><SignatureProperty>t</SignatureProperty>"
      "</SignatureProperties></Object>";
  XmlSignatureParts parts;
  ASSERT_EQ(CXmlSignature().ParseSignatureXml("<!-- before -->" + p.Text(), parts), 0);
  EXPECT_EQ(parts.m_nReferenceCount, 3);
  EXPECT_EQ(parts.m_strSignatureMethod, " sm\n");
  EXPECT_EQ(parts.m_strSignatureValue, "\n s v \n");
  ASSERT_EQ(parts.m_certificates.size(), 1u);
  EXPECT_EQ(parts.m_certificates[0], "cert");

  const XmlReference& first = parts.m_references[0];
  EXPECT_EQ(first.m_strURI, "#TheFirstObjcet");
  EXPECT_EQ(first.m_strType, "t");
  EXPECT_EQ(first.m_strDigestMethod, "dm");
  EXPECT_EQ(first.m_strDigestValue, " dv\n");
  // The inherited namespace declaration first, then the id, then the content as it stands.
  EXPECT_EQ(first.m_strContent, "<Object xmlns=\"" + kNs + "\" id=\"TheFirstObjcet\">\n<r a=\"1\">x</r></Object>");

  // The object's id is matched letter for letter.
  const XmlReference& second = parts.m_references[1];
  EXPECT_EQ(second.m_strDigestMethod, "dm2");
  EXPECT_EQ(second.m_strDigestValue, "dv2");
  EXPECT_EQ(second.m_strContent, "");
  EXPECT_EQ(second.m_strType, "");

  // The time-stamp reference, named in any letter case, covers the SignatureProperties.
  const XmlReference& third = parts.m_references[2];
  EXPECT_EQ(third.m_strType, "xmldsig#SignatureProperties");
  EXPECT_EQ(third.m_strContent, "<SignatureProperties xmlns=\"" + kNs +
                                    "\" Id=\"p\"><SignatureProperty>t</SignatureProperty></SignatureProperties>");
  for (int i = 3; i < 5; ++i) EXPECT_EQ(parts.m_references[i].m_strURI, "");
}

TEST(FindChildElement, MatchesLocalNamesIgnoringCaseAmongElementsOnly) {
  auto doc = platform::xml::XmlDocument::Parse(
      u"<r xmlns:p=\"urn:p\">Item<!--Item--><?Item?><p:ITEM n=\"1\"/><item n=\"2\"/><other/><Item n=\"3\"/></r>",
      nullptr, nullptr);
  ASSERT_TRUE(doc);
  auto root = doc->TopLevelNodes().at(0);
  auto first = CXmlSignature::FindChildElement(root, u"item");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Attribute(u"n"), u"1");
  EXPECT_FALSE(CXmlSignature::FindChildElement(root, u"p:item"));
  EXPECT_FALSE(CXmlSignature::FindChildElement(root, u"missing"));
  auto all = CXmlSignature::CollectChildElements(root, u"Item");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].Attribute(u"n"), u"3");
  EXPECT_TRUE(CXmlSignature::CollectChildElements(root, u"none").empty());
}

}  // namespace
}  // namespace quor::test
