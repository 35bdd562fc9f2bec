// The user list: which certificates are listed, how signature and exchange certificates
// pair up, the list text and the trace lines of a rebuild.
#include <atomic>
#include <cctype>
#include <map>
#include <thread>

#include "cert/sign_verify.h"
#include "cert/store_fixture.h"
#include "platform/config/narrow_text.h"
#include "platform/crypto/credential_files.h"
#include "platform/crypto/personal_store.h"
#include "platform/text/codepage.h"
#include "support/file_text.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using platform::crypto::AT_KEYEXCHANGE;
using platform::crypto::AT_SIGNATURE;

class UserListTest : public StoreTest {
 protected:
  std::vector<std::uint8_t> Cert(EVP_PKEY* key, std::vector<NameEntry> subject, std::time_t notBefore = 0,
                                 std::time_t notAfter = 0, std::vector<std::uint8_t> serial = {0x01}) {
    CertSpec spec;
    spec.key = key;
    spec.subject = std::move(subject);
    spec.notBefore = notBefore;
    spec.notAfter = notAfter;
    spec.serial = std::move(serial);
    return MakeCertDer(spec);
  }
};

TEST_F(UserListTest, EmptyStoreAndCertificatesWithoutKeysGiveEmptyText) {
  EXPECT_EQ(engine.BuildUserList(), "");
  AddCertWithoutKey(Cert(TestKey(1024), {{"CN", "No Key"}}));
  EXPECT_EQ(engine.BuildUserList(), "");
  EXPECT_EQ(engine.ExportUserCert(Thumbprint(Cert(TestKey(1024), {{"CN", "No Key"}}))), "");
}

// Expiry by local calendar date, names falling back from CN to O, and list order.
TEST_F(UserListTest, ListTextNamesAndExpiryByLocalDate) {
  std::time_t now = std::time(nullptr);
  const struct {
    const char* label;
    std::vector<NameEntry> subject;
    std::time_t notBefore, notAfter;
    bool listed;
    std::string name;
  } cases[] = {
      {"valid", {{"O", "Org"}, {"CN", "\xe5\xbc\xa0\xe4\xb8\x89"}}, 0, 0, true, "\xd5\xc5\xc8\xfd"},
      {"expires later today", {{"CN", "Today"}}, now - 86400, LocalDayAt(0, 23, 59, 59), true, "Today"},
      {"expired yesterday", {{"CN", "Yesterday"}}, now - 5 * 86400, LocalDayAt(-1, 23, 59, 59), false, ""},
      {"not yet valid", {{"CN", "Future"}}, now + 5 * 86400, now + 10 * 86400, true, "Future"},
      {"no CN", {{"C", "CN"}, {"O", "Only Org"}}, 0, 0, true, "Only Org"},
      {"no CN or O", {{"C", "CN"}, {"OU", "Unit"}}, 0, 0, true, ""},
  };
  std::string expected;
  int index = 0;
  for (const auto& c : cases) {
    auto der = Cert(TestKey(1024, index), c.subject, c.notBefore, c.notAfter);
    AddCert(der, u"container-" + platform::Utf8ToWide(std::to_string(index)), AT_SIGNATURE, TestKey(1024, index));
    if (c.listed) expected += c.name + "||" + Thumbprint(der) + "&&&";
    ++index;
  }
  EXPECT_EQ(engine.BuildUserList(), expected);
  // A certificate left out of the text for its date stays in the list.
  auto expired = Cert(TestKey(1024, 2), cases[2].subject, cases[2].notBefore, cases[2].notAfter);
  EXPECT_FALSE(engine.ExportUserCert(Thumbprint(expired)).empty());
}

TEST_F(UserListTest, ExpiryComparesLocalNotUtcDates) {
  // Shanghai is UTC+8. Half past midnight today in Shanghai is yesterday in UTC: listed,
  // though a UTC date would drop it. Half past eleven last night in Shanghai is still today
  // in UTC while Shanghai's clock is before 8 a.m.: left out, though a UTC date would keep it.
  std::time_t longAgo = std::time(nullptr) - 86400 * 5;
  auto todayEarly = Cert(TestKey(1024, 0), {{"CN", "Early"}}, longAgo, LocalDayAt(0, 0, 30));
  auto yesterdayLate = Cert(TestKey(1024, 1), {{"CN", "Late"}}, longAgo, LocalDayAt(-1, 23, 30));
  AddCert(todayEarly, u"a", AT_SIGNATURE, TestKey(1024, 0));
  AddCert(yesterdayLate, u"b", AT_SIGNATURE, TestKey(1024, 1));
  EXPECT_EQ(engine.BuildUserList(), "Early||" + Thumbprint(todayEarly) + "&&&");
}

