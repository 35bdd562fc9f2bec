// The time-stamp service end to end: the token GetTSResponse brings back read by
// DecodeTSRESPInfo, and time-released keys opened by the control's PriKeyDec2 against the
// local service, over HTTPS and plain HTTP.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "batch/batch_fixture.h"
#include "control/quorapp_ctrl.h"
#include "support/tools.h"
#include "tsa/ts_service_fixture.h"

namespace quor::test {
namespace {

constexpr const char* kNamespace = "http://tsa.quorapp.test/ws/";

class TsServiceUseTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    env.Set("no_proxy", "127.0.0.1,localhost");
    recipient = AddIdentity(2048, 1, u"recipient", platform::crypto::AT_KEYEXCHANGE, "Recipient");
    engine.BuildUserList();
    auto r = RunOpenssl({"x509", "-in", material.tsaCert.string(), "-outform", "DER"});
    tsaCertText = Base64Encode(r.out);
  }
  void TearDown() override {
    if (ctrl) ctrl->Release();
    BatchTest::TearDown();
  }
  void Start(bool tls, const std::string& extraSettings = "") {
    // Each service its own folder, so that its log holds its requests alone.
    const auto folder = home.Root() / ("service" + std::to_string(++services));
    std::filesystem::create_directory(folder);
    service = std::make_unique<TsService>(material, folder, kNamespace, TsService::Options{.tls = tls});
    home.WriteSettings(
        TsServiceSettings(service->Url(), kNamespace, 10, tls ? material.caCert : std::filesystem::path()) +
        extraSettings);
    // The control reads the store as the settings now have it.
    ctrl = new control::CQuorAppCtrlCtrl();
  }
  std::string Open(const std::string& key, const std::string& releaseTime) {
    return ctrl->PriKeyDec2(recipient.certId, ctrl->PubKeyEnc2(recipient.certText, key, releaseTime));
  }

  TsaMaterial material{home.Root()};
  std::unique_ptr<TsService> service;
  control::CQuorAppCtrlCtrl* ctrl = nullptr;
  Identity recipient;
  std::string tsaCertText;
  int services = 0;
};

std::string LocalTimeText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TEST_F(TsServiceUseTest, TheBatchsTokenTellsItsTimeAndSigner) {
  Start(false);
  auto [file, bytes] = MakeFile("f", 100);
  ASSERT_TRUE(engine.AddFile(file));
  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  const std::time_t before = std::time(nullptr);
  const std::string token = engine.GetTSResponse(signer.certId);
  const std::time_t after = std::time(nullptr);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(engine.DecodeTSRESPInfo(token, 2), tsaCertText);
  // The service's clock is this one: the stamp's local time lies within the exchange.
  const std::string time = engine.DecodeTSRESPInfo(token, 1);
  EXPECT_GE(time, LocalTimeText(before - 1));
  EXPECT_LE(time, LocalTimeText(after + 1));
}

TEST_F(TsServiceUseTest, KeysComeOutOnlyOnTheServicesOwnWord) {
  const struct {
    const char* label;
    bool tls;
    bool tsaCertFile;
    const char* releaseTime;
    bool released;
  } cases[] = {
      {"HTTPS, past", true, false, "2000-01-01 00:00:00", true},
      {"HTTPS, future", true, false, "2999-01-01 00:00:00", false},
      // Anyone on the path could have answered a plain request.
      {"HTTP, past, no signer named", false, false, "2000-01-01 00:00:00", false},
      {"HTTP, past, signer named", false, true, "2000-01-01 00:00:00", true},
      {"HTTP, future, signer named", false, true, "2999-01-01 00:00:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (ctrl) ctrl->Release();
    ctrl = nullptr;
    service.reset();
    Start(c.tls, c.tsaCertFile ? "\nTimeStampServiceTSACertFile = \"" + material.tsaCert.string() + "\"\n" : "");
    EXPECT_EQ(Open("the key", c.releaseTime), c.released ? "the key" : "");
    // One probe went out, the configured request.
    const auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].strRequest, platform::CurrentSettings()->TimeProbeRequest);
  }
}

TEST_F(TsServiceUseTest, NoServiceOrNoEnvelopeKeepsTheKeyAndSendsNothingNeedless) {
  Start(true);
  // Text that is no envelope: nothing goes to the service.
  EXPECT_EQ(ctrl->PriKeyDec2(recipient.certId, ctrl->PubKeyEnc(recipient.certText, "no separator")), "");
  EXPECT_TRUE(service->Requests().empty());
  // A service that cannot be reached keeps every key sealed.
  RefusingPort refusing;
  home.WriteSettings(
      TsServiceSettings("https://127.0.0.1:" + std::to_string(refusing.Port()), kNamespace, 2, material.caCert));
  EXPECT_EQ(Open("the key", "2000-01-01 00:00:00"), "");
}

}  // namespace
}  // namespace quor::test
