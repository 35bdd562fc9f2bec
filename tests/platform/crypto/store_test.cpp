// The software provider's files: the personal store's order and contents, key container
// slots, and that everything is created owner-only inside the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "openssl_tool.h"
#include "platform/crypto/cert_id.h"
#include "platform/crypto/cert_store.h"
#include "platform/crypto/key_container.h"
#include "platform/crypto/personal_store.h"
#include "platform/crypto/software_provider.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace quor::platform::crypto {
namespace {

std::vector<StoredCertificate> Enumerate() {
  std::vector<StoredCertificate> all;
  auto store = CertOpenStore(u"MY");
  if (!store) return all;
  while (auto c = store->EnumNext()) all.push_back(std::move(*c));
  return all;
}

class StoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_material = std::make_unique<test::TempHome>("", test::TempHome::Registration::None);
    for (const char* name : {"a", "b", "c"})
      ASSERT_TRUE(test::MakeIdentity(s_material->Root() / name, std::string("/CN=") + name, 1024));
  }
  static void TearDownTestSuite() { s_material.reset(); }
  static std::vector<std::uint8_t> Der(const char* name) {
    return test::ReadBytes(s_material->Root() / name / "cert.der");
  }
  static EvpPkeyPtr Key(const char* name) { return test::LoadPrivateKey(s_material->Root() / name / "key.pem"); }
  static KeyProvInfo Info(std::u16string container, std::uint32_t spec) {
    return {std::move(container), SoftwareProviderName(), PROV_RSA_FULL, spec};
  }
  std::filesystem::path StoreFolder() const { return m_home.Home() / "store" / "MY"; }

  // What the openssl command made for the whole suite, in a folder of its own.
  static inline std::unique_ptr<test::TempHome> s_material;
  test::TempHome m_home;
};

bool SameInfo(const std::optional<KeyProvInfo>& a, const std::optional<KeyProvInfo>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->containerName == b->containerName && a->providerName == b->providerName &&
         a->providerType == b->providerType && a->keySpec == b->keySpec;
}

TEST_F(StoreTest, EmptyStoreOpensAndEnumeratesNothing) {
  EXPECT_TRUE(CertOpenStore(u"MY"));
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_TRUE(CertOpenStore(u"my"));
  EXPECT_EQ(CertOpenStore(u"CA"), nullptr);
  EXPECT_EQ(LastCryptError(), CRYPT_E_NOT_FOUND);
}

TEST_F(StoreTest, EnumeratesInOrderOfAdditionWithKeyInformation) {
  // Added in the order c, a, b: not alphabetical and not by CertID.
  const std::vector<std::pair<const char*, std::optional<KeyProvInfo>>> added = {
      {"c", Info(u"\u5f20\u4e09\u7684\u5bb9\u5668 \"quoted\"\nline", AT_SIGNATURE)},
      {"a", std::nullopt},
      {"b", KeyProvInfo{u"{0A1B}", u"Other Provider", 24, AT_KEYEXCHANGE}},
  };
  for (const auto& [name, info] : added) {
    std::string error;
    ASSERT_TRUE(AddCertificate(Der(name), info, &error)) << error;
  }
  auto all = Enumerate();
  ASSERT_EQ(all.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(all[i].der, Der(added[i].first)) << i;
    EXPECT_TRUE(SameInfo(all[i].keyProvInfo, added[i].second)) << i;
  }
  auto listed = ListPersonalStore();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].certId, CertIdOf(Der("c")));
}

TEST_F(StoreTest, CertIdIsTheLowercaseSha1OfTheDer) {
  auto fp = test::RunOpenssl(
      {"x509", "-in", (s_material->Root() / "a" / "cert.pem").string(), "-noout", "-fingerprint", "-sha1"});
  ASSERT_EQ(fp.exitCode, 0);
  std::string expected;
  for (char ch : fp.out.substr(fp.out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(ch))) expected += static_cast<char>(std::tolower(ch));
  EXPECT_EQ(CertIdOf(Der("a")), expected);
}

TEST_F(StoreTest, DamagedFilesAreSkippedAndTheRestEnumerated) {
  ASSERT_TRUE(AddCertificate(Der("a"), Info(u"ka", AT_SIGNATURE), nullptr));
  auto truncated = Der("b");
  truncated.resize(truncated.size() / 2);
  test::WriteBytes(StoreFolder() / "2-truncated.cer", truncated);
  test::WriteText(StoreFolder() / "3-garbage.cer", "not a certificate");
  ASSERT_EQ(mkfifo((StoreFolder() / "4-fifo.cer").c_str(), 0600), 0);
  ASSERT_TRUE(AddCertificate(Der("c"), Info(u"kc", AT_SIGNATURE), nullptr));
  // Damaged key information: the certificate stays, without a key.
  auto listed = ListPersonalStore();
  ASSERT_EQ(listed.size(), 2u);
  std::filesystem::path info = listed[1].certFile;
  test::WriteText(info.replace_extension(".kpi"), "KeySpec = [");

  auto all = Enumerate();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].der, Der("a"));
  EXPECT_TRUE(all[0].keyProvInfo);
  EXPECT_EQ(all[1].der, Der("c"));
  EXPECT_FALSE(all[1].keyProvInfo);
}

