// Certificate fields by information type and by extension OID, and ValidateCert, checked
// against the openssl command line and against known answers.
#include "cert/cert_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/app_engine.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_certs.h"
#include "support/tools.h"

namespace quor::test {
namespace {

class CertInfoTest : public ::testing::Test {
 protected:
  // A fixed zone east of UTC, so that local dates and UTC dates differ.
  ScopedZone zone{"Asia/Shanghai"};
  TempHome home;
  engine::CAppEngine engine;
};

std::string Field(const std::string& openssl, const std::string& key) {
  std::string tag = "\n    " + key + "=";
  auto at = ("\n" + openssl).find(tag);
  if (at == std::string::npos) return {};
  at += tag.size() - 1;
  return openssl.substr(at, openssl.find('\n', at) - at);
}

// Every text field of one certificate against what openssl x509 reads from the same file.
TEST_F(CertInfoTest, FieldsAgreeWithOpensslX509) {
  CertSpec spec;
  spec.key = TestKey(1024);
  spec.issuerKey = TestKey(2048);
  spec.subject = {{"C", "CN"},          {"ST", "Beijing"}, {"L", "Haidian"},
                  {"O", "Subject Org"}, {"OU", "Dept"},    {"CN", "Subject Name"}};
  spec.issuer = {{"C", "US"},         {"ST", "CA"},      {"L", "Mountain View"},
                 {"O", "Issuer Org"}, {"OU", "CA Unit"}, {"CN", "Issuer CA"}};
  spec.serial = {0x1a, 0x2b, 0x3c, 0x4d};
  spec.digest = EVP_sha1();
  spec.notBefore = 1909080000;  // 2030-06-30 20:00:00 UTC
  spec.notAfter = 1924963200;   // 2030-12-31 16:00:00 UTC
  auto der = MakeCertDer(spec);
  std::string text = CertTextOf(der);
  auto file = home.Root() / "c.der";
  WriteText(file, std::string(der.begin(), der.end()));

  auto x509 = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"x509", "-inform", "DER", "-in", file.string(), "-noout"});
    auto r = RunOpenssl(args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << r.err;
    return r.out;
  };
  std::string subject = x509({"-subject", "-nameopt", "sep_multiline,utf8,-esc_msb,sname"});
  std::string issuer = x509({"-issuer", "-nameopt", "sep_multiline,utf8,-esc_msb,sname"});
  std::string serial = x509({"-serial"});
  for (char& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  EXPECT_NE(x509({"-text"}).find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_EQ(engine.GetUserInfo(text, 1), "2");
  EXPECT_EQ("serial=" + engine.GetUserInfo(text, 2) + "\n", serial);
  EXPECT_EQ(engine.GetUserInfo(text, 3), "RSA-SHA1");
  const struct {
    int type;
    const std::string& name;
    const char* key;
  } names[] = {{4, issuer, "C"},    {5, issuer, "O"},    {6, issuer, "OU"},   {7, issuer, "ST"},
               {8, issuer, "CN"},   {9, issuer, "L"},    {13, subject, "C"},  {14, subject, "O"},
               {15, subject, "OU"}, {16, subject, "ST"}, {17, subject, "CN"}, {18, subject, "L"}};
  for (const auto& n : names) {
    ASSERT_FALSE(Field(n.name, n.key).empty()) << n.key;
    EXPECT_EQ(engine.GetUserInfo(text, static_cast<std::int16_t>(n.type)), Field(n.name, n.key)) << n.type;
  }
  // The platform's X.500 form names the state "S" where openssl says "ST".
  std::string dn = x509({"-subject", "-nameopt", "sep_comma_plus_space,utf8,-esc_msb"}).substr(8);
  dn.replace(dn.find("ST="), 3, "S=");
  EXPECT_EQ(engine.GetUserInfo(text, 20) + "\n", dn);

  // Dates: openssl's UTC reading, turned into Shanghai time by date(1).
  auto local = [](const std::string& opensslDate) {
    auto r = RunProcess(
        {ProgramOnPath("date"), "-d", opensslDate.substr(opensslDate.find('=') + 1, 24), "+%Y-%m-%d %H:%M:%S"}, "",
        {{"TZ", "Asia/Shanghai"}});
    return r.out.substr(0, r.out.find('\n'));
  };
  EXPECT_EQ(engine.GetUserInfo(text, 11), local(x509({"-startdate"})));
  EXPECT_EQ(engine.GetUserInfo(text, 11), "2030-07-01 04:00:00");
  EXPECT_EQ(engine.GetUserInfo(text, 12), local(x509({"-enddate"})));
  EXPECT_EQ(engine.GetUserInfo(text, 12), "2031-01-01 00:00:00");
  EXPECT_EQ(engine.GetUserInfo(text, 21), "");
}

TEST_F(CertInfoTest, TypesOutsideOneToTwentyOneAndBadCertificatesGiveEmptyText) {
  CertSpec spec;
  spec.key = TestKey(1024);
  std::string text = CertTextOf(MakeCertDer(spec));
  for (int type : {0, 22, -1, 32767, -32768}) EXPECT_EQ(engine.GetUserInfo(text, static_cast<std::int16_t>(type)), "");
  for (const std::string& bad : {std::string(), std::string("not a certificate"), text.substr(0, text.size() / 2)})
    for (int type = 1; type <= 21; ++type) EXPECT_EQ(engine.GetUserInfo(bad, static_cast<std::int16_t>(type)), "");
  // Over 6000 characters is refused even when the certificate inside parses.
  std::string longText = text + std::string(6001 - text.size(), '=');
  ASSERT_EQ(cert::CertInfoByType(longText, 17), "Test");
  EXPECT_EQ(engine.GetUserInfo(longText, 17), "");
}

TEST_F(CertInfoTest, VersionSerialAndSignatureAlgorithm) {
  const struct {
    const EVP_MD* digest;
    long version;
    std::vector<std::uint8_t> serial;
    const char* versionText;
    const char* serialText;
    const char* algorithm;
  } cases[] = {
      {EVP_sha1(), 2, {0x01}, "2", "01", "RSA-SHA1"},
      {EVP_md5(), 0, {0x7f, 0x00, 0x10}, "0", "7f0010", "RSA-MD5"},
      // A serial with its top bit set keeps the encoding's leading zero byte.
      {EVP_sha256(), 2, {0x80, 0x01}, "2", "008001", ""},
      {EVP_sha512(), 1, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11}, "1", "123456789abcdef011", ""},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = TestKey(1024);
    spec.digest = c.digest;
    spec.version = c.version;
    spec.serial = c.serial;
    std::string text = CertTextOf(MakeCertDer(spec));
    EXPECT_EQ(engine.GetUserInfo(text, 1), c.versionText);
    EXPECT_EQ(engine.GetUserInfo(text, 2), c.serialText);
    EXPECT_EQ(engine.GetUserInfo(text, 3), c.algorithm) << EVP_MD_get0_name(c.digest);
  }
}

TEST_F(CertInfoTest, KeyUsageIsFirstByteplusOneHundredTwentyEightTimesSecond) {
  const struct {
    const char* usage;
    const char* expected;
  } cases[] = {
      {"digitalSignature, nonRepudiation", "192"},
      {"digitalSignature, keyEncipherment", "160"},
      {"keyCertSign, cRLSign", "6"},
      {"digitalSignature, decipherOnly", "16512"},
      {"keyAgreement, decipherOnly", "16392"},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = TestKey(1024);
    spec.extensions = {{"keyUsage", c.usage}};
    EXPECT_EQ(engine.GetUserInfo(CertTextOf(MakeCertDer(spec)), 21), c.expected) << c.usage;
  }
}

// Name values of every string type come out as narrow text in the code page (GBK).
TEST_F(CertInfoTest, NameAttributesOfAnyStringTypeAreNarrowText) {
  const std::string zhangSanGbk = "\xd5\xc5\xc8\xfd";
  const struct {
    NameEntry entry;
    std::string expected;
  } cases[] = {
      {{"CN", "\xe5\xbc\xa0\xe4\xb8\x89", V_ASN1_UTF8STRING}, zhangSanGbk},
      {{"CN", std::string("\x5f\x20\x4e\x09", 4), V_ASN1_BMPSTRING}, zhangSanGbk},
      {{"CN", "Plain Name", V_ASN1_PRINTABLESTRING}, "Plain Name"},
      {{"CN", "ia5@name", V_ASN1_IA5STRING}, "ia5@name"},
      {{"CN", "Teletex", V_ASN1_T61STRING}, "Teletex"},
      {{"CN", std::string("\0\0\x5f\x20\0\0\x4e\x09", 8), V_ASN1_UNIVERSALSTRING}, zhangSanGbk},
      // A character GBK lacks becomes "?".
      {{"CN", "\xf0\x9f\x98\x80x", V_ASN1_UTF8STRING}, "?x"},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.key = TestKey(1024);
    spec.subject = {c.entry};
    spec.issuer = {c.entry};
    std::string text = CertTextOf(MakeCertDer(spec));
    EXPECT_EQ(engine.GetUserInfo(text, 17), c.expected) << c.entry.value;
    EXPECT_EQ(engine.GetUserInfo(text, 8), c.expected);
    EXPECT_EQ(engine.GetUserInfo(text, 14), "");
    EXPECT_EQ(engine.GetUserInfo(text, 15), "");
  }
}

TEST_F(CertInfoTest, FirstOfRepeatedAttributesAndLongNamesCutAtCharacterBoundary) {
  CertSpec spec;
  spec.key = TestKey(1024);
  // 600 two-byte characters: 1200 GBK bytes, cut to 511 whole characters.
  std::string longCn;
  for (int i = 0; i < 600; ++i) longCn += "\xe5\xbc\xa0";
  spec.subject = {{"OU", "first"}, {"OU", "second"}, {"CN", longCn, V_ASN1_UTF8STRING}};
  std::string text = CertTextOf(MakeCertDer(spec));
  EXPECT_EQ(engine.GetUserInfo(text, 15), "first");
  std::string cn = engine.GetUserInfo(text, 17);
  EXPECT_EQ(cn.size(), 1022u);
  EXPECT_EQ(cn.substr(0, 4), "\xd5\xc5\xd5\xc5");
  // "OU=first, OU=second, CN=" (24 bytes) and 499 whole characters.
  EXPECT_EQ(engine.GetUserInfo(text, 20).size(), 1022u);
}

TEST_F(CertInfoTest, DistinguishedNameInEncodedOrderWithQuotingAndMultiValuedNames) {
  CertSpec spec;
  spec.key = TestKey(1024);
  spec.subject = {{"C", "CN"}, {"O", "A, B"}, {"CN", "say \"hi\""}, {"emailAddress", "a@b.cn"}, {"2.5.4.97", "X"}};
  EXPECT_EQ(engine.GetUserInfo(CertTextOf(MakeCertDer(spec)), 20),
            "C=CN, O=\"A, B\", CN=\"say \"\"hi\"\"\", E=a@b.cn, OID.2.5.4.97=X");

  // Two attributes in one RDN: made with openssl req's "+" syntax.
  auto dir = home.Root();
  auto r = RunOpenssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", (dir / "k.pem").string(), "-subj",
                       "/O=Org/CN=Name+OU=Unit", "-multivalue-rdn", "-days", "1", "-outform", "DER"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(engine.GetUserInfo(Base64Encode(r.out), 20), "O=Org, CN=Name + OU=Unit");
}

TEST_F(CertInfoTest, EmailPrefersAlternativeNameOverNameAttribute) {
  CertSpec spec;
  spec.key = TestKey(1024);
  spec.subject = {{"CN", "S"}, {"emailAddress", "attr@subject.cn"}};
  spec.issuer = {{"CN", "I"}, {"emailAddress", "attr@issuer.cn"}};
  std::string plain = CertTextOf(MakeCertDer(spec));
  EXPECT_EQ(engine.GetUserInfo(plain, 19), "attr@subject.cn");
  EXPECT_EQ(engine.GetUserInfo(plain, 10), "attr@issuer.cn");

  spec.extensions = {{"subjectAltName", "DNS:host.cn, email:alt@subject.cn, email:second@subject.cn"},
                     {"issuerAltName", "email:alt@issuer.cn"}};
  std::string withAlt = CertTextOf(MakeCertDer(spec));
  EXPECT_EQ(engine.GetUserInfo(withAlt, 19), "alt@subject.cn");
  EXPECT_EQ(engine.GetUserInfo(withAlt, 10), "alt@issuer.cn");

  spec.subject = {{"CN", "S"}};
  spec.extensions = {};
  EXPECT_EQ(engine.GetUserInfo(CertTextOf(MakeCertDer(spec)), 19), "");
}

TEST_F(CertInfoTest, ExtensionValueByOid) {
  CertSpec spec;
  spec.key = TestKey(1024);
  spec.extensions = {{"keyUsage", "digitalSignature, keyEncipherment"},
                     {"1.2.3.4.5",
                      std::string("\x0c\x03"
                                  "abc",
                                  5),
                      true},
                     {"1.2.3.4.6",
                      std::string("\x04\x03"
                                  "a\0b",
                                  5),
                      true},
                     {"1.2.3.4.5", std::string("\x0c\x01z", 3), true}};
  std::string text = CertTextOf(MakeCertDer(spec));
  const struct {
    const char* oid;
    std::string expected;
  } cases[] = {
      {"2.5.29.15", "\x03\x02\x05\xa0"},
      {"1.2.3.4.5",
       "\x0c\x03"
       "abc"},  // the first of two with that OID
      {"1.2.3.4.6", std::string("\x04\x03"
                                "a",
                                3)},  // up to the first zero byte
      {"1.2.3.4", ""},
      {"1.2.3.4.5 ", ""},
      {"keyUsage", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.GetUserInfoByOid(text, c.oid), c.expected) << c.oid;
  EXPECT_EQ(engine.GetUserInfoByOid("garbage", "2.5.29.15"), "");
}

TEST_F(CertInfoTest, ValidateCertWantsAParsableCertificateValidNow) {
  std::time_t now = std::time(nullptr);
  auto make = [&](std::time_t from, std::time_t to) {
    CertSpec spec;
    spec.key = TestKey(1024);
    spec.notBefore = from;
    spec.notAfter = to;
    return CertTextOf(MakeCertDer(spec));
  };
  std::string valid = make(now - 3600, now + 3600);
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {valid, true},
      {make(now - 7200, now - 3600), false},
      {make(now + 3600, now + 7200), false},
      {"", false},
      {"bm90IGEgY2VydGlmaWNhdGU=", false},
      {valid + std::string(6000 - valid.size(), '='), true},
      {valid + std::string(6001 - valid.size(), '='), false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.ValidateCert(c.text), c.expected) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace quor::test
