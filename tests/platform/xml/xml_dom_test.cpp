// The XML DOM: markup written byte for byte as the signatures rebuild it, names, text and
// attributes, and safe parsing of hostile text (document types, entities, depth, size).
#include "platform/xml/xml_dom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/os/file_handle.h"
#include "platform/text/codepage.h"
#include "support/temp_home.h"

namespace quor::platform::xml {
namespace {

using namespace std::string_view_literals;

std::unique_ptr<XmlDocument> MustParse(std::u16string_view text) {
  std::string error;
  auto doc = XmlDocument::Parse(text, &error);
  EXPECT_TRUE(doc) << error;
  return doc;
}

// The first element of this qualified name, depth first.
std::optional<XmlNode> FindElement(const std::vector<XmlNode>& nodes, std::u16string_view name) {
  for (const XmlNode& n : nodes) {
    if (n.NodeKind() != XmlNode::Kind::Element) continue;
    if (n.NodeName() == name) return n;
    if (auto found = FindElement(n.Children(), name)) return found;
  }
  return std::nullopt;
}

std::optional<XmlNode> FindElement(const XmlDocument& doc, std::u16string_view name) {
  return FindElement(doc.TopLevelNodes(), name);
}

std::string Narrow(std::u16string_view s) { return WideToUtf8(s); }

struct MarkupCase {
  const char* name;
  std::u16string_view document;
  std::u16string_view element;  // whose markup is checked
  std::u16string_view markup;
};

constexpr MarkupCase kMarkup[] = {
    {"InheritedDefaultNamespace",
     u"<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>s</SignedInfo>"
     u"<Object id=\"TheFirstObjcet\"><a x=\"1\">t</a><b></b></Object></Signature>",
     u"Object",
     u"<Object xmlns=\"http://www.w3.org/2000/09/xmldsig#\" id=\"TheFirstObjcet\"><a x=\"1\">t</a><b></b></Object>"},
    {"RootAsWritten", u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\"><p:e/></r>", u"r",
     u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\"><p:e></p:e></r>"},
    {"InheritedPrefixedNamespace",
     u"<ds:Signature xmlns:ds=\"urn:ds\"><ds:Object Id=\"o\"><ds:a/></ds:Object></ds:Signature>", u"ds:Object",
     u"<ds:Object xmlns:ds=\"urn:ds\" Id=\"o\"><ds:a></ds:a></ds:Object>"},
    // The default namespace is in scope but the element is in another: it is not written.
    {"OnlyNamespacesInUse", u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:e/></r>", u"p:e",
     u"<p:e xmlns:p=\"urn:p\"></p:e>"},
    {"AttributeNamespaceInherited", u"<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><e p:a=\"1\" b=\"2\"/></r>", u"e",
     u"<e xmlns:p=\"urn:p\" p:a=\"1\" b=\"2\"></e>"},
    // The element's namespace, then its attributes' in their order, each once; its own
    // declarations follow the inherited ones.
    {"InheritedThenOwnDeclarations",
     u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:e xmlns:x=\"urn:x\" q:a=\"1\" x:b=\"2\" p:c=\"3\" "
     u"q:d=\"4\"/></r>",
     u"p:e",
     u"<p:e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:x=\"urn:x\" q:a=\"1\" x:b=\"2\" p:c=\"3\" q:d=\"4\"></p:e>"},
    {"RedeclaredOnItselfWrittenOnce", u"<r xmlns=\"urn:d\"><e xmlns=\"urn:d\"/></r>", u"e", u"<e xmlns=\"urn:d\"></e>"},
    {"DescendantsOnlyTheirOwn", u"<r xmlns=\"urn:d\"><a><b xmlns:z=\"urn:z\" c=\"1\"><z:c/></b></a></r>", u"a",
     u"<a xmlns=\"urn:d\"><b xmlns:z=\"urn:z\" c=\"1\"><z:c></z:c></b></a>"},
    {"UndeclaredDefaultNamespace", u"<r xmlns=\"urn:d\"><a xmlns=\"\"><b/></a></r>", u"a",
     u"<a xmlns=\"\"><b></b></a>"},
    {"XmlPrefixNeverDeclared", u"<r><e xml:lang=\"en\"/></r>", u"e", u"<e xml:lang=\"en\"></e>"},
    {"AttributesInDocumentOrderOneBlankApart", u"<e  b=\"2\"\n\t a=\"1\"   c='3' />", u"e",
     u"<e b=\"2\" a=\"1\" c=\"3\"></e>"},
    {"DeclarationsBeforeAttributes", u"<e a=\"1\" xmlns=\"urn:d\" b=\"2\" xmlns:p=\"urn:p\"/>", u"e",
     u"<e xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" b=\"2\"></e>"},
    {"EmptyElementTag", u"<r><b/><c></c><d\n/></r>", u"r", u"<r><b></b><c></c><d></d></r>"},
    {"WhiteSpaceKept", u"<r>\n  <a> x </a>\n\t<b>  </b>\n</r>", u"r", u"<r>\n  <a> x </a>\n\t<b>  </b>\n</r>"},
    {"TextEscapes", u"<r>a &amp; b &lt; c &gt; d > \"q\" 'a'</r>", u"r",
     u"<r>a &amp; b &lt; c &gt; d &gt; \"q\" 'a'</r>"},
    {"ReferencesWrittenAsCharacters", u"<r a=\"&#x4E2D;&#25991;\">&#x4E2D;&#25991;&#65;&apos;&quot;</r>", u"r",
     u"<r a=\"中文\">中文A'\"</r>"},
    {"ChineseAsItself", u"<签名 属性=\"值\">中文</签名>", u"签名", u"<签名 属性=\"值\">中文</签名>"},
    {"AttributeEscapes", u"<e a=\"&amp;&lt;&gt;&quot;'\" b='\"' c=\">\"/>", u"e",
     u"<e a=\"&amp;&lt;&gt;&quot;'\" b=\"&quot;\" c=\"&gt;\"></e>"},
    // Literal ones were normalised to blanks by the parser; references survive.
    {"AttributeWhiteSpaceReferences", u"<e a=\"x&#9;y&#10;z&#13;w\" b=\"1\n2\t3\"/>", u"e",
     u"<e a=\"x&#9;y&#10;z&#13;w\" b=\"1 2 3\"></e>"},
    {"NamespaceNameEscaped", u"<r xmlns:p=\"urn:a&amp;b&#38;c&amp;#38;&lt;&quot;\"><p:e/></r>", u"p:e",
     u"<p:e xmlns:p=\"urn:a&amp;b&amp;c&amp;#38;&lt;&quot;\"></p:e>"},
    // libxml2 would call these no (absolute) URIs; namespace names need not be either.
    {"NamespaceNamesAsTheyAre", u"<r xmlns=\"relative\" xmlns:p=\"a b\"><e p:a=\"1\"/></r>", u"e",
     u"<e xmlns=\"relative\" xmlns:p=\"a b\" p:a=\"1\"></e>"},
    {"LineEndsNormalised", u"<r>a\r\nb\rc</r>", u"r", u"<r>a\nb\nc</r>"},
    {"CommentsInstructionsCData", u"<r><!-- c --><?pi data?><?empty?><?blank  ?><![CDATA[<&>]]>t</r>", u"r",
     u"<r><!-- c --><?pi data?><?empty?><?blank?><![CDATA[<&>]]>t</r>"},
    {"CDataKeptApartFromText", u"<r>a<![CDATA[b]]>c<![CDATA[]]></r>", u"r", u"<r>a<![CDATA[b]]>c<![CDATA[]]></r>"},
};

class MarkupOf : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupOf, IsExactly) {
  auto doc = MustParse(GetParam().document);
  ASSERT_TRUE(doc);
  auto element = FindElement(*doc, GetParam().element);
  ASSERT_TRUE(element);
  EXPECT_EQ(Narrow(element->Markup()), Narrow(GetParam().markup));
}

INSTANTIATE_TEST_SUITE_P(XmlDom, MarkupOf, ::testing::ValuesIn(kMarkup),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDom, TopLevelNodesInOrderWithoutTheDeclaration) {
  auto doc = MustParse(u"<?xml version=\"1.0\"?>\n<!--before-->\n<?style href=\"x\"?><r>t</r><!--after--><?end?>");
  ASSERT_TRUE(doc);
  using K = XmlNode::Kind;
  const std::vector<std::tuple<K, std::u16string, std::u16string>> expected = {
      {K::Comment, u"#comment", u"<!--before-->"},
      {K::ProcessingInstruction, u"style", u"<?style href=\"x\"?>"},
      {K::Element, u"r", u"<r>t</r>"},
      {K::Comment, u"#comment", u"<!--after-->"},
      {K::ProcessingInstruction, u"end", u"<?end?>"},
  };
  std::vector<std::tuple<K, std::u16string, std::u16string>> got;
  for (const XmlNode& n : doc->TopLevelNodes()) got.emplace_back(n.NodeKind(), n.NodeName(), n.Markup());
  EXPECT_EQ(got, expected);
}

TEST(XmlDom, NamesAndKindsOfNodes) {
  auto doc = MustParse(
      u"<ds:Signature xmlns:ds=\"urn:ds\" xmlns=\"urn:d\"><SignedInfo>t<![CDATA[c]]><!--k--><?p d?><ds:x/></SignedInfo>"
      u"</ds:Signature>");
  ASSERT_TRUE(doc);
  auto root = doc->TopLevelNodes().at(0);
  EXPECT_EQ(root.NodeName(), u"ds:Signature");
  EXPECT_EQ(root.LocalName(), u"Signature");
  auto info = root.Children().at(0);
  EXPECT_EQ(info.NodeName(), u"SignedInfo");
  EXPECT_EQ(info.LocalName(), u"SignedInfo");

  using K = XmlNode::Kind;
  const std::vector<std::tuple<K, std::u16string, std::u16string, std::u16string>> expected = {
      {K::Text, u"#text", u"", u"t"},       {K::CData, u"#cdata-section", u"", u"c"},
      {K::Comment, u"#comment", u"", u"k"}, {K::ProcessingInstruction, u"p", u"", u"d"},
      {K::Element, u"ds:x", u"x", u""},
  };
  std::vector<std::tuple<K, std::u16string, std::u16string, std::u16string>> got;
  for (const XmlNode& n : info.Children()) got.emplace_back(n.NodeKind(), n.NodeName(), n.LocalName(), n.Text());
  EXPECT_EQ(got, expected);
  // Nothing below a leaf.
  EXPECT_TRUE(info.Children().at(0).Children().empty());
  EXPECT_TRUE(info.Children().at(4).Children().empty());
}

TEST(XmlDom, NamespaceNamesOfElements) {
  auto doc = MustParse(u"<s:E xmlns:s=\"urn:s\"><B xmlns=\"urn:d&amp;x\"><s:C/><D xmlns=\"\">t</D></B><F/></s:E>");
  ASSERT_TRUE(doc);
  auto root = doc->TopLevelNodes().at(0);
  auto b = root.Children().at(0);
  const std::pair<XmlNode, std::u16string> cases[] = {
      {root, u"urn:s"},
      {b, u"urn:d&x"},
      {b.Children().at(0), u"urn:s"},
      {b.Children().at(1), u""},                   // the default namespace undeclared again
      {b.Children().at(1).Children().at(0), u""},  // text
      {root.Children().at(1), u""},                // no namespace in scope
  };
  for (const auto& [node, uri] : cases) EXPECT_EQ(node.NamespaceUri(), uri) << WideToUtf8(node.NodeName());
}

TEST(XmlDom, AttributesByExactName) {
  auto doc = MustParse(
      u"<ds:Signature xmlns:ds=\"urn:ds\" xmlns=\"urn:d\" ds:Id=\"prefixed\" Id=\"plain\" URI=\"\" "
      u"Algorithm=\"a&amp;&lt;&#65;\">t</ds:Signature>");
  ASSERT_TRUE(doc);
  auto root = doc->TopLevelNodes().at(0);
  const std::pair<std::u16string_view, std::optional<std::u16string>> cases[] = {
      {u"Id", u"plain"},
      {u"ds:Id", u"prefixed"},
      {u"URI", u""},
      {u"Algorithm", u"a&<A"},
      {u"id", std::nullopt},  // names are case-sensitive
      {u"uri", std::nullopt},
      {u"Signature:Id", std::nullopt},
      {u"xmlns", std::nullopt},  // declarations are no attributes
      {u"xmlns:ds", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(root.Attribute(name), value) << Narrow(name);
  EXPECT_EQ(root.Children().at(0).Attribute(u"Id"), std::nullopt);  // a text node
}

TEST(XmlDom, TextOfAllBelowWithWhiteSpaceKept) {
  auto doc = MustParse(u"<r> a <b> b <c>&lt;c&gt;</c></b>\n<![CDATA[ d ]]><!--no--><?no no?>&#x4E2D;\t</r>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->TopLevelNodes().at(0).Text(), u" a  b <c>\n d 中\t");
  EXPECT_EQ(FindElement(*doc, u"c")->Text(), u"<c>");
}

// The text is already decoded: whatever encoding it declares is not acted upon.
TEST(XmlDom, DeclaredEncodingIsNotActedUpon) {
  for (std::u16string_view declared :
       {u"GB18030"sv, u"GBK"sv, u"ISO-8859-1"sv, u"UTF-16"sv, u"Shift_JIS"sv, u"no-such-encoding"sv}) {
    SCOPED_TRACE(Narrow(declared));
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"";
    text += declared;
    text += u"\"?><签名 属性=\"中文\">中文 ü</签名>";
    auto doc = MustParse(text);
    ASSERT_TRUE(doc);
    auto root = doc->TopLevelNodes().at(0);
    EXPECT_EQ(root.Text(), u"中文 ü");
    EXPECT_EQ(root.Attribute(u"属性"), u"中文");
    EXPECT_EQ(root.Markup(), u"<签名 属性=\"中文\">中文 ü</签名>");
  }
  // A byte order mark before the text is no content.
  auto doc = MustParse(u"\uFEFF<r>中文</r>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->TopLevelNodes().at(0).Markup(), u"<r>中文</r>");
}

// Parses a text that must be refused; *error gives a reason, the parser was available and
// libxml2 printed nothing.
std::string RefusalOf(std::u16string_view text) {
  std::string error;
  bool unavailable = true;
  ::testing::internal::CaptureStderr();
  auto doc = XmlDocument::Parse(text, &error, &unavailable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(doc);
  EXPECT_FALSE(unavailable);
  EXPECT_NE(error, "");
  return error;
}

struct MalformedCase {
  const char* name;
  std::u16string_view text;
};

constexpr MalformedCase kMalformed[] = {
    {"Empty", u""},
    {"BlanksOnly", u" \n\t"},
    {"NotXml", u"not xml"},
    {"DeclarationOnly", u"<?xml version=\"1.0\"?>"},
    {"CommentOnly", u"<!--c-->"},
    {"TwoRoots", u"<a/><b/>"},
    {"TrailingText", u"<a/>x"},
    {"TrailingMarkup", u"<a></a></a>"},
    {"Unclosed", u"<a><b></b>"},
    {"Mismatched", u"<a></b>"},
    {"UndefinedEntity", u"<a>&u;</a>"},
    {"UndefinedEntityInAttribute", u"<a b=\"&u;\"/>"},
    {"DuplicateAttribute", u"<a b=\"1\" b=\"2\"/>"},
    {"DuplicateNamespacedAttribute", u"<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:b=\"1\" q:b=\"2\"/>"},
    {"UndeclaredElementPrefix", u"<p:a/>"},
    {"UndeclaredAttributePrefix", u"<a p:b=\"1\"/>"},
    {"TwoColonsInName", u"<a:b:c xmlns:a=\"urn:a\"/>"},
    {"XmlPrefixMisbound", u"<a xmlns:xml=\"urn:other\"/>"},
    {"EmptyPrefixedNamespace", u"<a xmlns:p=\"\"/>"},
    {"LessThanInAttribute", u"<a b=\"<\"/>"},
    {"UnquotedAttribute", u"<a b=1/>"},
    {"NulCharacter", std::u16string_view(u"<a>\0</a>", 8)},
    {"NulReference", u"<a>&#0;</a>"},
    {"DeclarationNotFirst", u"<!--c--><?xml version=\"1.0\"?><a/>"},
    {"CDataOutsideRoot", u"<![CDATA[x]]><a/>"},
    {"DocumentTypeInsideElement", u"<a><!DOCTYPE a></a>"},
    {"CommentWithDoubleHyphen", u"<a><!-- a -- b --></a>"},
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsRefusedQuietly) { RefusalOf(GetParam().text); }

INSTANTIATE_TEST_SUITE_P(XmlDom, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDom, ReasonNamesTheFault) {
  EXPECT_NE(RefusalOf(u"<a>&u;</a>").find("'u'"), std::string::npos);
  EXPECT_NE(RefusalOf(u"<a/>\n<b/>").find("line 2"), std::string::npos);
}

// Documents with a document type declaration, each of which would read `secret` or the
// DTD `dtd` (declaring the entity e as `secret`'s content) if libxml2 ever acted on it.
struct DocumentTypeCase {
  const char* name;
  std::function<std::string(const std::string& secret, const std::string& dtd)> make;
};

const DocumentTypeCase kDocumentTypes[] = {
    {"Bare", [](auto&, auto&) { return "<!DOCTYPE r><r/>"; }},
    {"AfterDeclarationAndComment", [](auto&, auto&) { return "<?xml version=\"1.0\"?><!--c--><!DOCTYPE r><r/>"; }},
    {"InternalEntity", [](auto&, auto&) { return "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>"; }},
    {"DefaultAttribute", [](auto&, auto&) { return "<!DOCTYPE r [<!ATTLIST r a CDATA \"x\">]><r/>"; }},
    {"BillionLaughs",
     [](auto&, auto&) {
       std::string d = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
       for (int i = 1; i <= 9; ++i) {
         d += "<!ENTITY lol" + std::to_string(i) + " \"";
         for (int k = 0; k < 10; ++k) d += "&lol" + std::to_string(i - 1) + ";";
         d += "\">";
       }
       return d + "]><lolz>&lol9;</lolz>";
     }},
    {"ExternalEntity",
     [](auto& secret, auto&) { return "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>"; }},
    {"ExternalEntityByPath",
     [](auto& secret, auto&) { return "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r>&e;</r>"; }},
    {"ExternalDtd", [](auto&, auto& dtd) { return "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>&e;</r>"; }},
    {"PublicDtd", [](auto&, auto& dtd) { return "<!DOCTYPE r PUBLIC \"-//Q//DTD R//EN\" \"" + dtd + "\"><r>&e;</r>"; }},
    {"ParameterEntity",
     [](auto&, auto& dtd) { return "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>&e;</r>"; }},
};

class DocumentType : public ::testing::TestWithParam<DocumentTypeCase> {
 protected:
  void SetUp() override {
    m_secret = (m_home.Root() / "secret.txt").string();
    m_dtd = (m_home.Root() / "entities.dtd").string();
    std::ofstream(m_secret) << "secret";
    std::ofstream(m_dtd) << "<!ENTITY e SYSTEM \"file://" << m_secret << "\">";
    m_watch = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(m_watch.Valid());
    for (const std::string& f : {m_secret, m_dtd}) ASSERT_GE(inotify_add_watch(m_watch.Get(), f.c_str(), IN_OPEN), 0);
    // The watch must see an open, or the test below would pass for nothing.
    std::ifstream(m_dtd).get();
    ASSERT_GT(Opens(), 0);
  }

  // The opens seen since the last call.
  int Opens() {
    int events = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(m_watch.Get(), buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++events;
    }
    return events;
  }

  test::TempHome m_home{"", test::TempHome::Registration::None};
  std::string m_secret;
  std::string m_dtd;
  UniqueFd m_watch;
};

TEST_P(DocumentType, IsRefusedAndNothingIsRead) {
  const std::string error = RefusalOf(Utf8ToWide(GetParam().make(m_secret, m_dtd)));
  EXPECT_NE(error.find("DOCTYPE"), std::string::npos) << error;
  EXPECT_EQ(Opens(), 0);
}

INSTANTIATE_TEST_SUITE_P(XmlDom, DocumentType, ::testing::ValuesIn(kDocumentTypes),
                         [](const auto& info) { return std::string(info.param.name); });

std::u16string Nested(int depth) {
  std::u16string text;
  for (int i = 0; i < depth; ++i) text += u"<a>";
  for (int i = 0; i < depth; ++i) text += u"</a>";
  return text;
}

TEST(XmlDom, NestingBeyondTheLimitIsRefused) {
  const std::u16string fine = Nested(200);
  auto doc = MustParse(fine);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->TopLevelNodes().at(0).Markup(), fine);
  for (int depth : {300, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_NE(RefusalOf(Nested(depth)).find("depth"), std::string::npos);
  }
}

// The count of attributes goes by the markup: namespace declarations count, and an '=' in a
// value (whatever its quotes), a comment, a CDATA section or a processing instruction does not.
TEST(XmlDom, ElementsOfMoreThanTheMostAttributesAreRefused) {
  auto attributes = [](int count, std::u16string_view value = u"") {
    std::u16string text;
    for (int i = 0; i < count; ++i)
      text += u" a" + Utf8ToWide(std::to_string(i)) + u"=\"" + std::u16string(value) + u"\"";
    return text;
  };
  const std::u16string equals(2000, u'=');
  const struct {
    const char* label;
    std::u16string text;
    bool parses;
  } cases[] = {
      {"1000 attributes", u"<r" + attributes(1000) + u"/>", true},
      {"1001 attributes", u"<r" + attributes(1001) + u"/>", false},
      {"1001 attributes below the root", u"<r><e" + attributes(1001) + u"></e></r>", false},
      {"999 attributes and two namespace declarations",
       u"<r xmlns=\"urn:a\" xmlns:p=\"urn:p\"" + attributes(999) + u"/>", false},
      {"1000 attributes on each of many elements",
       u"<r>" +
           [&] {
             std::u16string many;
             for (int i = 0; i < 50; ++i) many += u"<e" + attributes(1000) + u"/>";
             return many;
           }() +
           u"</r>",
       true},
      {"'=' and '>' in values", u"<r" + attributes(1000, u"=>") + u" b='\"=\"'/>", false},
      {"'=' in values", u"<r a=\"" + equals + u"\" b='" + equals + u"'/>", true},
      {"'=' in a comment, CDATA and a processing instruction",
       u"<?p " + equals + u"?><!--" + equals + u"--><r><![CDATA[" + equals + u"]]></r>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.parses) {
      EXPECT_TRUE(MustParse(c.text));
    } else {
      EXPECT_NE(RefusalOf(c.text).find("attributes"), std::string::npos);
    }
  }
}

// The nesting the linear look at the tags reports, against what the markup plainly holds:
// empty-element tags, closing tags and what is stepped over (a '/' or '>' in a value, a
// comment, CDATA, a processing instruction) count as they should.
TEST(XmlDom, MeasureTagsTellsTheDeepestNesting) {
  const struct {
    const char* label;
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"one empty element", "<r/>", 1},
      {"an empty element inside", "<r><e/></r>", 2},
      {"an empty element with attributes and white space", "<r><e a='1' /></r>", 2},
      {"siblings", "<r><a><b/></a><c/></r>", 3},
      {"a '/' and a '>' in values", "<r a='/' b=\"x>/\"><e/></r>", 2},
      {"markup in a comment, CDATA and a processing instruction",
       "<?p <a><b>?><!-- <a><b> --><r><![CDATA[<a><b><c>]]></r>", 1},
      {"300 deep, closed",
       [] {
         std::string t;
         for (int i = 0; i < 300; ++i) t = "<e>" + t + "</e>";
         return t;
       }(),
       300},
  };
  for (const auto& c : cases) EXPECT_EQ(MeasureTags(c.text).maxDepth, c.depth) << c.label;
}

TEST(XmlDom, TextOverTheSizeLimitIsRefused) {
  constexpr std::size_t kMax = XmlDocument::kMaxDocumentBytes;
  // Too many UTF-16 units already.
  EXPECT_NE(RefusalOf(std::u16string(kMax + 1, u' ')).find("larger"), std::string::npos);
  // Few enough units, too many bytes in UTF-8: three each.
  std::u16string chinese = u"<r>" + std::u16string(kMax / 3, u'中') + u"</r>";
  ASSERT_LE(chinese.size(), kMax);
  EXPECT_NE(RefusalOf(chinese).find("larger"), std::string::npos);
}

// libxml2 cuts a text node over its limit short and reports no more than an error; built
// from short pieces, the text gets past the parser's own length checks to that point.
TEST(XmlDom, TextNodeOverLibxml2sLimitIsRefusedNotCut) {
  std::u16string text = u"<r>";
  for (int i = 0; i < 1'100'000; ++i) text += u"aaaaaaaaa&#98;";
  text += u"</r>";
  RefusalOf(text);
}

// A large document comes back as it was written; Markup is one pass over one buffer.
TEST(XmlDom, LargeDocumentRoundTrip) {
  std::u16string text = u"<r xmlns=\"urn:r\" xmlns:p=\"urn:p\">";
  for (int i = 0; text.size() < 1024 * 1024; ++i)
    text += u"\n  <p:e n=\"" + Utf8ToWide(std::to_string(i)) +
            u"\" a=\"&amp;&lt;&quot;\">text &amp; 中文 &lt;x&gt;<!--c--><![CDATA[<]]></p:e>";
  text += u"\n</r>";
  auto doc = MustParse(text);
  ASSERT_TRUE(doc);
  auto root = doc->TopLevelNodes().at(0);
  EXPECT_EQ(root.Markup(), text);
  EXPECT_EQ(
      Narrow(root.Children().at(1).Markup()),
      "<p:e xmlns:p=\"urn:p\" n=\"0\" a=\"&amp;&lt;&quot;\">text &amp; 中文 &lt;x&gt;<!--c--><![CDATA[<]]></p:e>");
}

// Each parse has its own context: errors from one never show in another's.
TEST(XmlDom, ParsesInSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      const std::u16string good = u"<r n=\"" + Utf8ToWide(std::to_string(t)) + u"\"><a>中文</a></r>";
      for (int i = 0; i < 200; ++i) {
        std::string error;
        if ((i + t) % 2) {
          auto doc = XmlDocument::Parse(good, &error);
          if (!doc || !error.empty() || doc->TopLevelNodes().at(0).Markup() != good) ++wrong[t];
        } else if (XmlDocument::Parse(u"<r></x>", &error) || error.find("mismatch") == std::string::npos) {
          ++wrong[t];
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace quor::platform::xml