TEST_F(StoreTest, AddingACertificateAgainKeepsItsPlaceAndTakesTheNewInformation) {
  ASSERT_TRUE(AddCertificate(Der("a"), std::nullopt, nullptr));
  ASSERT_TRUE(AddCertificate(Der("b"), std::nullopt, nullptr));
  ASSERT_TRUE(AddCertificate(Der("a"), Info(u"ka", AT_KEYEXCHANGE), nullptr));
  auto all = Enumerate();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].der, Der("a"));
  EXPECT_TRUE(SameInfo(all[0].keyProvInfo, Info(u"ka", AT_KEYEXCHANGE)));
  ASSERT_TRUE(AddCertificate(Der("a"), std::nullopt, nullptr));
  EXPECT_FALSE(Enumerate()[0].keyProvInfo);
}

TEST_F(StoreTest, RefusesWhatIsNotOneCertificate) {
  auto trailing = Der("a");
  trailing.push_back(0);
  const std::vector<std::vector<std::uint8_t>> bad = {{}, {0x30, 0x00}, trailing, {'M', 'I', 'I'}};
  for (const auto& der : bad) {
    std::string error;
    EXPECT_FALSE(AddCertificate(der, std::nullopt, &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(Enumerate().empty());
}

TEST_F(StoreTest, RemoveTakesOutOneCertificate) {
  ASSERT_TRUE(AddCertificate(Der("a"), Info(u"ka", AT_SIGNATURE), nullptr));
  ASSERT_TRUE(AddCertificate(Der("b"), Info(u"kb", AT_SIGNATURE), nullptr));
  std::string error;
  EXPECT_FALSE(RemoveCertificate(CertIdOf(Der("c")).value(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(RemoveCertificate(CertIdOf(Der("a")).value(), &error)) << error;
  auto all = Enumerate();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].der, Der("b"));
  EXPECT_FALSE(RemoveCertificate(CertIdOf(Der("a")).value(), nullptr));
  // Order continues after a removal: a later addition goes last.
  ASSERT_TRUE(AddCertificate(Der("a"), std::nullopt, nullptr));
  EXPECT_EQ(Enumerate().back().der, Der("a"));
}

TEST_F(StoreTest, KeySlotsTakeOneKeyEach) {
  auto a = Key("a"), b = Key("b");
  std::string error;
  ASSERT_TRUE(ImportKey(u"holder", AT_SIGNATURE, a.get(), &error)) << error;
  EXPECT_TRUE(ImportKey(u"holder", AT_SIGNATURE, a.get(), &error)) << "the same key again is accepted";
  EXPECT_FALSE(ImportKey(u"holder", AT_SIGNATURE, b.get(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ImportKey(u"holder", AT_KEYEXCHANGE, b.get(), &error)) << error;
  EXPECT_TRUE(EVP_PKEY_eq(LoadContainerKey(u"holder", AT_SIGNATURE).get(), a.get()) == 1);
  EXPECT_TRUE(EVP_PKEY_eq(LoadContainerKey(u"holder", AT_KEYEXCHANGE).get(), b.get()) == 1);
  EXPECT_FALSE(ImportKey(u"holder", 3, a.get(), &error));
  EXPECT_FALSE(ImportKey(u"", AT_SIGNATURE, a.get(), &error));
  EXPECT_FALSE(ImportKey(u"x", AT_SIGNATURE, nullptr, &error));
}

TEST_F(StoreTest, ReplacedOrRemovedKeyIsNotServedFromMemory) {
  auto a = Key("a"), b = Key("b");
  ASSERT_TRUE(ImportKey(u"holder", AT_SIGNATURE, a.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_eq(LoadContainerKey(u"holder", AT_SIGNATURE).get(), a.get()) == 1);
  RemoveContainerKey(u"holder", AT_SIGNATURE);
  EXPECT_EQ(LoadContainerKey(u"holder", AT_SIGNATURE), nullptr);
  EXPECT_EQ(CryptAcquireContext(u"holder", std::nullopt, PROV_RSA_FULL, 0), nullptr);
  ASSERT_TRUE(ImportKey(u"holder", AT_SIGNATURE, b.get(), nullptr));
  EXPECT_TRUE(EVP_PKEY_eq(LoadContainerKey(u"holder", AT_SIGNATURE).get(), b.get()) == 1);
  // A damaged file is no key, whatever was read from it before.
  test::WriteText(*ContainerFolder(u"holder") / "signature.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  EXPECT_EQ(LoadContainerKey(u"holder", AT_SIGNATURE), nullptr);
}

TEST_F(StoreTest, ContainerNamesCannotLeaveTheKeysFolder) {
  auto a = Key("a");
  const std::u16string names[] = {u"../escape", u"..", u".", u"a/b", u"%2E%2E", u"\u5bb9\u5668"};
  for (const auto& name : names) {
    ASSERT_TRUE(ImportKey(name, AT_SIGNATURE, a.get(), nullptr));
    auto folder = ContainerFolder(name);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent_path(), m_home.Home() / "keys");
    EXPECT_TRUE(std::filesystem::exists(*folder / "signature.key"));
  }
  // Each name has a folder of its own.
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_home.Home() / "keys")) ++folders;
  EXPECT_EQ(folders, std::size(names));
  EXPECT_FALSE(std::filesystem::exists(m_home.Home() / "escape"));
}

TEST_F(StoreTest, FoldersAndFilesAreOwnerOnly) {
  const mode_t old = umask(0);  // even a permissive umask must not widen them
  auto a = Key("a");
  ASSERT_TRUE(ImportKey(u"k", AT_SIGNATURE, a.get(), nullptr));
  ASSERT_TRUE(AddCertificate(Der("a"), Info(u"k", AT_SIGNATURE), nullptr));
  umask(old);
  EXPECT_EQ(test::FileMode(m_home.Home() / "keys"), 0700u);
  EXPECT_EQ(test::FileMode(*ContainerFolder(u"k")), 0700u);
  EXPECT_EQ(test::FileMode(*ContainerFolder(u"k") / "signature.key"), 0600u);
  EXPECT_EQ(test::FileMode(StoreFolder()), 0700u);
  for (const auto& e : std::filesystem::directory_iterator(StoreFolder()))
    EXPECT_EQ(test::FileMode(e.path()), 0600u) << e.path();
}

TEST_F(StoreTest, KeyFileIsStandardPkcs8) {
  auto a = Key("a");
  ASSERT_TRUE(ImportKey(u"k", AT_KEYEXCHANGE, a.get(), nullptr));
  auto mod = [](const std::vector<std::string>& args) { return test::RunOpenssl(args).out; };
  std::string stored = mod({"rsa", "-in", (*ContainerFolder(u"k") / "exchange.key").string(), "-noout", "-modulus"});
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored, mod({"rsa", "-in", (s_material->Root() / "a" / "key.pem").string(), "-noout", "-modulus"}));
}

// Container paths are kept between calls; whether the container is there is not.
TEST_F(StoreTest, LookupsSeeContainersRemovedBehindTheirBack) {
  auto a = Key("a");
  ASSERT_TRUE(ImportKey(u"holder", AT_SIGNATURE, a.get(), nullptr));
  auto signingKey = [] {
    auto context = CryptAcquireContext(u"holder", std::nullopt, PROV_RSA_FULL, 0);
    return context ? context->GetUserKey(AT_SIGNATURE) : nullptr;
  };
  ASSERT_TRUE(signingKey());
  std::filesystem::remove(*ContainerFolder(u"holder") / "signature.key");
  EXPECT_FALSE(signingKey());
  EXPECT_EQ(LastCryptError(), NTE_NO_KEY);
  std::filesystem::remove_all(m_home.Home() / "keys");
  EXPECT_FALSE(signingKey());
  EXPECT_EQ(LastCryptError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(ImportKey(u"holder", AT_SIGNATURE, a.get(), nullptr));
  EXPECT_TRUE(signingKey());
}

TEST_F(StoreTest, LookupsFollowTheDataFolder) {
  auto a = Key("a");
  ASSERT_TRUE(ImportKey(u"holder", AT_SIGNATURE, a.get(), nullptr));
  ASSERT_TRUE(ContainerExists(u"holder"));
  test::TempHome other;
  EXPECT_EQ(*ContainerFolder(u"holder"), other.Home() / "keys" / "holder");
  EXPECT_FALSE(ContainerExists(u"holder"));
  EXPECT_EQ(LoadContainerKey(u"holder", AT_SIGNATURE), nullptr);
}

}  // namespace
}  // namespace quor::platform::crypto
