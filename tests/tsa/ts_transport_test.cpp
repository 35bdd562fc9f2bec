// The time-stamp service exchange against a local SOAP service: what it is sent, which
// answers give text, the time-out, the answer bound and HTTPS trust.
#include "tsa/ts_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/tools.h"
#include "tsa/ts_client.h"
#include "tsa/ts_service_fixture.h"

namespace quor::test {
namespace {

using tsa::CTsClient;

constexpr const char* kNamespace = "http://tsa.quorapp.test/ws/";
// The request for the SHA-1 digest of "abc".
constexpr const char* kRequestForAbc = "MCkCAQEwITAJBgUrDgMCGgUABBSpmT42RwaBaro+JXF4UMJsnNDYnQEB/w==";

// The threads of this process, as the kernel counts them.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback is never reached through a proxy of the environment's.
    env.Set("no_proxy", "127.0.0.1,localhost");
  }

  void Start(TsService::Options options = {}) {
    service = std::make_unique<TsService>(material, home.Root(), kNamespace, options);
  }
  void PointAt(const std::string& url, std::uint32_t timeoutSeconds = 10, const std::filesystem::path& caFile = {},
               const std::string& serviceNamespace = kNamespace) {
    home.WriteSettings(TsServiceSettings(url, serviceNamespace, timeoutSeconds, caFile));
  }