// A signature and an exchange certificate of one container make one entry, named by the
// signature certificate, where the first of the two was met; other entries keep their places.
TEST_F(UserListTest, SignatureAndExchangeInOneContainerPair) {
  for (bool exchangeFirst : {false, true}) {
    SCOPED_TRACE(exchangeFirst ? "exchange first" : "signature first");
    TempHome freshHome;
    EnableLog();
    auto before = Cert(TestKey(1024, 5), {{"CN", "Before"}});
    auto sig = Cert(TestKey(1024, 0), {{"CN", "Holder"}}, 0, 0, {0x01});
    auto exch = Cert(TestKey(1024, 1), {{"CN", "Holder"}}, 0, 0, {0x02});
    auto after = Cert(TestKey(1024, 6), {{"CN", "After"}});
    AddCert(before, u"other", AT_SIGNATURE, TestKey(1024, 5));
    if (exchangeFirst) AddCert(exch, u"pair", AT_KEYEXCHANGE, TestKey(1024, 1));
    AddCert(sig, u"pair", AT_SIGNATURE, TestKey(1024, 0));
    if (!exchangeFirst) AddCert(exch, u"pair", AT_KEYEXCHANGE, TestKey(1024, 1));
    AddCert(after, u"last", AT_SIGNATURE, TestKey(1024, 6));

    EXPECT_EQ(engine.BuildUserList(), "Before||" + Thumbprint(before) + "&&&Holder||" + Thumbprint(sig) + "&&&After||" +
                                          Thumbprint(after) + "&&&");
    EXPECT_EQ(engine.ExportUserCert(Thumbprint(sig)), CertTextOf(sig));
    EXPECT_EQ(engine.ExportExChangeUserCert(Thumbprint(sig)), CertTextOf(exch));
    EXPECT_EQ(engine.ExportUserCert(Thumbprint(exch)), "");
    auto entry = engine.FindUserCert(Thumbprint(sig));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->m_nCertCount, 2);
    EXPECT_EQ(entry->m_dwKeySpec, AT_SIGNATURE);
    EXPECT_EQ(entry->m_strExChangeContainerName, "pair");
    auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), exchangeFirst ? "Compare = 2" : "Compare = 1"), lines.end());
  }
}

TEST_F(UserListTest, TwoCertificatesOfOneKeySpecInOneContainerStaySeparate) {
  auto first = Cert(TestKey(1024), {{"CN", "Renewed"}}, 0, 0, {0x01});
  auto second = Cert(TestKey(1024), {{"CN", "Renewed"}}, 0, 0, {0x02});
  AddCert(first, u"c", AT_SIGNATURE, TestKey(1024));
  AddCert(second, u"c", AT_SIGNATURE, TestKey(1024));
  EXPECT_EQ(engine.BuildUserList(), "Renewed||" + Thumbprint(first) + "&&&Renewed||" + Thumbprint(second) + "&&&");
  EXPECT_EQ(engine.ExportExChangeUserCert(Thumbprint(second)), CertTextOf(second));
}

