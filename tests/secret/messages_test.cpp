// Where the sharing messages go: a failure's reason to standard error, a success only to
// the diagnostic log, and that only while its folder exists.
#include <filesystem>

#include "engine/app_engine.h"
#include "platform/config/narrow_text.h"
#include "secret_support.h"

namespace quor::test {
namespace {

class ShareMessagesTest : public SecretTest {
 protected:
  std::filesystem::path LogFolder() const { return m_home.Home() / "qor_log"; }
  std::string Success() const { return platform::WideToNarrow(u"门限秘密重构恢复测试成功! ") + "\n"; }

  engine::CAppEngine m_engine;
};

TEST_F(ShareMessagesTest, SuccessesWriteNothingWithoutTheLogFolder) {
  std::optional<std::string> shares, back;
  std::string trace = TraceOf([&] {
    shares = Split("quiet", 4, 2, 1);
    back = Recover(shares.value_or(""));
    m_engine.test();
  });
  EXPECT_EQ(back, "quiet");
  EXPECT_EQ(trace, "");
  EXPECT_FALSE(std::filesystem::exists(LogFolder())) << "the log never makes its folder";
}

TEST_F(ShareMessagesTest, WithTheLogFolderEachSuccessIsOneLogLine) {
  std::filesystem::create_directory(LogFolder());
  std::optional<std::string> shares, back;
  std::string trace = TraceOf([&] {
    shares = Split("logged", 3, 3, 0);
    back = Recover(shares.value_or(""));
    m_engine.test();
  });
  EXPECT_EQ(back, "logged");
  EXPECT_EQ(trace, "");
  EXPECT_EQ(ReadLog(m_home), Success() + Success() + Success()) << "the split, the recovery and test";
}

// Each failure gives its reason on standard error, log or no log, and leaves the log as
// it was.
TEST_F(ShareMessagesTest, FailuresWriteTheirReasonToStandardErrorOnly) {
  std::filesystem::create_directory(LogFolder());
  const struct {
    const char* what;
    std::optional<std::string> (*run)();
    const char* reason;
  } cases[] = {
      {"split of an empty secret", [] { return Split("", 3, 2, 0); }, "输入参数错误! \n"},
      {"split with D above N", [] { return Split("s", 2, 3, 0); }, "门限的输入参数错误，请重新输入 \n"},
      {"recovery of nothing", [] { return Recover(""); }, "输入参数错误!\n"},
      {"recovery of no share text", [] { return Recover("no shares in this text"); }, "输入数据格式不正确!\n"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> result;
    EXPECT_EQ(TraceOf([&] { result = c.run(); }), c.reason) << c.what;
    EXPECT_FALSE(result) << c.what;
  }
  EXPECT_EQ(ReadLog(m_home), "");
}

}  // namespace
}  // namespace quor::test
