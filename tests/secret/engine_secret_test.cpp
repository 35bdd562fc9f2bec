// The engine's operations behind SecertSegment, SecertRecovery and test, the scheme
// setting, and the host end to end.
#include <unistd.h>

#include "engine/app_engine.h"
#include "platform/config/narrow_text.h"
#include "platform/config/settings.h"
#include "secret_support.h"

namespace quor::test {
namespace {

class EngineSecretTest : public SecretTest {
 protected:
  engine::CAppEngine m_engine;
};

TEST_F(EngineSecretTest, NarrowSecretsComeBackUnderEitherScheme) {
  std::string narrow = platform::WideToNarrow(u"门限秘密 QuorApp");
  ASSERT_EQ(narrow.size(), 16u) << "GBK: two bytes per Chinese character";
  for (const char* scheme : {"compatible", "modular"}) {
    m_home.WriteSettings(std::string("SecretSharingScheme = \"") + scheme + "\"\n");
    std::string shares, back;
    TraceOf([&] {
      shares = m_engine.SecertSegment(narrow, 5, 3, 1);
      back = m_engine.SecertRecovery(shares);
    });
    EXPECT_EQ(back, narrow) << scheme;

    // Only the modular scheme reduces share values, which then reach the prime's size.
    bool reduced = false;
    for (const std::string& s : ShareTexts(shares)) reduced |= OpensslUnbase64(ReadShare(s)->Seg).size() > 100;
    EXPECT_EQ(reduced, std::string(scheme) == "modular");
  }
}

TEST_F(EngineSecretTest, FailuresAreEmptyText) {
  TraceOf([&] {
    EXPECT_EQ(m_engine.SecertSegment("", 5, 3, 0), "");
    EXPECT_EQ(m_engine.SecertSegment("x", 5, 6, 0), "");
    EXPECT_EQ(m_engine.SecertRecovery(""), "");
    EXPECT_EQ(m_engine.SecertRecovery("not shares at all"), "");
  });
}

TEST_F(EngineSecretTest, TestRecoversItsSampleAndChangesNothing) {
  std::string shares;
  TraceOf([&] { shares = m_engine.SecertSegment("before", 3, 2, 0); });
  // With the log on, the sample's recovery leaves its success there.
  std::filesystem::create_directory(m_home.Home() / "qor_log");
  std::string trace = TraceOf([&] { m_engine.test(); });
  EXPECT_EQ(trace, "");
  EXPECT_EQ(ReadLog(m_home), platform::WideToNarrow(u"门限秘密重构恢复测试成功! ") + "\n")
      << "the built-in sample is a sound split";
  TraceOf([&] { EXPECT_EQ(m_engine.SecertRecovery(shares), "before"); });
  TraceOf([&] { EXPECT_EQ(m_engine.SecertRecovery(m_engine.SecertSegment("after", 4, 4, 4)), "after"); });
}

struct SchemeSetting {
  const char* name;
  const char* text;
  bool accepted;
  const char* scheme;
};

void PrintTo(const SchemeSetting& s, std::ostream* os) { *os << s.name << " (\"" << s.text << "\")"; }

class SchemeSettings : public SecretTest, public ::testing::WithParamInterface<SchemeSetting> {};

TEST_P(SchemeSettings, AreValidatedWithFileAndLine) {
  auto r = platform::ParseSettings(std::string("CodePage = \"GBK\"\n") + GetParam().text + "\n", "/etc/q.toml");
  ASSERT_EQ(r.settings.has_value(), GetParam().accepted) << r.error;
  if (r.settings) {
    EXPECT_EQ(r.settings->SecretSharingScheme, GetParam().scheme);
  } else {
    EXPECT_EQ(r.error.rfind("/etc/q.toml:2: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("SecretSharingScheme"), std::string::npos) << r.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SchemeSettings,
    ::testing::Values(SchemeSetting{"absent", "", true, "compatible"},
                      SchemeSetting{"compatible", "SecretSharingScheme = \"compatible\"", true, "compatible"},
                      SchemeSetting{"modular", "SecretSharingScheme = \"modular\"", true, "modular"},
                      SchemeSetting{"capitalised", "SecretSharingScheme = \"Modular\"", false, ""},
                      SchemeSetting{"empty", "SecretSharingScheme = \"\"", false, ""},
                      SchemeSetting{"number", "SecretSharingScheme = 1", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecretTest, HostSplitsAndRecoversEndToEnd) {
  std::string host = HostBinary();
  if (::access(host.c_str(), X_OK) != 0) GTEST_SKIP() << "no host at " << host;
  std::vector<std::pair<std::string, std::string>> env = {{"QUORAPP_HOME", m_home.Home().string()},
                                                          {"QUORAPP_CONFIG", m_home.ConfigFile().string()}};
  auto split = RunProcess({host, "call", "SecertSegment", "门限秘密", "4", "2", "1"}, "", env);
  ASSERT_EQ(split.exitCode, 0) << split.err;
  std::string shares = split.out.substr(0, split.out.find_last_not_of('\n') + 1);
  EXPECT_EQ(ShareTexts(shares).size(), 4u);
  EXPECT_EQ(split.err, "") << "a success is no message for the person at the host";

  auto back = RunProcess({host, "call", "SecertRecovery", Join(ShareTexts(shares), {4, 1})}, "", env);
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(back.out, "门限秘密\n");
  EXPECT_EQ(back.err, "");

  auto missingMust = RunProcess({host, "call", "SecertRecovery", Join(ShareTexts(shares), {3, 4})}, "", env);
  EXPECT_EQ(missingMust.out, "\n");
  EXPECT_NE(missingMust.err.find("秘密重构恢复失败, 由于必选的秘密分额数量低于最小数量 "), std::string::npos);
}

}  // namespace
}  // namespace quor::test