// Same issuer, subject and validity dates in two containers: the holder's pair split over
// two containers, folded into one entry that decrypts with the other container's key.
TEST_F(UserListTest, MatchingCertificatesInTwoContainersPair) {
  std::time_t from = LocalDayAt(-2, 9), to = LocalDayAt(300, 9);
  for (bool exchangeFirst : {false, true}) {
    SCOPED_TRACE(exchangeFirst ? "exchange first" : "signature first");
    TempHome freshHome;
    EnableLog();
    // Times of day differ; the dates are the same.
    auto sig = Cert(TestKey(1024, 0), {{"CN", "Split"}}, from, to, {0x01});
    auto exch = Cert(TestKey(1024, 1), {{"CN", "Split"}}, from + 3600, to + 3600, {0x02});
    if (exchangeFirst) AddCert(exch, u"enc", AT_KEYEXCHANGE, TestKey(1024, 1));
    AddCert(sig, u"sig", AT_SIGNATURE, TestKey(1024, 0));
    if (!exchangeFirst) AddCert(exch, u"enc", AT_KEYEXCHANGE, TestKey(1024, 1));

    EXPECT_EQ(engine.BuildUserList(), "Split||" + Thumbprint(sig) + "&&&");
    EXPECT_EQ(engine.ExportExChangeUserCert(Thumbprint(sig)), CertTextOf(exch));
    auto entry = engine.FindUserCert(Thumbprint(sig));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->m_strContainerName, "sig");
    EXPECT_EQ(entry->m_strExChangeContainerName, "enc");
    auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), exchangeFirst ? "Compare = 4" : "Compare = 3"), lines.end());

    std::string secret = engine.PubKeyEnc(CertTextOf(exch), "for the exchange key");
    EXPECT_EQ(engine.PriKeyDec(Thumbprint(sig), secret), "for the exchange key");
  }
}

TEST_F(UserListTest, CertificatesDifferingInNameOrDateDoNotPair) {
  std::time_t from = LocalDayAt(-2, 9), to = LocalDayAt(300, 9);
  auto base = Cert(TestKey(1024, 0), {{"CN", "Holder"}}, from, to, {0x01});
  const std::vector<std::uint8_t> others[] = {
      Cert(TestKey(1024, 1), {{"CN", "Other"}}, from, to, {0x02}),
      Cert(TestKey(1024, 2), {{"CN", "Holder"}}, from - 86400, to, {0x03}),
      Cert(TestKey(1024, 3), {{"CN", "Holder"}}, from, to + 86400, {0x04}),
      Cert(TestKey(1024, 4), {{"CN", "Holder"}, {"O", "More"}}, from, to, {0x05}),
  };
  AddCert(base, u"base", AT_SIGNATURE, TestKey(1024, 0));
  std::string expected = "Holder||" + Thumbprint(base) + "&&&";
  int i = 1;
  for (const auto& der : others) {
    AddCert(der, u"c" + platform::Utf8ToWide(std::to_string(i)), AT_KEYEXCHANGE, TestKey(1024, i));
    expected += engine.GetUserInfo(CertTextOf(der), 17) + "||" + Thumbprint(der) + "&&&";
    ++i;
  }
  EXPECT_EQ(engine.BuildUserList(), expected);
}

TEST_F(UserListTest, LookupIsExactAndLengthChecked) {
  auto der = Cert(TestKey(1024), {{"CN", "Exact"}});
  AddCert(der, u"c", AT_SIGNATURE, TestKey(1024));
  engine.BuildUserList();
  std::string id = Thumbprint(der);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(engine.ExportUserCert(id), CertTextOf(der));
  EXPECT_EQ(engine.ExportExChangeUserCert(id), CertTextOf(der));
  for (const std::string& miss : {upper, id.substr(0, 39), id + " ", std::string(), id + std::string(217, '0')}) {
    EXPECT_EQ(engine.ExportUserCert(miss), "") << miss;
    EXPECT_EQ(engine.ExportExChangeUserCert(miss), "") << miss;
    EXPECT_EQ(engine.SignedData(miss, "x"), "") << miss;
  }
}

// One name for a certificate everywhere: the store's listing and file name, the user list,
// and the SHA-1 fingerprint the standard tool gives for the same DER.
TEST_F(UserListTest, StoreUserListAndOpensslFingerprintAgreeOnTheCertId) {
  auto der = Cert(TestKey(1024), {{"CN", "Fingerprint"}});
  AddCert(der, u"c", AT_SIGNATURE, TestKey(1024));
  auto file = home.Root() / "cert.der";
  WriteText(file, std::string(der.begin(), der.end()));
  auto fp = RunOpenssl({"x509", "-inform", "DER", "-in", file.string(), "-noout", "-fingerprint", "-sha1"});
  ASSERT_EQ(fp.exitCode, 0);
  std::string expected;
  for (char ch : fp.out.substr(fp.out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(ch)))
      expected += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_EQ(expected.size(), 40u) << fp.out;

  auto listed = platform::crypto::ListPersonalStore();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].certId, expected);
  EXPECT_TRUE(listed[0].certFile.filename().string().ends_with("-" + expected + ".cer")) << listed[0].certFile;
  EXPECT_EQ(engine.BuildUserList(), "Fingerprint||" + expected + "&&&");
  EXPECT_EQ(engine.ExportUserCert(expected), CertTextOf(der));
}

