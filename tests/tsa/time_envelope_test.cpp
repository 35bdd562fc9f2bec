// Time-released keys: envelopes sealed with the control's PubKeyEnc2, opened as PriKeyDec2
// opens them (the engine's PriKeyDec, then the release test) against a stand-in service that
// answers with tokens of a TSA made with openssl, and counts what it is asked.
#include "tsa/time_envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cert/store_fixture.h"
#include "control/quorapp_ctrl.h"
#include "platform/os/failure.h"
#include "support/file_text.h"
#include "support/tools.h"
#include "tsa/test_tsa.h"

namespace quor::test {
namespace {

using platform::crypto::AT_KEYEXCHANGE;

class TimeEnvelopeTest : public StoreTest {
 protected:
  void SetUp() override {
    id = AddIdentity(2048, 0, u"envelope", AT_KEYEXCHANGE, "Recipient");
    engine.BuildUserList();
    ctrl = new control::CQuorAppCtrlCtrl();
  }
  void TearDown() override { ctrl->Release(); }

  // The TSA's answer to the request it is sent, as the service would give it.
  tsa::TsServiceAnswer Live(const std::string& requestText, bool authenticated) {
    return {Base64Encode(tsa.Reply(Base64Decode(requestText))), authenticated};
  }
  // The service: counts requests and answers with `answer`.
  tsa::TsExchange Service() {
    return [this](const std::string& requestText) {
      requests.push_back(requestText);
      return answer(requestText);
    };
  }
  std::string Open(const std::string& envelope) {
    platform::ClearNotedFailure();
    return tsa::OpenTimeEnvelope(engine.PriKeyDec(id.certId, envelope), Service());
  }
  // The code of what the last Open noted, or empty text.
  static std::string Why() {
    auto noted = platform::TakeNotedFailure();
    return noted ? noted->code : "";
  }
  std::string Seal(const std::string& key, const std::string& time) { return ctrl->PubKeyEnc2(id.certText, key, time); }
  void UseTsaCertFile(const std::string& path) {
    home.WriteSettings("TimeStampServiceTSACertFile = \"" + path + "\"\n");
  }

