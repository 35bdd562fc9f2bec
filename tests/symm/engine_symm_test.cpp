// The engine's cipher operations: always Triple-DES, with the argument limits, directly
// and end to end through the quorapp host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/app_engine.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "symm/symm_cipher.h"
#include "symm_support.h"

namespace quor::test {
namespace {

class EngineSymmTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (m_home.Root() / name).string(); }

  TempHome m_home;
  engine::CAppEngine m_engine;
  std::string m_keyBytes = KeyBytes(24);
  std::string m_key = KeyText(m_keyBytes);
};

TEST_F(EngineSymmTest, EncryptMethodChangesNothing) {
  const std::string before = m_engine.EncryptData(m_key, "text");
  symm::CSymmCipher tdes("T-DES");
  EXPECT_EQ(before, tdes.EncryptData(m_key, "text"));
  WriteText(Path("in"), PatternBytes(2000));
  ASSERT_TRUE(m_engine.EncryptFile(m_key, Path("in"), Path("before")));
  for (const char* method : {"AES-128", "AES-256", "DES"}) {
    SCOPED_TRACE(method);
    m_engine.m_strEncryptMethod = method;
    EXPECT_EQ(m_engine.EncryptData(m_key, "text"), before);
    ASSERT_TRUE(m_engine.EncryptFile(m_key, Path("in"), Path("after")));
    EXPECT_EQ(ReadText(Path("after")), ReadText(Path("before")));
  }
}

TEST_F(EngineSymmTest, ArgumentsOver256BytesAreRefusedWithoutTouchingFiles) {
  WriteText(Path("in"), "text");
  const std::string key257(257, 'A');
  const std::string path257 = Path("o") + std::string(257 - Path("o").size(), 'x');
  EXPECT_EQ(m_engine.EncryptData(key257, "text"), "");
  EXPECT_EQ(m_engine.DecryptData(key257, m_engine.EncryptData(m_key, "text")), "");
  EXPECT_FALSE(m_engine.EncryptFile(key257, Path("in"), Path("out")));
  EXPECT_FALSE(m_engine.DecryptFile(key257, Path("in"), Path("out")));
  EXPECT_FALSE(Exists(Path("out")));
  EXPECT_FALSE(m_engine.EncryptFile(m_key, Path("in"), path257));
  EXPECT_FALSE(Exists(path257));
  EXPECT_EQ(m_engine.DecryptData(m_key, m_engine.EncryptData(m_key, "text")), "text");
}

// The four methods and the envelope through `quorapp call`, checked against openssl.
TEST_F(EngineSymmTest, HostCallsInteroperateWithOpenssl) {
  if (::access(HostBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "no host binary at " << HostBinary();
  const std::vector<std::pair<std::string, std::string>> env = {{"QUORAPP_CONFIG", m_home.ConfigFile().string()},
                                                                {"QUORAPP_HOME", m_home.Home().string()}};
  // A failure result exits 1.
  auto call = [&](std::vector<std::string> args, int exitCode = 0) {
    args.insert(args.begin(), {HostBinary(), "call"});
    ProcessResult r = RunProcess(args, "", env);
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  };
  const std::string plain = "hello, envelope";
  WriteText(Path("plain"), plain);
  ProcessResult r = OpensslEnc(CipherRows()[1], m_keyBytes, false, Path("plain"), Path("plain.b64"), true);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected = ReadText(Path("plain.b64"));
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();

  EXPECT_EQ(call({"EncryptData", m_key, plain}), expected);
  EXPECT_EQ(call({"DecryptData", m_key, expected}), plain);

  WriteText(Path("in"), PatternBytes(5000));
  EXPECT_EQ(call({"EncryptFile", m_key, Path("in"), Path("enc")}), "true");
  r = OpensslEnc(CipherRows()[1], m_keyBytes, true, Path("enc"), Path("openssl.dec"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadText(Path("openssl.dec")), PatternBytes(5000));
  EXPECT_EQ(call({"DecryptFile", m_key, Path("enc"), Path("dec")}), "true");
  EXPECT_EQ(ReadText(Path("dec")), PatternBytes(5000));
  EXPECT_EQ(call({"EncryptFile", m_key, Path("in"), Path("in")}, 1), "false");
  EXPECT_EQ(ReadText(Path("in")), PatternBytes(5000));

  m_home.WriteSettings("EnvelopeKey = \"" + m_key + "\"\n");
  ASSERT_EQ(::chmod(m_home.ConfigFile().c_str(), 0600), 0);
  EXPECT_EQ(call({"DecBuyEnvelopXml", expected}), plain);

  ASSERT_EQ(::chmod(m_home.ConfigFile().c_str(), 0644), 0);
  r = RunProcess({HostBinary(), "call", "DecBuyEnvelopXml", expected}, "", env);
  EXPECT_EQ(r.out.find(plain), std::string::npos);
  EXPECT_NE(r.err.find(m_home.ConfigFile().string()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(m_key), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(m_key), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quor::test
