// signedDataXML, verifySignedDataXML and getXMLSignatureInfo through the engine with a
// software identity: documents compared with the templates filled in by openssl's digests
// and signatures, tampered documents, documents signed here by openssl in other shapes,
// xmlsec1 as a second verifier, and Chinese text through the host.
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cert/store_fixture.h"
#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/tools.h"
#include "xmlsig/cxml_signature.h"

namespace quor::test {
namespace {

const std::string kNs = "http://www.w3.org/2000/09/xmldsig#";
const std::string kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const std::string kSha1 = kNs + "sha1";
const std::string kRsaSha1 = kNs + "rsa-sha1";

std::string Gbk(const std::u16string& text) { return platform::WideToNarrow(text); }

// The text from the first `from` through the `to` after it; empty when either is missing.
std::string Span(const std::string& text, const std::string& from, const std::string& to) {
  auto start = text.find(from);
  if (start == std::string::npos) return {};
  auto end = text.find(to, start);
  return end == std::string::npos ? std::string() : text.substr(start, end + to.size() - start);
}
std::string Inside(const std::string& text, const std::string& open, const std::string& close) {
  std::string whole = Span(text, open, close);
  return whole.empty() ? whole : whole.substr(open.size(), whole.size() - open.size() - close.size());
}
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Ref {
  std::string uri, digest, digestMethod = kSha1;
};

// The templates, written out from the document form.
std::string SignedInfoOf(const std::vector<Ref>& refs, const std::string& method = kRsaSha1) {
  std::string text = "<SignedInfo xmlns=\"" + kNs + "\"><CanonicalizationMethod Algorithm=\"" + kC14n +
                     "\"></CanonicalizationMethod><SignatureMethod Algorithm=\"" + method + "\"></SignatureMethod>";
  for (const Ref& r : refs)
    text += "<Reference URI=\"" + r.uri + "\"><Transforms><Transform Algorithm=\"" + kC14n +
            "#WithComments\"></Transform></Transforms><DigestMethod Algorithm=\"" + r.digestMethod +
            "\"></DigestMethod><DigestValue>" + r.digest + "</DigestValue></Reference>";
  return text + "</SignedInfo>";
}
std::string DocumentOf(const std::string& signedInfo, const std::string& value, const std::string& cert,
                       const std::string& objects) {
  return "<?xml version=\"1.0\" encoding=\"GB18030\"?>\n<Signature xmlns=\"" + kNs + "\">" + signedInfo +
         "<SignatureValue>" + value + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" + cert +
         "</X509Certificate></X509Data></KeyInfo>" + objects + "</Signature>";
}
// What is digested for an Object with this content: its markup inside the document.
std::string DigestInput(const std::string& content, const std::string& id = "TheFirstObjcet") {
  return "<Object xmlns=\"" + kNs + "\" id=\"" + id + "\">" + content + "</Object>";
}

class XmlSignTest : public StoreTest {
 protected:
  void SetUp() override {
    signer = AddIdentity(2048, 0, u"xml-signer", platform::crypto::AT_SIGNATURE, "XML Signer");
    engine.BuildUserList();
  }