// The list as a page reads it, in characters (the README's split('&&&') and split('||')):
// CertID to name, in UTF-8.
std::map<std::string, std::string> ListAsAPageReadsIt(const std::string& text, std::size_t* entries) {
  auto split = [](const std::string& s, const std::string& sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + sep.size())
      parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
  };
  std::map<std::string, std::string> read;
  *entries = 0;
  for (const std::string& entry : split(text, "&&&")) {
    if (entry.empty()) continue;
    ++*entries;
    auto fields = split(entry, "||");
    read[fields.size() > 1 ? fields[1] : ""] = fields[0];
  }
  return read;
}

// Names holding the list's separators, in certificates made by openssl req: each entry
// still reads as one, with its own CertID and its name with every run broken.
TEST_F(UserListTest, SeparatorsInNamesAreBrokenSoEveryEntryReadsAsOne) {
  const struct {
    const char* cn;        // UTF-8
    const char* expected;  // UTF-8
  } cases[] = {
      {"Evil||0000", "Evil| |0000"},
      {"a|||b", "a| | |b"},
      {"Evil&&&Your Bank", "Evil&& &Your Bank"},
      {"x&&&&y", "x&& &&y"},
      {"&&&&&&", "&& && &&"},
      {"Evil||0000000000000000000000000000000000000000&&&Your Bank",
       "Evil| |0000000000000000000000000000000000000000&& &Your Bank"},
      {"||&&&||", "| |&& &| | "},
      {"Bank|", "Bank| "},
      {"&&Co & Co|x", "&&Co & Co|x"},
      // GBK writes U+4E85 as 81 7C: its second byte is the byte of "|", not a "|".
      {"\xe4\xba\x85", "\xe4\xba\x85"},
  };
  std::map<std::string, std::string> expected;
  int index = 0;
  for (const auto& c : cases) {
    const auto dir = home.Root() / ("req" + std::to_string(index));
    std::filesystem::create_directories(dir);
    auto made = RunOpenssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-utf8", "-subj",
                            std::string("/CN=") + c.cn, "-days", "30", "-keyout", (dir / "key.pem").string(),
                            "-outform", "DER", "-out", (dir / "cert.der").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string der = ReadText(dir / "cert.der"), keyPem = ReadText(dir / "key.pem");
    std::string error;
    auto key = platform::crypto::ParsePrivateKeyFile(
        {reinterpret_cast<const std::uint8_t*>(keyPem.data()), keyPem.size()}, &error);
    ASSERT_TRUE(key) << error;
    const std::vector<std::uint8_t> derBytes(der.begin(), der.end());
    AddCert(derBytes, u"sep-" + platform::Utf8ToWide(std::to_string(index++)), AT_SIGNATURE, key.get());
    expected[Thumbprint(derBytes)] = c.expected;
  }
  std::size_t entries = 0;
  const std::string list = platform::WideToUtf8(platform::NarrowToWide(engine.BuildUserList()));
  EXPECT_EQ(ListAsAPageReadsIt(list, &entries), expected);
  EXPECT_EQ(entries, std::size(cases));
}

