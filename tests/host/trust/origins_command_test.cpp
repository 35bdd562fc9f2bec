// `quorapp origins` through the built binary, over approvals made as the agent makes them.
#include <gtest/gtest.h>

#include "host/trust/origin_approval.h"
#include "host/trust/origin_refusals.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host::trust {
namespace {

test::ProcessResult Origins(std::vector<std::string> args) {
  args.insert(args.begin(), {test::HostBinary(), "origins"});
  return test::RunProcess(args, "");
}

TEST(OriginsCommandTest, ListsAndRevokes) {
  test::TempHome home;
  auto empty = Origins({"list"});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  std::string error;
  ASSERT_TRUE(Approve("https://portal.example.com", &error)) << error;
  ASSERT_TRUE(Approve("http://localhost:3000", &error)) << error;
  auto listed = Origins({"list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "https://portal.example.com\nhttp://localhost:3000\n");

  auto revoked = Origins({"revoke", "https://portal.example.com"});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "removed the approval of https://portal.example.com\n");
  EXPECT_EQ(ApprovedOrigins(), std::vector<std::string>{"http://localhost:3000"});

  auto again = Origins({"revoke", "https://portal.example.com"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("was not approved"), std::string::npos) << again.err;
  EXPECT_EQ(Origins({"list"}).out, "http://localhost:3000\n");
}

// An origin copied from the address bar, with its trailing slash, is the same origin; a path
// is not.
TEST(OriginsCommandTest, RevokeTakesAnOriginWithItsTrailingSlash) {
  test::TempHome home;
  test::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", home.Root().string());
  std::string error;
  ASSERT_TRUE(Approve("http://127.0.0.1:8080", &error)) << error;
  ASSERT_TRUE(Approve("https://both.example", &error)) << error;
  ASSERT_TRUE(Refuse("https://both.example", &error)) << error;
  const struct {
    const char* given;
    int exitCode;
    const char* out;
    const char* err;
  } cases[] = {
      {"http://127.0.0.1:8080/path/", 1, "", "\"http://127.0.0.1:8080/path/\" was not approved"},
      {"http://127.0.0.1:8080//", 1, "", "was not approved"},
      {"http://127.0.0.1:8080/", 0, "removed the approval of http://127.0.0.1:8080\n", ""},
      {"https://both.example/", 0,
       "removed the refusal of https://both.example\nremoved the approval of https://both.example\n", ""},
      {"https://both.example/", 1, "", "\"https://both.example\" was not approved"},
  };
  for (const auto& c : cases) {
    auto r = Origins({"revoke", c.given});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.given << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.given;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.given << ": " << r.err;
  }
  EXPECT_EQ(Origins({"list"}).out, "");
}

// What the agent refused is listed after the approvals; revoke clears an approval, a
// refusal, or both.
TEST(OriginsCommandTest, ListsAndRevokesRefusals) {
  test::TempHome home;
  test::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", home.Root().string());
  std::string error;
  ASSERT_TRUE(Approve("https://both.example", &error)) << error;
  ASSERT_TRUE(Refuse("https://both.example", &error)) << error;
  ASSERT_TRUE(Refuse("https://no.example", &error)) << error;
  ASSERT_TRUE(Refuse("https://no.example", &error)) << error;
  EXPECT_EQ(Origins({"list"}).out, "https://both.example\nhttps://both.example refused\nhttps://no.example refused\n");

  const struct {
    const char* origin;
    int exitCode;
    const char* listed;
  } steps[] = {
      {"https://no.example", 0, "https://both.example\nhttps://both.example refused\n"},
      {"https://no.example", 1, "https://both.example\nhttps://both.example refused\n"},
      {"https://both.example", 0, ""},
  };
  for (const auto& step : steps) {
    auto r = Origins({"revoke", step.origin});
    EXPECT_EQ(r.exitCode, step.exitCode) << step.origin << ": " << r.err;
    EXPECT_EQ(Origins({"list"}).out, step.listed) << step.origin;
  }
  EXPECT_FALSE(IsRefused("https://both.example"));
  // Another data folder has refusals of its own.
  ASSERT_TRUE(Refuse("https://no.example", &error)) << error;
  test::TempHome other;
  EXPECT_EQ(Origins({"list"}).out, "");
}

TEST(OriginsCommandTest, HelpAndMisuse) {
  test::TempHome home;
  auto help = Origins({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("revoke ORIGIN"), std::string::npos);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"approve", "https://a.example"}, {"revoke"}, {"list", "extra"}}) {
    auto r = Origins(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
  }
}

}  // namespace
}  // namespace quor::host::trust