  Identity id;
  control::CQuorAppCtrlCtrl* ctrl = nullptr;
  TestTsa tsa;
  std::vector<std::string> requests;
  std::function<tsa::TsServiceAnswer(const std::string&)> answer = [this](const std::string& requestText) {
    return Live(requestText, true);
  };
};

TEST_F(TimeEnvelopeTest, PriKeyDecShowsTheWholePlaintextToAStandardDecryptorToo) {
  const std::string envelope = Seal("K", "2000-01-01 00:00:00");
  // `printf '2000-01-01 00:00:00' | base64`
  const std::string plaintext = "K&&&MjAwMC0wMS0wMSAwMDowMDowMA==";
  EXPECT_EQ(engine.PriKeyDec(id.certId, envelope), plaintext);
  WriteText(home.Root() / "envelope.bin", Base64Decode(envelope));
  auto r = RunOpenssl({"pkeyutl", "-decrypt", "-pkeyopt", "rsa_padding_mode:pkcs1", "-inkey", id.privateKey.string(),
                       "-in", (home.Root() / "envelope.bin").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, plaintext);
}

TEST_F(TimeEnvelopeTest, SealingRefusesTimesAndKeysOutOfBounds) {
  const struct {
    const char* label;
    std::string key, time;
    bool sealed;
  } cases[] = {
      {"time of 19 bytes", "K", "2000-01-01 00:00:00", true},
      {"time of 1 byte", "K", "2", true},
      {"time of 20 bytes", "K", "2000-01-01 00:00:00x", false},
      {"empty time", "K", "", false},
      {"empty key", "", "2000-01-01 00:00:00", true},
      // With the separator and 28 characters of time, 245 bytes: the most a 2048-bit key takes.
      {"key that fills the modulus", std::string(214, 'k'), "2000-01-01 00:00:00", true},
      {"key one byte too long for the modulus", std::string(215, 'k'), "2000-01-01 00:00:00", false},
      {"key over 256 bytes", std::string(257, 'k'), "2", false},
  };
  for (const auto& c : cases) {
    const std::string envelope = Seal(c.key, c.time);
    EXPECT_EQ(!envelope.empty(), c.sealed) << c.label;
    if (c.sealed) {
      EXPECT_EQ(engine.PriKeyDec(id.certId, envelope), c.key + "&&&" + Base64Encode(c.time)) << c.label;
    }
  }
  EXPECT_EQ(ctrl->PubKeyEnc2("bm90IGEgY2VydA==", "K", "2000-01-01 00:00:00"), "");
}

struct ReleaseRow {
  const char* name;
  const char* releaseTime;
  const char* stamp;  // genTime of a token of our own making; null: the TSA's token for the request
  bool released;
};

void PrintTo(const ReleaseRow& row, std::ostream* os) { *os << row.name; }

// Local time text at UTC+8: the stamp 20080101010110Z is "2008-01-01 09:01:10".
const ReleaseRow kReleaseRows[] = {
    {"LongPast", "2000-01-01 00:00:00", nullptr, true},
    {"FarFuture", "2999-01-01 00:00:00", nullptr, false},
    {"SecondBeforeTheStamp", "2008-01-01 09:01:09", "20080101010110Z", true},
    {"EqualToTheStamp", "2008-01-01 09:01:10", "20080101010110Z", false},
    {"SecondAfterTheStamp", "2008-01-01 09:01:11", "20080101010110Z", false},
    {"FractionDoesNotCount", "2008-01-01 09:01:10", "20080101010110.999Z", false},
    {"DayAlonePrecedesAnyTimeInIt", "2008-01-01", "20080101010110Z", true},
    // Compared as bytes, whatever the form: "2" is below "9".
    {"NotATime", "9", "20080101010110Z", false},
    // A time that does not convert never releases, whatever its characters compare as.
    {"StampWithMonth13", "2008-01-01 09:01:10", "20081301010110Z", false},
    {"StampOfNines", "2098-01-01 00:00:00", "99999999999999Z", false},
    {"StampOfAYearAlone", "2098-01-01 00:00:00", "2999", false},
};

class ReleaseTest : public TimeEnvelopeTest, public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(ReleaseTest, OpensOnlyAfterTheReleaseTime) {
  if (GetParam().stamp) {
    const std::string token = Base64Encode(tsa.Forge(GetParam().stamp));
    answer = [token](const std::string&) { return tsa::TsServiceAnswer{token, true}; };
  }
  EXPECT_EQ(Open(Seal("K", GetParam().releaseTime)), GetParam().released ? "K" : "");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], platform::CurrentSettings()->TimeProbeRequest);
}

INSTANTIATE_TEST_SUITE_P(Times, ReleaseTest, ::testing::ValuesIn(kReleaseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// `at` as a genTime's UTC digits.
std::string UtcDigits(std::time_t at) {
  std::tm shown{};
  gmtime_r(&at, &shown);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &shown);
  return text;
}

// The genTime one second before `genTime` (its first 14 characters), as UTC digits.
std::string SecondBefore(const std::string& genTime) {
  std::tm utc{};
  utc.tm_year = std::stoi(genTime.substr(0, 4)) - 1900;
  utc.tm_mon = std::stoi(genTime.substr(4, 2)) - 1;
  utc.tm_mday = std::stoi(genTime.substr(6, 2));
  utc.tm_hour = std::stoi(genTime.substr(8, 2));
  utc.tm_min = std::stoi(genTime.substr(10, 2));
  utc.tm_sec = std::stoi(genTime.substr(12, 2));
  return UtcDigits(timegm(&utc) - 1);
}

TEST_F(TimeEnvelopeTest, TheServicesOwnTimeToTheSecondIsNotYetReleased) {
  const std::string token = tsa.Reply(Base64Decode(platform::CurrentSettings()->TimeProbeRequest));
  auto fields = tsa::CTsClient::ParseTsToken({reinterpret_cast<const std::uint8_t*>(token.data()), token.size()});
  ASSERT_TRUE(fields.has_value());
  answer = [&](const std::string&) { return tsa::TsServiceAnswer{Base64Encode(token), true}; };
  EXPECT_EQ(Open(Seal("K", tsa::FormatTsTime(fields->timeText))), "");
  EXPECT_EQ(Why(), "not-yet-released");
  EXPECT_EQ(Open(Seal("K", tsa::FormatTsTime(SecondBefore(fields->timeText)))), "K");
  EXPECT_EQ(Why(), "");
}

TEST_F(TimeEnvelopeTest, AFailedExchangeKeepsItSealed) {
  const std::string envelope = Seal("K", "2000-01-01 00:00:00");
  std::string token = tsa.Reply(Base64Decode(platform::CurrentSettings()->TimeProbeRequest));
  // In the signature, the token's last field.
  token[token.size() - 8] = static_cast<char>(token[token.size() - 8] ^ 0x01);
  const struct {
    const char* label;
    std::string text;
    const char* why;  // what opening notes; the exchange itself notes why it gave nothing
  } answers[] = {
      {"no answer", "", ""},
      {"a SOAP fault's code", "soap:Server", "service-refused"},
      {"a whole TimeStampResp",
       Base64Encode(tsa.Reply(Base64Decode(platform::CurrentSettings()->TimeProbeRequest), TestTsa::Answer::Response)),
       "service-refused"},
      {"a token with a signature byte changed", Base64Encode(token), "service-refused"},
  };
  for (const auto& a : answers) {
    answer = [&](const std::string&) { return tsa::TsServiceAnswer{a.text, true}; };
    requests.clear();
    EXPECT_EQ(Open(envelope), "") << a.label;
    EXPECT_EQ(requests.size(), 1u) << a.label;
    EXPECT_EQ(Why(), a.why) << a.label;
  }
}

TEST_F(TimeEnvelopeTest, WhatIsNoEnvelopeSendsNoRequest) {
  CertSpec other;
  other.key = TestKey(2048, 1);
  const struct {
    const char* label;
    std::string ciphertext;
  } cases[] = {
      {"text without the separator", engine.PubKeyEnc(id.certText, "K MjAwMC0wMS0wMSAwMDowMDowMA==")},
      {"empty time part", engine.PubKeyEnc(id.certText, "K&&&")},
      {"time part of 128 bytes", engine.PubKeyEnc(id.certText, "K&&&" + Base64Encode(std::string(128, '1')))},
      {"ciphertext for another key", ctrl->PubKeyEnc2(CertTextOf(MakeCertDer(other)), "K", "2")},
      {"not a ciphertext", "not Base64 of a ciphertext"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.ciphertext, std::string()) << c.label;
    EXPECT_EQ(Open(c.ciphertext), "") << c.label;
  }
  EXPECT_EQ(Open(""), "") << "empty";
  EXPECT_TRUE(requests.empty()) << requests.size() << " requests sent";
}

TEST_F(TimeEnvelopeTest, TheKeyEndsAtTheFirstSeparator) {
  // The time part is then "K2&&&" and the time's Base64: it decodes to bytes from "+"
  // (characters outside the alphabet count as 0), which any service time is above.
  EXPECT_EQ(Open(Seal("K1&&&K2", "2000-01-01 00:00:00")), "K1");
  // A time part of 127 bytes is the longest taken: "1..." is below any service time.
  EXPECT_EQ(Open(engine.PubKeyEnc(id.certText, "K&&&" + Base64Encode(std::string(127, '1')))), "K");
  EXPECT_EQ(requests.size(), 2u);
}

// Without a service, as the control's own call stands until one is configured.
TEST_F(TimeEnvelopeTest, PriKeyDec2WithoutAServiceStaysSealed) {
  const std::string envelope = Seal("K", "2000-01-01 00:00:00");
  platform::ClearNotedFailure();
  EXPECT_EQ(ctrl->PriKeyDec2(id.certId, envelope), "");
  EXPECT_EQ(Why(), "service-unreachable");
}

struct TrustRow {
  const char* name;
  const char* certFile;  // in the TSA's folder; empty: not set
  const char* signer;    // "tsa" answers with openssl's token; others sign a token of their own
  bool authenticated;    // the exchange came over verified HTTPS
  bool released;
};

void PrintTo(const TrustRow& row, std::ostream* os) { *os << row.name; }

const TrustRow kTrustRows[] = {
    {"VerifiedHttps", "", "tsa", true, true},
    {"PlainHttpWithoutCertFile", "", "tsa", false, false},
    {"TsaCertificatePem", "tsa.pem", "tsa", false, true},
    {"TsaCertificateDer", "tsa.der", "tsa", false, true},
    {"IssuingCaPem", "ca.pem", "tsa", false, true},
    {"IssuingCaDer", "ca.der", "tsa", false, true},
    {"UnrelatedCertificate", "stranger.pem", "tsa", false, false},
    {"StrangerWithTheTsaName", "tsa.pem", "stranger", false, false},
    {"StrangerAgainstTheCa", "ca.pem", "stranger", false, false},
    // Names the CA as its issuer, without key identifiers: only the signature tells.
    {"ImpostorAgainstTheCa", "ca.pem", "impostor", false, false},
    {"MissingFile", "missing.pem", "tsa", false, false},
    {"NotACertificate", "ts.cnf", "tsa", false, false},
    // Over verified HTTPS the token's signer is not looked at.
    {"StrangerOverVerifiedHttps", "", "stranger", true, true},
};

class TrustTest : public TimeEnvelopeTest, public ::testing::WithParamInterface<TrustRow> {};

TEST_P(TrustTest, ReleasedOnlyOnTheServicesOwnWord) {
  const TrustRow& row = GetParam();
  if (*row.certFile) UseTsaCertFile(tsa.Path(row.certFile));
  if (std::string(row.signer) == "tsa") {
    answer = [this, row](const std::string& requestText) { return Live(requestText, row.authenticated); };
  } else {
    const std::string token = Base64Encode(tsa.Forge("20300101000000Z", row.signer));
    answer = [token, row](const std::string&) { return tsa::TsServiceAnswer{token, row.authenticated}; };
  }
  EXPECT_EQ(Open(Seal("K", "2000-01-01 00:00:00")), row.released ? "K" : "");
  EXPECT_EQ(requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, TrustTest, ::testing::ValuesIn(kTrustRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The genTime `seconds` from now, as UTC digits.
std::string GenTimeFromNow(std::int64_t seconds) { return UtcDigits(std::time(nullptr) + seconds); }

// Over plain HTTP with the issuing CA configured, only a time-stamping certificate of that CA
// that is valid at the token's time speaks for the time.
TEST_F(TimeEnvelopeTest, OnlyAValidTimeStampingCertificateOfTheCaReleases) {
  tsa.Issue("mail", "extendedKeyUsage=emailProtection\nkeyUsage=critical,digitalSignature");
  tsa.Issue("server", "extendedKeyUsage=critical,serverAuth\nkeyUsage=critical,digitalSignature");
  tsa.Issue("nousage", "keyUsage=critical,digitalSignature");
  tsa.Issue("noncritical", "extendedKeyUsage=timeStamping");
  tsa.Issue("alsomail", "extendedKeyUsage=critical,timeStamping,emailProtection");
  UseTsaCertFile(tsa.Path("ca.pem"));
  const std::string envelope = Seal("K", "2000-01-01 00:00:00");
  constexpr std::int64_t kYear = 365 * 86400;
  const struct {
    const char* label;
    const char* signer;
    std::string genTime;
    bool released;
  } cases[] = {
      {"the TSA within its validity", "tsa", GenTimeFromNow(3600), true},
      {"an e-mail certificate", "mail", GenTimeFromNow(3600), false},
      {"a TLS server certificate", "server", GenTimeFromNow(3600), false},
      {"no extended key usage", "nousage", GenTimeFromNow(3600), false},
      {"time-stamping not critical", "noncritical", GenTimeFromNow(3600), false},
      {"time-stamping among other usages", "alsomail", GenTimeFromNow(3600), false},
      {"the TSA after its validity", "tsa", "20990101000000Z", false},
      {"the TSA before its validity", "tsa", GenTimeFromNow(-kYear), false},
      {"the TSA with a time that does not convert", "tsa", "99999999999999Z", false},
  };
  for (const auto& c : cases) {
    const std::string token = Base64Encode(tsa.Forge(c.genTime, c.signer));
    answer = [&](const std::string&) { return tsa::TsServiceAnswer{token, false}; };
    EXPECT_EQ(Open(envelope), c.released ? "K" : "") << c.label;
  }
  // The TSA's own certificate configured gives no more room: a time outside it still fails.
  UseTsaCertFile(tsa.Path("tsa.pem"));
  const std::string late = Base64Encode(tsa.Forge("20990101000000Z"));
  answer = [&](const std::string&) { return tsa::TsServiceAnswer{late, false}; };
  EXPECT_EQ(Open(Seal("K", "2098-01-01 00:00:00")), "");
}

}  // namespace
}  // namespace quor::test
