#pragma once
// A personal store in a temporary QUORAPP_HOME, filled through the software provider, and
// an engine over it. Local dates are those of a fixed zone east of UTC.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_engine.h"
#include "platform/config/settings.h"
#include "platform/crypto/software_provider.h"
#include "platform/files/diag_trace.h"
#include "platform/text/codepage.h"
#include "platform/text/hex.h"
#include "support/scoped_env.h"
#include "support/softhsm_token.h"
#include "support/temp_home.h"
#include "support/test_certs.h"

namespace quor::test {

class StoreTest : public ::testing::Test {
 protected:
  // From here on AddIdentity puts its keys and certificates on a SoftHSM2 token, reached
  // through the PKCS#11 module named in the settings; the fake pinentry gives its PIN.
  // False (with the reason in *why) when SoftHSM2 is not on this machine.
  static constexpr const char* kTokenLabel = "QuorApp Test";
  static constexpr const char* kTokenPin = "4711";
  bool KeepKeysOnToken(std::string* why) {
    *why = SoftHsmMissing();
    if (!why->empty()) return false;
    tokens = std::make_unique<SoftHsmTokens>();
    tokens->InitToken(kTokenLabel, kTokenPin);
    UseTokenSettings();
    env.Set("FAKE_PINENTRY_PIN", kTokenPin);
    env.Set("FAKE_PINENTRY_ANSWER", "ok");
    env.Set("FAKE_PINENTRY_LOG", home.Root() / "pinentry.log");
    return true;
  }
  void UseTokenSettings(const std::string& more = "") {
    home.WriteSettings("Pkcs11Modules = [\"" + tokens->ModulePath() + "\"]\nPinEntryProgram = \"" +
                       std::string(QUORAPP_FAKE_PINENTRY) + "\"\n" + more);
  }
  // How many times the fake pinentry was asked for a PIN.
  int PinPrompts() const {
    std::ifstream in(home.Root() / "pinentry.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "GETPIN";
    return n;
  }

  // Puts the key in the container's slot (when given) and the certificate in the store,
  // linked to that slot.
  void AddCert(const std::vector<std::uint8_t>& der, const std::u16string& container, std::uint32_t keySpec,
               EVP_PKEY* key) {
    std::string error;
    if (key) {
      ASSERT_TRUE(platform::crypto::ImportKey(container, keySpec, key, &error)) << error;
    }
    platform::crypto::KeyProvInfo info{container, platform::crypto::SoftwareProviderName(),
                                       platform::crypto::PROV_RSA_FULL, keySpec};
    ASSERT_TRUE(platform::crypto::AddCertificate(der, info, &error)) << error;
  }
  void AddCertWithoutKey(const std::vector<std::uint8_t>& der) {
    std::string error;
    ASSERT_TRUE(platform::crypto::AddCertificate(der, std::nullopt, &error)) << error;
  }

  // A certificate in the store with its key in a container slot, and the same key as PEM
  // files for the openssl command line.
  struct Identity {
    std::string certId, certText;
    std::filesystem::path publicKey, privateKey;
  };
  Identity AddIdentity(int bits, int index, const std::u16string& container, std::uint32_t keySpec,
                       const std::string& cn) {
    CertSpec spec;
    spec.key = TestKey(bits, index);
    spec.subject = {{"CN", cn}};
    spec.serial = {static_cast<std::uint8_t>(index + 1)};
    auto der = MakeCertDer(spec);
    if (tokens) {
      char id[16];
      std::snprintf(id, sizeof id, "%04x", ++m_tokenObjects);
      std::string label = platform::WideToUtf8(container);
      auto usage = keySpec == platform::crypto::AT_KEYEXCHANGE ? KeyUsage::Exchange : KeyUsage::Signature;
      tokens->PutPrivateKey(kTokenLabel, TestKey(bits, index), id, label, usage);
      tokens->PutPublicKey(kTokenLabel, TestKey(bits, index), id, label, usage);
      tokens->PutCertificate(kTokenLabel, der, id, label);
    } else {
      AddCert(der, container, keySpec, TestKey(bits, index));
    }
    std::string tag = std::to_string(bits) + "-" + std::to_string(index);
    Identity id{Thumbprint(der), CertTextOf(der), home.Root() / ("pub" + tag + ".pem"),
                home.Root() / ("key" + tag + ".pem")};
    WriteKeyPem(id.publicKey, TestKey(bits, index), false);
    WriteKeyPem(id.privateKey, TestKey(bits, index), true);
    return id;
  }

  static std::string Thumbprint(const std::vector<std::uint8_t>& der) {
    unsigned char digest[20];
    EVP_Digest(der.data(), der.size(), digest, nullptr, EVP_sha1(), nullptr);
    return platform::HexText(digest);
  }

  // In the data folder of the newest TempHome.
  static std::filesystem::path LogFile() { return platform::CurrentSettings()->LogFolder / "QUORAPPCtrl.log"; }
  static void EnableLog() {
    std::filesystem::create_directories(platform::CurrentSettings()->LogFolder);
    platform::ForgetMissingTraceFolder();
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(LogFile());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A fixed zone east of UTC, so that local dates and UTC dates differ.
  ScopedZone zone{"Asia/Shanghai"};
  TempHome home;
  ScopedEnv env;
  std::unique_ptr<SoftHsmTokens> tokens;
  engine::CAppEngine engine;

 private:
  int m_tokenObjects = 0;
};

// Where a test's keys are: in the software provider's containers or on a token.
enum class KeyHome { Software, Token };
inline std::string KeyHomeName(const ::testing::TestParamInfo<KeyHome>& info) {
  return info.param == KeyHome::Software ? "Software" : "Token";
}

}  // namespace quor::test