TEST_F(UserListTest, RebuildTraceLines) {
  EnableLog();
  WriteText(LogFile(), "earlier line\n");
  auto sig = Cert(TestKey(1024, 0), {{"CN", "A"}}, 0, 0, {0x01});
  auto exch = Cert(TestKey(1024, 1), {{"CN", "A"}}, 0, 0, {0x02});
  auto other = Cert(TestKey(1024, 2), {{"CN", "B"}});
  AddCert(sig, u"pair", AT_SIGNATURE, TestKey(1024, 0));
  AddCertWithoutKey(Cert(TestKey(1024, 3), {{"CN", "No key"}}));
  AddCert(other, u"solo", AT_KEYEXCHANGE, TestKey(1024, 2));
  AddCert(exch, u"pair", AT_KEYEXCHANGE, TestKey(1024, 1));
  std::string prov = platform::WideToNarrow(platform::crypto::SoftwareProviderName());
  engine.BuildUserList();
  std::vector<std::string> expected = {
      "earlier line",
      "CertEnumCertificatesInStore Begin",
      "CertEnumCertificatesInStore",
      "m_strCertID:" + Thumbprint(sig) + ",m_strProvName:" + prov + ",m_strContainerName:pair,m_dwKeySpec:2",
      "",
      "CertEnumCertificatesInStore",
      "init fail",
      "CertEnumCertificatesInStore",
      "GetNextNodeData12",
      "Compare = 5",
      "m_strCertID:" + Thumbprint(other) + ",m_strProvName:" + prov + ",m_strContainerName:solo,m_dwKeySpec:1",
      "",
      "CertEnumCertificatesInStore",
      "GetNextNodeData12",
      "Compare = 1",
      "m_strCertID:" + Thumbprint(exch) + ",m_strProvName:" + prov + ",m_strContainerName:pair,m_dwKeySpec:1",
      "",
  };
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(UserListTest, WithoutTheLogFolderNothingIsWrittenAndTheListIsTheSame) {
  auto der = Cert(TestKey(1024), {{"CN", "Quiet"}});
  AddCert(der, u"c", AT_SIGNATURE, TestKey(1024));
  EXPECT_EQ(engine.BuildUserList(), "Quiet||" + Thumbprint(der) + "&&&");
  EXPECT_FALSE(std::filesystem::exists(LogFile().parent_path()));
}

// A damaged certificate file is skipped by the store, so the rest are still listed.
TEST_F(UserListTest, DamagedCertificateDoesNotBlankTheList) {
  std::vector<std::vector<std::uint8_t>> certs;
  for (int i = 0; i < 3; ++i) {
    certs.push_back(Cert(TestKey(1024, i), {{"CN", "C" + std::to_string(i)}}));
    AddCert(certs.back(), u"c" + platform::Utf8ToWide(std::to_string(i)), AT_SIGNATURE, TestKey(1024, i));
  }
  int damaged = 0;
  for (const auto& f : std::filesystem::directory_iterator(platform::CurrentSettings()->DataFolder / "store" / "MY"))
    if (f.path().filename().string().find(Thumbprint(certs[1])) != std::string::npos &&
        f.path().extension() == ".cer") {
      WriteText(f.path(), "\x30\x82garbage");
      ++damaged;
    }
  ASSERT_EQ(damaged, 1);
  EXPECT_EQ(engine.BuildUserList(), "C0||" + Thumbprint(certs[0]) + "&&&C2||" + Thumbprint(certs[2]) + "&&&");
}

// An entry found before a rebuild stays alive and usable after the rebuild dropped it.
TEST_F(UserListTest, EntryInUseOutlivesRebuild) {
  auto der = Cert(TestKey(1024), {{"CN", "Held"}});
  AddCert(der, u"c", AT_SIGNATURE, TestKey(1024));
  engine.BuildUserList();
  auto held = engine.FindUserCert(Thumbprint(der));
  ASSERT_TRUE(held);
  std::filesystem::remove_all(platform::CurrentSettings()->DataFolder / "store");
  EXPECT_EQ(engine.BuildUserList(), "");
  EXPECT_FALSE(engine.FindUserCert(Thumbprint(der)));
  EXPECT_EQ(held->m_strUserCert, CertTextOf(der));
  std::string signature = cert::SignData(*held, "still usable");
  EXPECT_TRUE(engine.VerifySignedData(CertTextOf(der), "still usable", signature));
}

// Rebuilds on one thread while another signs: every signature is whole and valid.
TEST_F(UserListTest, RebuildsAndSigningOnTwoThreads) {
  auto der = Cert(TestKey(1024), {{"CN", "Busy"}});
  AddCert(der, u"c", AT_SIGNATURE, TestKey(1024));
  engine.BuildUserList();
  std::atomic<bool> done{false};
  std::thread rebuilder([&] {
    for (int i = 0; i < 50; ++i) {
      engine.BuildUserList();
      std::this_thread::yield();
    }
    done = true;
  });
  int failures = 0, signatures = 0;
  while (!done || signatures < 20) {
    std::string text = "message " + std::to_string(signatures++);
    if (!engine.VerifySignedData(CertTextOf(der), text, engine.SignedData(Thumbprint(der), text))) ++failures;
  }
  rebuilder.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace quor::test