  static std::string Sha1(const std::string& text) {
    return Base64Encode(RunOpenssl({"dgst", "-sha1", "-binary"}, text).out);
  }
  std::string OpensslSign(const std::string& text) {
    WriteText(home.Root() / "signed-info", text);
    auto r = RunOpenssl({"dgst", "-sha1", "-sign", signer.privateKey.string(), (home.Root() / "signed-info").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Base64Encode(r.out);
  }
  // A document of any shape, signed by openssl with the signer's key.
  std::string SignedElsewhere(const std::vector<Ref>& refs, const std::string& objects) {
    std::string signedInfo = SignedInfoOf(refs);
    return DocumentOf(signedInfo, OpensslSign(signedInfo), signer.certText, objects);
  }
  // What signedDataXML must give for an input normalised to `content`.
  std::string Expected(const std::string& content) {
    return SignedElsewhere({{"#TheFirstObjcet", Sha1(DigestInput(content))}},
                           "<Object id=\"TheFirstObjcet\">" + content + "</Object>");
  }

  Identity signer;
};

TEST_F(XmlSignTest, DocumentsAreTheTemplatesOverTheNormalisedInput) {
  const struct {
    const char* label;
    std::string in, content;
  } cases[] = {
      {"root as an empty-element tag", "<doc/>", "<doc></doc>"},
      {"root with attributes", "<doc a=\"1\" b='2'/>", "<doc a=\"1\" b=\"2\"></doc>"},
      {"nested empty elements", "<doc><a/><b c=\"d\"/><e>x<f/></e></doc>",
       "<doc><a></a><b c=\"d\"></b><e>x<f></f></e></doc>"},
      {"declaration and comment", "<?xml version=\"1.0\"?>\n<!-- about -->\n<doc>t</doc>",
       "<!-- about --><doc>t</doc>"},
      {"white space inside", "<doc>\n\t<a> x </a>\n</doc>", "<doc>\n\t<a> x </a>\n</doc>"},
      {"\"/>\" in a comment", "<doc><!-- <br/> --><br/></doc>", "<doc><!-- <br/> --><br></br></doc>"},
      {"\"/>\" in an attribute value", "<doc tag=\"a/>b\"/>", "<doc tag=\"a/&gt;b\"></doc>"},
      {"line ends by reference", "<doc a=\"&#10;\">a&#13;&#10;b</doc>", "<doc a=\"&#10;\">a&#13;\nb</doc>"},
      {"Chinese text and names", Gbk(u"<文档 属性=\"值\">中文内容</文档>"), Gbk(u"<文档 属性=\"值\">中文内容</文档>")},
      {"namespaces of its own", "<p:doc xmlns:p=\"urn:p\"><p:a/></p:doc>",
       "<p:doc xmlns:p=\"urn:p\"><p:a></p:a></p:doc>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string doc = engine.signedDataXML(signer.certId, c.in);
    EXPECT_EQ(doc, Expected(c.content));
    EXPECT_EQ(engine.signedDataXML(signer.certId, c.in), doc) << "PKCS#1 v1.5 is deterministic";
    EXPECT_TRUE(engine.verifySignedDataXML(doc));
    EXPECT_EQ(engine.getXMLSignatureInfo(doc, 1), c.content);
    // The document carries the content without a second pass, which would give it back as it is.
    EXPECT_EQ(xmlsig::CXmlSignature().NormalizeXml(c.content), c.content);
    // What was signed is exactly the SignedInfo substring of the document.
    EXPECT_TRUE(engine.VerifySignedData(signer.certText, Span(doc, "<SignedInfo", "</SignedInfo>"),
                                        Inside(doc, "<SignatureValue>", "</SignatureValue>")));
  }
}

TEST_F(XmlSignTest, RefusedInputsAndIdentifiersGiveEmptyText) {
  const std::string inputs[] = {
      "", "not xml", "<doc>", "<a/><b/>", "<!DOCTYPE doc><doc/>", "<!DOCTYPE doc [<!ENTITY e \"x\">]><doc>&e;</doc>"};
  for (const std::string& in : inputs) EXPECT_EQ(engine.signedDataXML(signer.certId, in), "") << in;

  std::string upper = signer.certId;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string ids[] = {signer.certId + std::string(257 - signer.certId.size(), 'a'), std::string(40, '0'), upper,
                             ""};
  for (const std::string& id : ids) EXPECT_EQ(engine.signedDataXML(id, "<doc/>"), "") << id;
  // 256 characters are looked up, and match nothing.
  EXPECT_EQ(engine.signedDataXML(signer.certId + std::string(256 - signer.certId.size(), 'a'), "<doc/>"), "");

  // A content that the escapes make larger than the parser takes: its document could never
  // be read back, so there is none.
  // Each value stays below libxml2's limit for one text.
  auto quoted = [](int elements) {
    std::string text = "<r>";
    for (int i = 0; i < elements; ++i) text += "<a b='" + std::string(1536 * 1024, '"') + "'/>";
    return text + "</r>";
  };
  EXPECT_EQ(engine.signedDataXML(signer.certId, quoted(5)), "") << "7.5 MiB, 45 MiB once escaped";
  std::string large = engine.signedDataXML(signer.certId, quoted(1));
  EXPECT_GT(large.size(), 9'000'000u);
  EXPECT_TRUE(engine.verifySignedDataXML(large));

  // Listed, but its key went from its container.
  std::filesystem::remove_all(platform::CurrentSettings()->DataFolder / "keys");
  EXPECT_EQ(engine.signedDataXML(signer.certId, "<doc/>"), "");
}

TEST_F(XmlSignTest, TamperedDocumentsDoNotVerify) {
  Identity other = AddIdentity(2048, 1, u"other", platform::crypto::AT_SIGNATURE, "Other");
  const std::string doc = engine.signedDataXML(signer.certId, "<doc><item>hello</item></doc>");
  ASSERT_TRUE(engine.verifySignedDataXML(doc));
  std::string value = Inside(doc, "<SignatureValue>", "</SignatureValue>");
  std::string flipped = value;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string digest = Inside(doc, "<DigestValue>", "</DigestValue>");
  std::string otherCase = digest;
  for (char& ch : otherCase) ch = static_cast<char>(std::islower(ch) ? std::toupper(ch) : std::tolower(ch));
  ASSERT_NE(otherCase, digest);

  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"one character of the content", Replaced(doc, "hello", "hellp")},
      {"white space added to the content", Replaced(doc, "<item>", "<item> ")},
      {"the signature value", Replaced(doc, value, flipped)},
      {"the signature value cut", Replaced(doc, value, value.substr(4))},
      {"another certificate", Replaced(doc, signer.certText, other.certText)},
      {"the certificate cut", Replaced(doc, signer.certText, signer.certText.substr(0, 100))},
      {"the digest value in other letter case", Replaced(doc, digest, otherCase)},
      {"another digest value", Replaced(doc, digest, Sha1("x"))},
      {"KeyInfo removed", Replaced(doc, Span(doc, "<KeyInfo>", "</KeyInfo>"), "")},
      {"a URI matching no object", Replaced(doc, "URI=\"#TheFirstObjcet\"", "URI=\"#Elsewhere\"")},
      {"a URI in other letter case", Replaced(doc, "URI=\"#TheFirstObjcet\"", "URI=\"#thefirstobjcet\"")},
      {"the object's id changed", Replaced(doc, "<Object id=\"TheFirstObjcet\"", "<Object id=\"Elsewhere\"")},
      {"an attribute added to the object", Replaced(doc, "<Object id", "<Object Encoding=\"x\" id")},
      {"another signature method named", Replaced(doc, kRsaSha1, kNs + "dsa-sha1")},
      {"another digest method named", Replaced(doc, "#sha1", "#sha256")},
      {"six objects", Replaced(doc, "</Signature>",
                               "<Object id=\"a\"></Object><Object id=\"b\"></Object>"
                               "<Object id=\"c\"></Object><Object id=\"d\"></Object>"
                               "<Object id=\"e\"></Object></Signature>")},
      {"a document type", Replaced(doc, "\n", "\n<!DOCTYPE Signature>")},
      {"not XML", "Signature"},
      {"empty text", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(engine.verifySignedDataXML(c.text)) << c.label;
}

TEST_F(XmlSignTest, NamesInOtherLetterCaseAndTheDeclarationDoNotMatter) {
  const std::string doc = engine.signedDataXML(signer.certId, "<doc><item>hello</item></doc>");
  auto renamed = [&](const std::string& from, const std::string& to) {
    return Replaced(Replaced(doc, "<" + from, "<" + to), "</" + from + ">", "</" + to + ">");
  };
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"the declaration removed", doc.substr(doc.find('\n') + 1)},
      {"another declaration", Replaced(doc, "encoding=\"GB18030\"", "encoding=\"UTF-8\"")},
      {"SIGNATURE", renamed("Signature", "SIGNATURE")},
      {"signaturevalue", renamed("SignatureValue", "signaturevalue")},
      {"KEYINFO", renamed("KeyInfo", "KEYINFO")},
      {"x509data", renamed("X509Data", "x509data")},
      {"X509CERTIFICATE", renamed("X509Certificate", "X509CERTIFICATE")},
      {"signedinfo", renamed("SignedInfo", "signedinfo")},
      {"REFERENCE", renamed("Reference", "REFERENCE")},
      {"digestvalue", renamed("DigestValue", "digestvalue")},
      {"line breaks between the parts",
       Replaced(Replaced(doc, "<SignatureValue>", "\n<SignatureValue>"), "<KeyInfo>", "\n  <KeyInfo>")},
      {"five objects in all", Replaced(doc, "</Signature>",
                                       "<Object id=\"a\"></Object><Object id=\"b\"></Object>"
                                       "<Object id=\"c\"></Object><Object></Object></Signature>")},
  };
  for (const auto& c : cases) EXPECT_TRUE(engine.verifySignedDataXML(c.text)) << c.label;
}

// Documents signed here by openssl in shapes signedDataXML never writes: what the signed
// text covers, and where the five slots end.
TEST_F(XmlSignTest, DocumentsSignedElsewhere) {
  std::string content = "<doc>x</doc>";
  std::string object = "<Object id=\"TheFirstObjcet\">" + content + "</Object>";
  std::string digest = Sha1(DigestInput(content));
  std::string lower = digest;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto refs = [&](int n) {
    std::vector<Ref> list{{"#TheFirstObjcet", digest}};
    // Only the first reference's content is digested: the others' digests are just signed.
    for (int i = 1; i < n; ++i) list.push_back({"#o" + std::to_string(i), "not a digest"});
    return list;
  };
  auto objects = [&](int n) {
    std::string text = object;
    for (int i = 1; i < n; ++i) text += "<Object id=\"o" + std::to_string(i) + "\"></Object>";
    return text;
  };
  std::string properties =
      "<SignatureProperties><SignatureProperty Target=\"#s\">2024</SignatureProperty>"
      "</SignatureProperties>";
  std::string propertiesMarkup = "<SignatureProperties xmlns=\"" + kNs +
                                 "\"><SignatureProperty Target=\"#s\">2024</SignatureProperty>"
                                 "</SignatureProperties>";

  const struct {
    const char* label;
    std::string text;
    bool verifies;
  } cases[] = {
      {"as signedDataXML writes it", SignedElsewhere(refs(1), objects(1)), true},
      {"the digest signed in lower case", SignedElsewhere({{"#TheFirstObjcet", lower}}, object), true},
      {"five references and objects", SignedElsewhere(refs(5), objects(5)), true},
      {"six references", SignedElsewhere(refs(6), objects(5)), false},
      {"six objects", SignedElsewhere(refs(5), objects(6)), false},
      {"no reference: an empty digest", SignedElsewhere({}, object), false},
      {"a time stamp first",
       SignedElsewhere({{"#AMadeUpTimeStamp", Sha1(propertiesMarkup)}, {"#TheFirstObjcet", "x"}},
                       object + "<Object id=\"t\">" + properties + "</Object>"),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.verifySignedDataXML(c.text), c.verifies) << c.label;

  // The fields of a time-stamp reference: the cut of Type 1 goes by bytes, whatever they are.
  std::string timeStamped = cases[6].text;
  EXPECT_EQ(engine.getXMLSignatureInfo(timeStamped, 1),
            "<SignatureProperty Target=\"#s\">2024</SignatureProperty></SignaturePr");
  EXPECT_EQ(engine.getXMLSignatureInfo(timeStamped, 2), Sha1(propertiesMarkup));
  EXPECT_EQ(engine.getXMLSignatureInfo(timeStamped, 5), kSha1);
  EXPECT_EQ(engine.getXMLSignatureInfo(cases[3].text, 2), "") << "six references are not read in part";
}

TEST_F(XmlSignTest, FieldsByType) {
  const std::string in = "<?xml version=\"1.0\"?><doc><e/> text </doc>";
  const std::string content = "<doc><e></e> text </doc>";
  const std::string doc = engine.signedDataXML(signer.certId, in);
  ASSERT_NE(doc, "");
  const struct {
    int type;
    std::string field;
  } fields[] = {
      {1, content},
      {2, Sha1(DigestInput(content))},
      {3, Inside(doc, "<SignatureValue>", "</SignatureValue>")},
      {4, engine.ExportUserCert(signer.certId)},
      {5, kSha1},
      {6, kRsaSha1},
      {0, ""},
      {7, ""},
      {-1, ""},
      {32767, ""},
  };
  for (const auto& f : fields)
    EXPECT_EQ(engine.getXMLSignatureInfo(doc, static_cast<std::int16_t>(f.type)), f.field) << f.type;
  EXPECT_EQ(engine.getXMLSignatureInfo(doc, 4), signer.certText);

  // Nothing is verified: an altered content is given as it now is.
  std::string altered = Replaced(doc, " text ", " other ");
  EXPECT_FALSE(engine.verifySignedDataXML(altered));
  EXPECT_EQ(engine.getXMLSignatureInfo(altered, 1), "<doc><e></e> other </doc>");

  // A document the parser cannot read gives nothing, whatever the type.
  std::string noKeyInfo = Replaced(doc, Span(doc, "<KeyInfo>", "</KeyInfo>"), "");
  for (int type = 1; type <= 6; ++type) EXPECT_EQ(engine.getXMLSignatureInfo(noKeyInfo, type), "") << type;
  for (int type = 1; type <= 6; ++type) EXPECT_EQ(engine.getXMLSignatureInfo("", type), "") << type;

  // A reference that points at nothing has no content, and its other fields.
  std::string pointsNowhere = Replaced(doc, "<Object id=\"TheFirstObjcet\"", "<Object id=\"Elsewhere\"");
  EXPECT_EQ(engine.getXMLSignatureInfo(pointsNowhere, 1), "");
  for (int type = 2; type <= 6; ++type)
    EXPECT_EQ(engine.getXMLSignatureInfo(pointsNowhere, type), engine.getXMLSignatureInfo(doc, type)) << type;
}

// A character reference to a character the code page (GBK) cannot hold would come out as
// "?", in what is signed and in what is verified: such text is refused like bytes the code
// page does not define, by each of the three calls, in text and in attribute values alike.
TEST_F(XmlSignTest, ReferencesToCharactersTheCodePageLacksAreRefused) {
  const std::string doc = engine.signedDataXML(signer.certId, "<a t=\"?\">price?</a>");
  ASSERT_TRUE(engine.verifySignedDataXML(doc));
  const struct {
    const char* label;
    std::string reference;
  } references[] = {
      {"astral U+1F600", "&#x1F600;"},
      {"U+FFFD", "&#xFFFD;"},
      {"C1 control U+0080", "&#x80;"},
      {"Thai U+0E01", "&#3585;"},
  };
  for (const auto& r : references) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(engine.signedDataXML(signer.certId, "<a>" + r.reference + "</a>"), "");
    EXPECT_EQ(engine.signedDataXML(signer.certId, "<a t=\"" + r.reference + "\"></a>"), "");
    for (const std::string& tampered :
         {Replaced(doc, "price?", "price" + r.reference), Replaced(doc, "t=\"?\"", "t=\"" + r.reference + "\"")}) {
      EXPECT_FALSE(engine.verifySignedDataXML(tampered));
      for (int type = 1; type <= 6; ++type) EXPECT_EQ(engine.getXMLSignatureInfo(tampered, type), "") << type;
    }
  }
  // A reference to a character GBK holds is that character, signed and read back as GBK.
  const std::string euro = engine.signedDataXML(signer.certId, "<a t=\"&#x20AC;\">&#x20AC;</a>");
  EXPECT_TRUE(engine.verifySignedDataXML(euro));
  EXPECT_EQ(engine.getXMLSignatureInfo(euro, 1), Gbk(u"<a t=\"\u20AC\">\u20AC</a>"));
}

// Signature and Object put the content two levels deeper than it stood; libxml2 reads 257
// levels at most, so 255 is the deepest content whose document can be verified.
TEST_F(XmlSignTest, NoDocumentDeeperThanVerificationReads) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  const std::string deepest = engine.signedDataXML(signer.certId, nested(255));
  ASSERT_NE(deepest, "");
  EXPECT_TRUE(engine.verifySignedDataXML(deepest));
  EXPECT_EQ(engine.getXMLSignatureInfo(deepest, 1), nested(255));
  for (int depth : {256, 257}) EXPECT_EQ(engine.signedDataXML(signer.certId, nested(depth)), "") << depth;
}

// One element of very many attributes is refused before libxml2 builds the tree, which
// would take more than a minute for 100,000 of them.
TEST_F(XmlSignTest, ElementsOfTooManyAttributesAreRefusedQuickly) {
  auto attributes = [](const char* prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " " + std::string(prefix) + std::to_string(i) + "=\"\"";
    return text;
  };
  const std::string most = engine.signedDataXML(signer.certId, "<a" + attributes("a", 1000) + "></a>");
  EXPECT_TRUE(engine.verifySignedDataXML(most));
  EXPECT_EQ(engine.signedDataXML(signer.certId, "<a" + attributes("a", 1001) + "></a>"), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.signedDataXML(signer.certId, "<a" + attributes("a", 100000) + "></a>"), "");
  // The signed content given many more after signing.
  const std::string crowded = Replaced(most, "<a a0", "<a" + attributes("b", 100000) + " a0");
  EXPECT_FALSE(engine.verifySignedDataXML(crowded));
  EXPECT_EQ(engine.getXMLSignatureInfo(crowded, 1), "");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

// An independent verifier: xmlsec1 canonicalises the Object and the SignedInfo itself, so a
// content already in canonical form (no comments, attributes in order, no empty-element
// tags, ASCII) verifies there too.
TEST_F(XmlSignTest, XmlsecVerifiesADocumentOverCanonicalContent) {
  auto certPem = home.Root() / "signer.pem";
  WriteText(home.Root() / "signer.der", Base64Decode(signer.certText));
  auto converted =
      RunOpenssl({"x509", "-inform", "DER", "-in", (home.Root() / "signer.der").string(), "-out", certPem.string()});
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  auto xmlsecVerifies = [&](const std::string& doc) {
    WriteText(home.Root() / "doc.xml", doc);
    auto r = RunProcess({ProgramOnPath("xmlsec1"), "--verify", "--id-attr:id", "Object", "--trusted-pem",
                         certPem.string(), (home.Root() / "doc.xml").string()},
                        "");
    return r.exitCode == 0 && r.err.find("OK") != std::string::npos;
  };

  const std::string in =
      "<order xmlns=\"urn:example\" a=\"1\" b=\"x &amp; y\">\n  <item n=\"1\">one &lt; two</item>\n"
      "  <empty></empty>\n  <p:q xmlns:p=\"urn:p\">z</p:q>\n</order>";
  std::string doc = engine.signedDataXML(signer.certId, in);
  ASSERT_EQ(engine.getXMLSignatureInfo(doc, 1), in) << "the input was canonical already";
  EXPECT_TRUE(xmlsecVerifies(doc));
  EXPECT_FALSE(xmlsecVerifies(Replaced(doc, "one", "One")));
  EXPECT_FALSE(xmlsecVerifies(Replaced(doc, "<DigestValue>", "<DigestValue>A")));

  // The deepest content signed stays a standard document that xmlsec1 reads back.
  std::string deep;
  for (int i = 0; i < 255; ++i) deep += "<a>";
  for (int i = 0; i < 255; ++i) deep += "</a>";
  EXPECT_TRUE(xmlsecVerifies(engine.signedDataXML(signer.certId, deep)));

  // Where the two part: a comment is digested here but left out of a "#id" reference there,
  // and the digest here is over GBK bytes, there over UTF-8.
  for (const std::string& content : {std::string("<a><!--c-->x</a>"), Gbk(u"<a>中</a>")}) {
    std::string other = engine.signedDataXML(signer.certId, content);
    EXPECT_TRUE(engine.verifySignedDataXML(other));
    EXPECT_FALSE(xmlsecVerifies(other));
  }
}

// Chinese text travels as UTF-8 in JSON, as Unicode to the control and as GBK inside it:
// signed, verified and read back as it was, with standard output kept to the JSON-RPC answers.
TEST_F(XmlSignTest, ChineseContentThroughTheHost) {
  const std::string utf8 =
      "<\xe6\x96\x87\xe6\xa1\xa3>\xe4\xb8\xad\xe6\x96\x87\xe5\x86\x85\xe5\xae\xb9</\xe6\x96\x87\xe6\xa1\xa3>";
  ASSERT_EQ(platform::Utf8ToWide(utf8), u"<文档>中文内容</文档>");
  auto request = [](int id, const std::string& method, const nlohmann::json& params) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
  };
  auto r = RunProcess({HostBinary(), "script"}, request(1, "signedDataXML", {signer.certId, utf8}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string doc = nlohmann::json::parse(r.out)["result"];
  EXPECT_NE(doc.find(utf8), std::string::npos);
  // In the control the document is GBK: the same as the engine's over the narrow text.
  EXPECT_EQ(platform::WideToNarrow(platform::Utf8ToWide(doc)),
            engine.signedDataXML(signer.certId, Gbk(u"<文档>中文内容</文档>")));

  r = RunProcess({HostBinary(), "script"}, request(2, "verifySignedDataXML", {doc}) +
                                               request(3, "getXMLSignatureInfo", {doc, 1}) +
                                               request(4, "verifySignedDataXML", {Replaced(doc, "\xe5\x86\x85", "x")}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(answers.size(), 3u) << r.out;
  EXPECT_EQ(answers[0]["result"], true);
  EXPECT_EQ(answers[1]["result"], utf8);
  EXPECT_EQ(answers[2]["result"], false);
}

}  // namespace
}  // namespace quor::test
