// Envelope decryption with the configured EnvelopeKey, and how that key is kept private.
#include "symm/envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/app_engine.h"
#include "support/temp_home.h"
#include "symm_support.h"

namespace quor::test {
namespace {

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override { UseSettings("EnvelopeKey = \"" + m_keyText + "\"\n", 0600); }

  void UseSettings(const std::string& text, mode_t mode) {
    m_home.WriteSettings(text);
    ASSERT_EQ(::chmod(m_home.ConfigFile().c_str(), mode), 0);
  }

  // An envelope as the other side makes it: `openssl enc -des-ede3` and Base64.
  std::string OpensslEnvelope(const std::string& keyBytes, const std::string& plain) {
    const std::string in = (m_home.Root() / "plain").string(), out = (m_home.Root() / "envelope").string();
    WriteText(in, plain);
    ProcessResult r = OpensslEnc(CipherRows()[1], keyBytes, false, in, out, true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string text = ReadText(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempHome m_home;
  std::string m_keyBytes = KeyBytes(24, 21);
  std::string m_keyText = KeyText(m_keyBytes);
  const std::string m_plain = "<Envelop><Buy id=\"42\">\xD6\xD0\xCE\xC4</Buy></Envelop>";
};

TEST_F(EnvelopeTest, OpensTheEnvelopeMadeWithTheConfiguredKey) {
  const std::string envelope = OpensslEnvelope(m_keyBytes, m_plain);
  EXPECT_EQ(symm::DecBuyEnvelopXml(envelope), m_plain);
  engine::CAppEngine engine;
  EXPECT_EQ(engine.DecBuyEnvelopXml(envelope), m_plain);
  EXPECT_EQ(engine.DecryptData(m_keyText, envelope), m_plain);
}

TEST_F(EnvelopeTest, WhatIsNotAnEnvelopeOfTheKeyGivesEmptyText) {
  EXPECT_EQ(symm::DecBuyEnvelopXml(""), "");
  EXPECT_EQ(symm::DecBuyEnvelopXml(KeyText(PatternBytes(12))), "");
  EXPECT_NE(symm::DecBuyEnvelopXml(OpensslEnvelope(KeyBytes(24, 22), m_plain)), m_plain);
}

TEST_F(EnvelopeTest, MissingOrMalformedKeyGivesEmptyText) {
  const std::string envelope = OpensslEnvelope(m_keyBytes, m_plain);
  const struct {
    const char* what;
    std::string settings;
  } cases[] = {
      {"no key", ""},
      {"empty key", "EnvelopeKey = \"\"\n"},
      {"31 characters", "EnvelopeKey = \"" + m_keyText.substr(1) + "\"\n"},
      {"33 characters", "EnvelopeKey = \"" + m_keyText + "A\"\n"},
      {"outside the alphabet", "EnvelopeKey = \"" + m_keyText.substr(0, 31) + "*\"\n"},
      {"trailing space", "EnvelopeKey = \"" + m_keyText.substr(0, 31) + " \"\n"},
      {"16-byte key", "EnvelopeKey = \"" + KeyText(m_keyBytes.substr(0, 16)) + "\"\n"},
      {"not a string", "EnvelopeKey = 24\n"},
      {"malformed file", "EnvelopeKey = \"" + m_keyText + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseSettings(c.settings, 0600);
    EXPECT_EQ(symm::DecBuyEnvelopXml(envelope), "");
  }
}

// A key in a file that others may read is a secret open to them: it is not used, and the
// file to restrict is named, without the key.
TEST_F(EnvelopeTest, KeyInAFileOthersMayReadIsRefusedAndTheFileNamed) {
  const std::string envelope = OpensslEnvelope(m_keyBytes, m_plain);
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(m_home.ConfigFile().c_str(), mode), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(symm::DecBuyEnvelopXml(envelope), "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(m_home.ConfigFile().string()), std::string::npos) << err;
    EXPECT_NE(err.find("chmod 600"), std::string::npos) << err;
    EXPECT_EQ(err.find(m_keyText), std::string::npos);
  }
  for (mode_t mode : {0600, 0400, 0700}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(m_home.ConfigFile().c_str(), mode), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(symm::DecBuyEnvelopXml(envelope), m_plain);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(EnvelopeTest, KeyFromSettingsWithoutAFileIsUsed) {
  platform::Settings s;
  s.EnvelopeKey = platform::SecretString(m_keyText);
  ASSERT_TRUE(symm::UsableEnvelopeKey(s));
  s.ConfigFile = m_home.Root() / "vanished.toml";
  EXPECT_FALSE(symm::UsableEnvelopeKey(s));
}

}  // namespace
}  // namespace quor::test
