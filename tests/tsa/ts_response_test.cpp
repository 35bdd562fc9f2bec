// GetTSResponse on the engine: the request of the last signing batch goes to the service as
// the call it expects, and its answer is a token openssl accepts for the batch's data.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "batch/batch_fixture.h"
#include "support/file_text.h"
#include "support/tools.h"
#include "tsa/ts_service_fixture.h"

namespace quor::test {
namespace {

constexpr const char* kNamespace = "http://tsa.quorapp.test/ws/";

class TsResponseTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    // Loopback is never reached through a proxy of the environment's.
    env.Set("no_proxy", "127.0.0.1,localhost");
    service = std::make_unique<TsService>(material, home.Root(), kNamespace, TsService::Options{.slowSeconds = 2});
    // The service's default path, and a time-out the slow answer fits in.
    home.WriteSettings(TsServiceSettings(service->Url(), kNamespace, 10));
  }

  // Runs a signing batch over a file and a text; gives the bytes it signed.
  std::string SignSomething() {
    auto [file, bytes] = MakeFile("f", 3000);
    EXPECT_TRUE(engine.AddFile(file));
    EXPECT_TRUE(engine.AddString("and a text"));
    EXPECT_TRUE(SignBatch());
    WaitForEnds();
    return bytes + "and a text";
  }

  TsaMaterial material{home.Root()};
  std::unique_ptr<TsService> service;
};

TEST_F(TsResponseTest, TheBatchRequestGoesOutAndItsTokenVerifiesForTheBatchData) {
  const std::string data = SignSomething();
  const std::string request = engine.GetTsReq(signer.certId);
  ASSERT_EQ(request.size(), 60u);

  const std::string response = engine.GetTSResponse(signer.certId);
  ASSERT_FALSE(response.empty());
  WriteText(home.Root() / "data", data);
  WriteText(home.Root() / "token.tst", Base64Decode(response));
  auto r = RunOpenssl({"ts", "-verify", "-data", (home.Root() / "data").string(), "-in",
                       (home.Root() / "token.tst").string(), "-token_in", "-CAfile", material.caCert.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  const auto requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& got = requests[0];
  EXPECT_EQ(got.path, "/webservice_test/service.asmx");
  EXPECT_EQ(got.Header("SOAPAction"), std::vector<std::string>{"\"http://tsa.quorapp.test/ws/CreateTimeStamp\""});
  EXPECT_EQ(got.Header("Content-Type"), std::vector<std::string>{"text/xml; charset=utf-8"});
  // SOAP 1.1's envelope and body, no header, the method and its one parameter in the
  // service's namespace; the signature the engine made for the request is not in it.
  EXPECT_EQ(got.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<CreateTimeStamp xmlns=\"http://tsa.quorapp.test/ws/\"><strRequest>" +
                request + "</strRequest></CreateTimeStamp></soap:Body></soap:Envelope>\n");
  EXPECT_TRUE(got.isCall);
  EXPECT_EQ(got.strRequest, request);
}

TEST_F(TsResponseTest, NothingIsSentWithoutAnEntryThatSigns) {
  SignSomething();
  const std::string unknown(40, 'a');
  EXPECT_EQ(engine.GetTSResponse(unknown), "");
  EXPECT_EQ(engine.GetTSResponse(signer.certId + "0"), "");
  EXPECT_EQ(engine.GetTSResponse(std::string(257, 'a')), "");
  // The key went from its container: the entry is listed, but its signature cannot be made.
  std::filesystem::remove_all(platform::CurrentSettings()->DataFolder / "keys");
  EXPECT_EQ(engine.GetTSResponse(signer.certId), "");
  EXPECT_TRUE(service->Requests().empty());
}

// Before any batch the entry's request is empty, and goes as an empty element; the service
// can make nothing of it and says so with a fault, whose code is the answer.
TEST_F(TsResponseTest, BeforeAnyBatchTheEmptyRequestIsSent) {
  EXPECT_EQ(engine.GetTSResponse(signer.certId), "soap:Server");
  const auto requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].isCall);
  EXPECT_EQ(requests[0].strRequest, "");
}

// A slow service holds only the caller: the user list is free meanwhile.
TEST_F(TsResponseTest, TheUserListIsFreeDuringTheExchange) {
  SignSomething();
  home.WriteSettings(TsServiceSettings(service->Url("/slow"), kNamespace, 10));
  auto pending = std::async(std::launch::async, [this] { return engine.GetTSResponse(signer.certId); });
  // Until the service has the request, the exchange may still be before its lookup.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service->Requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(service->Requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(engine.ExportUserCert(signer.certId), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the slow answer came early";
  EXPECT_FALSE(pending.get().empty());
}

}  // namespace
}  // namespace quor::test
