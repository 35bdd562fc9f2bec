// The SOAP client's message and its reading of answers; the exchange itself is tested against
// a local service with the time-stamp client.
#include "platform/net/soap_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/config/settings.h"
#include "platform/text/codepage.h"

namespace quor::platform {
namespace {

// Narrow text is GBK here: "中文".
const std::string kGbkZhongWen = "\xD6\xD0\xCE\xC4";

class SoapClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s = m_before;
    s.CodePage = "GBK";
    OverrideSettings(s);
  }
  void TearDown() override { OverrideSettings(m_before); }

  static SoapCall Call(std::vector<SoapParameter> parameters) {
    SoapCall call;
    call.method = "CreateTimeStamp";
    call.methodNamespace = "http://tsa.example/ws/";
    call.parameters = std::move(parameters);
    return call;
  }

 private:
  const Settings m_before = *CurrentSettings();
};

TEST_F(SoapClientTest, TheMessageCarriesMethodAndParametersInTheServiceNamespace) {
  std::string error;
  // Escaped as character data; the carriage return as a reference, which a reader would
  // otherwise take for a line feed.
  auto message = SoapRequestMessage(
      Call({{"strRequest", "MCkC+/=="}, {"other", "a<b>&\"c'\r\n\t" + kGbkZhongWen}, {"empty", ""}}), &error);
  ASSERT_TRUE(message) << error;
  EXPECT_EQ(*message,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<CreateTimeStamp xmlns=\"http://tsa.example/ws/\"><strRequest>MCkC+/==</strRequest>"
            "<other>a&lt;b&gt;&amp;&quot;c'&#13;\n\t\xE4\xB8\xAD\xE6\x96\x87</other><empty></empty></CreateTimeStamp>"
            "</soap:Body></soap:Envelope>\n");
}

TEST_F(SoapClientTest, TheNamespaceIsWrittenAsAnAttributeValue) {
  SoapCall call = Call({{"p", "x"}});
  call.methodNamespace = "urn:a&b\"c";
  std::string error;
  auto message = SoapRequestMessage(call, &error);
  ASSERT_TRUE(message) << error;
  EXPECT_NE(message->find("<CreateTimeStamp xmlns=\"urn:a&amp;b&quot;c\">"), std::string::npos) << *message;
}