  // `openssl ts -verify` accepts the answer as the token of the data "abc" from the test CA.
  void ExpectTokenForAbc(const std::string& answer) {
    const auto token = home.Root() / "token.tst";
    const auto data = home.Root() / "data";
    ProcessResult r = RunOpenssl({"base64", "-d", "-A", "-out", token.string()}, answer);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ofstream(data, std::ios::binary) << "abc";
    r = RunOpenssl({"ts", "-verify", "-data", data.string(), "-in", token.string(), "-token_in", "-CAfile",
                    material.caCert.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << "\nfor the answer " << answer;
  }

  TempHome home;
  ScopedEnv env;
  TsaMaterial material{home.Root()};
  std::unique_ptr<TsService> service;
};

TEST_F(TsTransportTest, TheServiceReadsTheCallAndItsTokenVerifies) {
  Start();
  PointAt(service->Url("/ws/service.asmx"));
  const tsa::TsServiceAnswer answer = CTsClient::RequestTimeStamp(kRequestForAbc);
  ASSERT_FALSE(answer.text.empty());
  EXPECT_FALSE(answer.authenticated);  // plain HTTP
  ExpectTokenForAbc(answer.text);

  const auto requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/ws/service.asmx");
  EXPECT_TRUE(requests[0].isCall) << requests[0].body;
  EXPECT_EQ(requests[0].strRequest, kRequestForAbc);
  EXPECT_EQ(requests[0].Header("SOAPAction"),
            std::vector<std::string>{"\"http://tsa.quorapp.test/ws/CreateTimeStamp\""});
  EXPECT_EQ(requests[0].Header("Content-Type"), std::vector<std::string>{"text/xml; charset=utf-8"});
  EXPECT_EQ(requests[0].Header("Expect"), std::vector<std::string>{});
}

// What the request text becomes on the way, as the service read it.
TEST_F(TsTransportTest, TheRequestTextGoesAsUtf8CharacterData) {
  Start();
  PointAt(service->Url("/"));
  struct Case {
    const char* name;
    std::string request;
    std::string received;  // UTF-8
    std::string answer;    // the service's fault code: it is no Base64 of a request
  };
  const Case cases[] = {
      {"empty as an empty element", "", "", "soap:Server"},
      {"narrow text converted", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87", "soap:Server"},
      {"markup characters escaped", "<a>&amp;</a>", "<a>&amp;</a>", "soap:Server"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CTsClient::RequestTimeStamp(c.request).text, c.answer) << c.name;
    const auto requests = service->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().isCall) << c.name << ": " << requests.back().body;
    EXPECT_EQ(requests.back().strRequest, c.received) << c.name;
  }
  // A character XML cannot carry: nothing is sent.
  EXPECT_EQ(CTsClient::RequestTimeStamp("a\x01").text, "");
  EXPECT_EQ(service->Requests().size(), std::size(cases));
}

struct VariantCase {
  const char* name;
  std::string path;
  std::uint32_t timeoutSeconds;
  std::string text;  // the answer text; empty for a failure
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class TsVariantTest : public TsTransportTest, public ::testing::WithParamInterface<VariantCase> {};

// Each answer is read or refused within the time-out, after exactly one request.
TEST_P(TsVariantTest, GivesTheTextOrNothingWithinTheTimeOut) {
  const VariantCase& c = GetParam();
  Start({.slowSeconds = 2});
  PointAt(service->Url(c.path), c.timeoutSeconds);
  const int threads = ThreadCount();
  const auto start = std::chrono::steady_clock::now();
  const tsa::TsServiceAnswer answer = CTsClient::RequestTimeStamp(kRequestForAbc);
  EXPECT_LT(SecondsSince(start), c.timeoutSeconds + 1.5);
  EXPECT_EQ(answer.text, c.text);
  EXPECT_FALSE(answer.authenticated);
  // Nothing of the exchange goes on after it returned.
  EXPECT_EQ(ThreadCount(), threads);
  // Redirects are not followed: the one request is all the service sees.
  EXPECT_EQ(service->Requests().size(), 1u);
}

constexpr std::size_t kBound = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Answers, TsVariantTest,
    ::testing::Values(VariantCase{"Fault", "/fault", 5, "soap:Server"}, VariantCase{"EmptyBody", "/empty", 5, ""},
                      VariantCase{"EntryWithoutChildren", "/nochild", 5, ""}, VariantCase{"NotXml", "/notxml", 5, ""},
                      VariantCase{"SlowerThanTheTimeOut", "/slow", 1, ""},
                      VariantCase{"LongerThanTheBound", "/big/" + std::to_string(kBound + 1), 5, ""},
                      // Nearly the bound, almost all of it attributes of one element.
                      VariantCase{"TooManyAttributesOnTheResult", "/attributes/100000", 3, ""},
                      VariantCase{"OneAttributeOverTheLimit", "/attributes/1001", 5, ""},
                      VariantCase{"AttributesUpToTheLimit", "/attributes/1000", 5, "A"},
                      VariantCase{"NotFound", "/status/404", 5, ""}, VariantCase{"Redirect", "/status/302", 5, ""},
                      VariantCase{"ServerErrorWithoutFault", "/status/500", 5, ""},
                      VariantCase{"CreatedIsNoAnswer", "/status/201", 5, ""},
                      VariantCase{"NarrowText", "/answer?text=%E4%B8%AD%E6%96%87", 5, "\xD6\xD0\xCE\xC4"},
                      VariantCase{"TextTheCodePageLacks", "/answer?text=a%F0%9F%98%80", 5, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers that take time or room, yet within the limits, are read whole.
TEST_F(TsTransportTest, AnswersWithinTheLimitsAreRead) {
  Start({.slowSeconds = 2});
  PointAt(service->Url("/slow"), 5);
  ExpectTokenForAbc(CTsClient::RequestTimeStamp(kRequestForAbc).text);

  PointAt(service->Url("/big/" + std::to_string(kBound)));
  const std::string text = CTsClient::RequestTimeStamp(kRequestForAbc).text;
  EXPECT_GT(text.size(), kBound - 400);
  EXPECT_EQ(text.find_first_not_of('A'), std::string::npos);
}

// The namespace is what the service tells its method by: a client in another one gets the
// service's complaint.
TEST_F(TsTransportTest, AnotherNamespaceIsAnotherMethod) {
  Start();
  PointAt(service->Url("/"), 5, {}, "http://other.test/");
  EXPECT_EQ(CTsClient::RequestTimeStamp(kRequestForAbc).text, "soap:Client");
  const auto requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("SOAPAction"), std::vector<std::string>{"\"http://other.test/CreateTimeStamp\""});
}

TEST_F(TsTransportTest, ARefusedConnectionGivesNothingAtOnce) {
  RefusingPort port;
  PointAt("http://127.0.0.1:" + std::to_string(port.Port()) + "/", 10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CTsClient::RequestTimeStamp(kRequestForAbc).text, "");
  EXPECT_LT(SecondsSince(start), 5);
}

TEST_F(TsTransportTest, AUrlWithoutPathGetsTheDefaultPath) {
  Start();
  for (const std::string& url : {service->Url(), service->Url("/")}) {
    PointAt(url);
    ExpectTokenForAbc(CTsClient::RequestTimeStamp(kRequestForAbc).text);
    EXPECT_EQ(service->Requests().back().path, "/webservice_test/service.asmx") << url;
  }
}

TEST_F(TsTransportTest, NoExchangeWithoutAnHttpUrl) {
  Start();
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(service->Port());
  for (const std::string& url : {std::string(), "ftp://" + hostAndPort + "/", "gopher://" + hostAndPort + "/",
                                 hostAndPort + "/ws", "//" + hostAndPort + "/ws"}) {
    PointAt(url);
    EXPECT_EQ(CTsClient::RequestTimeStamp(kRequestForAbc).text, "") << url;
  }
  EXPECT_TRUE(service->Requests().empty());
}

TEST(TsServiceEndpoint, AddsTheDefaultPathAndRefusesOtherSchemes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://tsa.example:8080", "http://tsa.example:8080/webservice_test/service.asmx"},
      {"http://tsa.example:8080/", "http://tsa.example:8080/webservice_test/service.asmx"},
      {"https://tsa.example", "https://tsa.example/webservice_test/service.asmx"},
      {"HTTPS://TSA.example/", "HTTPS://TSA.example/webservice_test/service.asmx"},
      {"http://user:secret@tsa.example", "http://user:secret@tsa.example/webservice_test/service.asmx"},
      {"http://[::1]:8080", "http://[::1]:8080/webservice_test/service.asmx"},
      {"http://tsa.example?wsdl", "http://tsa.example/webservice_test/service.asmx?wsdl"},
      {"http://tsa.example/?a=1#f", "http://tsa.example/webservice_test/service.asmx?a=1#f"},
      {"http://tsa.example/ws/service.asmx", "http://tsa.example/ws/service.asmx"},
      {"http://tsa.example/ws/", "http://tsa.example/ws/"},
      {"http://tsa.example//", "http://tsa.example//"},
      {"", std::nullopt},
      {"ftp://tsa.example/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"httpx://tsa.example/", std::nullopt},
      {" http://tsa.example/", std::nullopt},
      {"tsa.example:8080/ws", std::nullopt},
      {"http:/tsa.example/ws", std::nullopt},
      {"http://", std::nullopt},
      {"http:///ws/service.asmx", std::nullopt},
  };
  for (const auto& [url, endpoint] : cases) EXPECT_EQ(tsa::TsServiceEndpoint(url), endpoint) << url;
}

// Over HTTPS the service's certificate must verify, against the configured anchors or the
// system's; verification is never switched off.
TEST_F(TsTransportTest, HttpsNeedsTheServiceCertificateToVerify) {
  Start({.tls = true});
  struct Case {
    const char* name;
    std::string url;
    std::filesystem::path caFile;
    bool answers;
  };
  const Case cases[] = {
      {"test CA configured", service->Url("/"), material.caCert, true},
      {"by host name", "https://localhost:" + std::to_string(service->Port()) + "/", material.caCert, true},
      {"system store only", service->Url("/"), {}, false},
      {"an anchor that did not issue it", service->Url("/"), material.tsaCert, false},
      {"a CA file that is missing", service->Url("/"), home.Root() / "missing.pem", false},
      {"plain HTTP to the TLS port", "http://127.0.0.1:" + std::to_string(service->Port()) + "/", material.caCert,
       false},
  };
  for (const Case& c : cases) {
    PointAt(c.url, 5, c.caFile);
    const tsa::TsServiceAnswer answer = CTsClient::RequestTimeStamp(kRequestForAbc);
    EXPECT_EQ(!answer.text.empty(), c.answers) << c.name;
    EXPECT_EQ(answer.authenticated, c.answers) << c.name;
    if (c.answers) ExpectTokenForAbc(answer.text);
  }
  // Only the verified connections got as far as a request.
  EXPECT_EQ(service->Requests().size(), 2u);
}

}  // namespace
}  // namespace quor::test
