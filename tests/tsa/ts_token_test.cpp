// Time-stamp tokens from `openssl ts -reply` and `openssl cms -sign` through ParseTsToken and
// DecodeTSRESPInfo, and genTime texts through FormatTsTime, compared with what openssl prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/app_engine.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tsa/test_tsa.h"
#include "tsa/ts_client.h"

namespace quor::test {
namespace {

struct TimeRow {
  const char* name;
  const char* genTime;
  const char* expected;
  const char* zone = "Asia/Shanghai";  // UTC+8 now, without daylight saving
};

void PrintTo(const TimeRow& row, std::ostream* os) { *os << row.name; }

const TimeRow kTimeRows[] = {
    {"Plain", "20080101010110Z", "2008-01-01 09:01:10"},
    {"FractionIgnored", "20080101010110.25Z", "2008-01-01 09:01:10"},
    {"IntoNextYear", "20081231200000Z", "2009-01-01 04:00:00"},
    {"IntoLeapDay", "20080228200000Z", "2008-02-29 04:00:00"},
    {"PastNonLeapFebruary", "20090228200000Z", "2009-03-01 04:00:00"},
    {"LeapDay", "20080229000000Z", "2008-02-29 08:00:00"},
    {"Leap400", "20000229000000Z", "2000-02-29 08:00:00"},
    // China kept summer time in 1988: the offset of today counts, not the stamp's.
    {"OffsetOfNowNotOfThen", "19880601000000Z", "1988-06-01 08:00:00"},
    {"FirstYear", "16010101000000Z", "1601-01-01 08:00:00"},
    {"WestOfUtc", "20080101010110Z", "2007-12-31 20:01:10", "EST5"},
    // Before the first file time once the offset is added.
    {"BeforeFirstFileTime", "16010101000000Z", "16010101000000Z", "EST5"},
    {"YearBefore1601", "16001231235959Z", "16001231235959Z"},
    {"MonthZero", "20080001010110Z", "20080001010110Z"},
    {"MonthThirteen", "20081301010110Z", "20081301010110Z"},
    {"DayZero", "20080100010110Z", "20080100010110Z"},
    {"April31", "20080431010110Z", "20080431010110Z"},
    {"NoLeapDay", "20090229000000Z", "20090229000000Z"},
    {"NoLeapDayIn2100", "21000229000000Z", "21000229000000Z"},
    {"Hour24", "20080101240000Z", "20080101240000Z"},
    {"Minute60", "20080101016000Z", "20080101016000Z"},
    {"LeapSecond", "20081231235960Z", "20081231235960Z"},
    // Missing fields read as 0.
    {"DateOnly", "20080101", "2008-01-01 08:00:00"},
    {"HourOnly", "2008010101", "2008-01-01 09:00:00"},
    {"YearOnly", "2008", "2008"},
    {"Empty", "", ""},
    // A field's reading stops at its first non-digit.
    {"SecondStopsAtLetter", "2008010101011xZ", "2008-01-01 09:01:01"},
    {"SecondStartsWithLetter", "200801010101x0Z", "2008-01-01 09:01:00"},
    {"SpaceInMonth", "2008 101010110Z", "2008 101010110Z"},
    {"SignedYear", "+008010101010Z", "+008010101010Z"},
};

class FormatTsTimeTest : public ::testing::TestWithParam<TimeRow> {};

TEST_P(FormatTsTimeTest, LocalTimeTextOrTheCharacters) {
  ScopedZone zone(GetParam().zone);
  EXPECT_EQ(tsa::FormatTsTime(GetParam().genTime), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(GenTimes, FormatTsTimeTest, ::testing::ValuesIn(kTimeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// "Dec 25 02:02:27 2026 GMT" or "Dec 25 02:02:27.123 2026 GMT", as openssl prints a genTime,
// in local time at UTC+8.
std::string ShanghaiTimeOf(const std::string& printed) {
  static const std::regex form(R"(([A-Z][a-z]{2}) +(\d+) (\d\d):(\d\d):(\d\d)(\.\d+)? (\d{4}) GMT)");
  std::smatch m;
  if (!std::regex_match(printed, m, form)) return "<unexpected: " + printed + ">";
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm utc{};
  utc.tm_year = std::stoi(m[7]) - 1900;
  utc.tm_mon = static_cast<int>(months.find(m[1].str()) / 3);
  utc.tm_mday = std::stoi(m[2]);
  utc.tm_hour = std::stoi(m[3]);
  utc.tm_min = std::stoi(m[4]);
  utc.tm_sec = std::stoi(m[5]);
  std::time_t local = timegm(&utc) + 8 * 3600;
  std::tm shown{};
  gmtime_r(&local, &shown);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &shown);
  return text;
}

class TokenTest : public ::testing::Test {
 protected:
  std::string TextOf(const std::string& token) {
    WriteText(tsa.Path("given.der"), token);
    return tsa.Base64OfFile("given.der");
  }
  std::string Decode(const std::string& token, std::int16_t type) {
    return engine.DecodeTSRESPInfo(TextOf(token), type);
  }

  ScopedZone zone{"Asia/Shanghai"};
  TempHome home;
  TestTsa tsa;
  engine::CAppEngine engine;
  const std::vector<std::uint8_t> m_digest = std::vector<std::uint8_t>(20, 0x5A);
};

TEST_F(TokenTest, OpensslTokensGiveTheTsaCertificateAndTheLocalTime) {
  for (const char* section : {"seconds", "millis"}) {
    SCOPED_TRACE(section);
    const std::string token = tsa.TokenFor(m_digest, section);
    EXPECT_EQ(Decode(token, 2), tsa.CertText("tsa"));
    EXPECT_EQ(Decode(token, 1), ShanghaiTimeOf(tsa.PrintedTime(token)));

    auto fields = tsa::CTsClient::ParseTsToken({reinterpret_cast<const std::uint8_t*>(token.data()), token.size()});
    ASSERT_TRUE(fields.has_value());
    EXPECT_TRUE(std::regex_match(
        fields->timeText, std::regex(std::string(section) == "millis" ? R"(\d{14}(\.\d{1,3})?Z)" : R"(\d{14}Z)")))
        << fields->timeText;
    EXPECT_EQ(std::string(fields->signerCert.begin(), fields->signerCert.end()), ReadText(tsa.Path("tsa.der")));
  }
}

TEST_F(TokenTest, OtherTypesGiveEmptyText) {
  const std::string token = tsa.TokenFor(m_digest);
  ASSERT_NE(Decode(token, 1), "");
  for (std::int16_t type : {0, 3, -1, 100}) EXPECT_EQ(Decode(token, type), "") << type;
}

struct ForgedRow {
  const char* name;
  std::string genTime;
  const char* signer;
  const char* time;  // Type 1; null: every Type gives empty text
};

void PrintTo(const ForgedRow& row, std::ostream* os) { *os << row.name; }

// 15 characters before the fraction's digits, "Z" after them.
std::string TimeOfLength(std::size_t length) { return "20080101010110." + std::string(length - 16, '5') + "Z"; }

const ForgedRow kForgedRows[] = {
    {"Plain", "20080101010110Z", "tsa", "2008-01-01 09:01:10"},
    {"Fraction", "20080101010110.25Z", "tsa", "2008-01-01 09:01:10"},
    {"MonthThirteenKeepsItsCharacters", "20081301010110Z", "tsa", "20081301010110Z"},
    {"Hour24KeepsItsCharacters", "20080101240000Z", "tsa", "20080101240000Z"},
    {"LongestTime", TimeOfLength(127), "tsa", "2008-01-01 09:01:10"},
    {"TimeTooLong", TimeOfLength(128), "tsa", nullptr},
    // The signature proves only the key of the certificate the token carries.
    {"AnyKeyWithItsOwnCertificate", "20080101010110Z", "stranger", "2008-01-01 09:01:10"},
};

class ForgedTokenTest : public TokenTest, public ::testing::WithParamInterface<ForgedRow> {};

TEST_P(ForgedTokenTest, FieldsOfTheToken) {
  const std::string token = tsa.Forge(GetParam().genTime, GetParam().signer);
  if (!GetParam().time) {
    for (std::int16_t type : {1, 2}) EXPECT_EQ(Decode(token, type), "") << type;
    return;
  }
  EXPECT_EQ(Decode(token, 1), GetParam().time);
  EXPECT_EQ(Decode(token, 2), tsa.CertText(GetParam().signer));
}

INSTANTIATE_TEST_SUITE_P(TstInfos, ForgedTokenTest, ::testing::ValuesIn(kForgedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The byte of `token` at `at` changed.
std::string Flipped(std::string token, std::size_t at) {
  token[at] = static_cast<char>(token[at] ^ 0x01);
  return token;
}

TEST_F(TokenTest, RefusedTokensGiveEmptyTextForEveryType) {
  const std::string token = tsa.TokenFor(m_digest);
  auto fields = tsa::CTsClient::ParseTsToken({reinterpret_cast<const std::uint8_t*>(token.data()), token.size()});
  ASSERT_TRUE(fields.has_value());
  const std::size_t genTimeAt = token.find(fields->timeText);
  ASSERT_NE(genTimeAt, std::string::npos);

  // certReq false: the TSA leaves its certificate out.
  WriteText(tsa.Path("digest.bin"), "no certificate wanted");
  OpensslOutput(
      {"ts", "-query", "-data", tsa.Path("digest.bin"), "-sha1", "-no_nonce", "-out", tsa.Path("nocert.tsq")});
  const std::string withoutCert = tsa.Reply(ReadText(tsa.Path("nocert.tsq")));
  auto request = tsa::CTsClient::MakeTsRequest(m_digest);
  ASSERT_TRUE(request.has_value());

  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      // The signature is the last thing in the token: openssl adds no unsigned attributes.
      {"signature byte changed", TextOf(Flipped(token, token.size() - 8))},
      {"genTime digit changed", TextOf(Flipped(token, genTimeAt + 13))},
      {"no certificate (certReq false)", TextOf(withoutCert)},
      {"whole TimeStampResp",
       TextOf(tsa.Reply(std::string(request->begin(), request->end()), TestTsa::Answer::Response))},
      {"a byte after the token", TextOf(token + std::string(1, '\0'))},
      {"cut short", TextOf(token.substr(0, token.size() - 1))},
      {"signedData of plain data", TextOf(tsa.Forge("20080101010110Z", "tsa", "1.2.840.113549.1.7.1"))},
      {"the TSA certificate alone", tsa.Base64OfFile("tsa.der")},
      {"over 4096 bytes", Base64Encode(token + std::string(4097 - token.size(), '\0'))},
      {"far over 4096 bytes", std::string(100000, 'A')},
      {"empty", ""},
      {"spaces only", "    "},
  };
  for (const auto& c : cases)
    for (std::int16_t type : {0, 1, 2, 3})
      EXPECT_EQ(engine.DecodeTSRESPInfo(c.text, type), "") << c.label << ", Type " << type;
}

TEST_F(TokenTest, ParseRefusesBytesBeyondTheTokenBuffer) {
  const std::string token = tsa.TokenFor(m_digest);
  std::vector<std::uint8_t> bytes(token.begin(), token.end());
  ASSERT_TRUE(tsa::CTsClient::ParseTsToken(bytes).has_value());
  bytes.resize(tsa::CTsClient::kMaxTokenBytes + 1, 0);
  EXPECT_FALSE(tsa::CTsClient::ParseTsToken(bytes).has_value());
  EXPECT_FALSE(tsa::CTsClient::ParseTsToken({}).has_value());
}

}  // namespace
}  // namespace quor::test