TEST_F(SoapClientTest, NoMessageForWhatXmlCannotCarry) {
  struct Case {
    const char* name;
    std::string method;
    std::string parameter;
    std::string text;
    std::string space = "http://tsa.example/ws/";
  };
  const Case cases[] = {
      {"control character", "CreateTimeStamp", "p", std::string("a\x01z")},
      {"zero byte", "CreateTimeStamp", "p", std::string("a\0z", 3)},
      {"vertical tab", "CreateTimeStamp", "p", "a\vz"},
      {"empty method", "", "p", "x"},
      {"method with a blank", "Create TimeStamp", "p", "x"},
      {"method with a prefix", "soap:Create", "p", "x"},
      {"parameter starting with a digit", "CreateTimeStamp", "1p", "x"},
      {"markup in a parameter name", "CreateTimeStamp", "p><q", "x"},
      {"control character in the namespace", "CreateTimeStamp", "p", "x", "urn:a\x02"},
      {"namespace that is no UTF-8", "CreateTimeStamp", "p", "x", "urn:\xD6\xD0"},
  };
  for (const Case& c : cases) {
    SoapCall call = Call({{c.parameter, c.text}});
    call.method = c.method;
    call.methodNamespace = c.space;
    std::string error;
    EXPECT_EQ(SoapRequestMessage(call, &error), std::nullopt) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

constexpr const char* kEnvelopeStart = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";

std::string Envelope(const std::string& inside) { return kEnvelopeStart + inside + "</soap:Envelope>"; }
std::string InBody(const std::string& entries) { return Envelope("<soap:Body>" + entries + "</soap:Body>"); }

struct AnswerCase {
  const char* name;
  std::string response;
  std::optional<std::u16string> text;  // nullopt: no answer
  bool fault = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SoapAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SoapAnswerTest, ReadsTheFirstChildOfTheLastBodyEntry) {
  const AnswerCase& c = GetParam();
  bool fault = !c.fault;
  std::string error;
  EXPECT_EQ(SoapAnswerText(c.response, &fault, &error), c.text) << error;
  EXPECT_EQ(fault, c.fault);
  EXPECT_EQ(error.empty(), c.text.has_value()) << error;
}

const std::string kResponse =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<soap:Body><CreateTimeStampResponse xmlns=\"http://tsa.example/ws/\"><CreateTimeStampResult>XYZ"
    "</CreateTimeStampResult></CreateTimeStampResponse></soap:Body></soap:Envelope>";

INSTANTIATE_TEST_SUITE_P(
    Answers, SoapAnswerTest,
    ::testing::Values(
        AnswerCase{"DotNetResponse", kResponse, u"XYZ"},
        AnswerCase{"Fault",
                   InBody("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Server was unable"
                          "</faultstring><detail/></soap:Fault>"),
                   u"soap:Server", true},
        // A fault outside the envelope's namespace is an answer like any other.
        AnswerCase{"UnqualifiedFault", InBody("<Fault><faultcode>soap:Server</faultcode></Fault>"), u"soap:Server"},
        AnswerCase{"IndentedAndPadded",
                   Envelope("\n  <soap:Body>\n    <R xmlns=\"urn:x\">\n      <Result>\n  XYZ\t\r\n</Result>\n"
                            "    </R>\n  </soap:Body>\n"),
                   u"XYZ"},
        AnswerCase{"ByteOrderMark", "\xEF\xBB\xBF" + kResponse, u"XYZ"},
        // The text of the node and everything below it, inner white space kept.
        AnswerCase{"NestedText", InBody("<R><A>x <B>y</B><!--c--><?p q?><![CDATA[<z>]]></A><C>no</C></R>"), u"x y<z>"},
        AnswerCase{"TextBeforeTheFirstElement", InBody("<R> first <A>second</A></R>"), u"first"},
        AnswerCase{"LastOfSeveralEntries", InBody("<R1><A>one</A></R1> <R2><A>two</A></R2>"), u"two"},
        AnswerCase{"HeaderBeforeTheBody",
                   Envelope("<soap:Header><H><A>header</A></H></soap:Header><soap:Body><R><A>body</A></R></soap:Body>"),
                   u"body"},
        AnswerCase{"EmptyFirstChild", InBody("<R><A/><B>later</B></R>"), u""},
        AnswerCase{"ReferencesResolved", InBody("<R><A>&lt;&amp;&gt;&#20013;&#x6587;</A></R>"), u"<&>中文"},
        AnswerCase{"Utf8Text", InBody("<R><A>\xE4\xB8\xAD\xE6\x96\x87</A></R>"), u"中文"},
        AnswerCase{"OtherEnvelopePrefix",
                   "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><R><A>p</A></R>"
                   "</e:Body></e:Envelope>",
                   u"p"},
        AnswerCase{"EmptyBody", InBody(""), std::nullopt},
        AnswerCase{"BodyWithTextOnly", InBody("  text  "), std::nullopt},
        AnswerCase{"EntryWithoutChildren", InBody("<R xmlns=\"urn:x\"/>"), std::nullopt},
        AnswerCase{"EntryWithWhiteSpaceOnly", InBody("<R>\n  \t</R>"), std::nullopt},
        AnswerCase{"NoBody", Envelope("<soap:Header><A>x</A></soap:Header>"), std::nullopt},
        AnswerCase{"BodyOfAnotherNamespace", Envelope("<Body><R><A>x</A></R></Body>"), std::nullopt},
        AnswerCase{"Soap12Envelope",
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><R><A>x</A></R></s:Body>"
                   "</s:Envelope>",
                   std::nullopt},
        AnswerCase{"UnqualifiedEnvelope", "<Envelope><Body><R><A>x</A></R></Body></Envelope>", std::nullopt},
        AnswerCase{"DocumentType", "<!DOCTYPE soap:Envelope [<!ENTITY e \"XYZ\">]>" + InBody("<R><A>&e;</A></R>"),
                   std::nullopt},
        AnswerCase{"NotXml", "This is not XML.", std::nullopt},
        AnswerCase{"Truncated", kResponse.substr(0, kResponse.size() - 10), std::nullopt},
        AnswerCase{"Empty", "", std::nullopt},
        AnswerCase{"InvalidUtf8", InBody("<R><A>\xD6\xD0</A></R>"), std::nullopt},
        AnswerCase{"Utf16", std::string("<\0R\0/\0>\0", 8), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::platform
