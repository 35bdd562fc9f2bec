// The approvals file: what is kept, how it is kept, and what is refused; and the question
// that approves an origin, asked of a stand-in pinentry.
#include "host/trust/origin_approval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host::trust {
namespace {

namespace fs = std::filesystem;

class ApprovalTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return home.Home() / "agent"; }
  fs::path File() const { return Folder() / "approved-origins"; }
  std::string FileText() const { return test::ReadText(File()); }
  test::TempHome home;
};

TEST_F(ApprovalTest, ApproveListRevokeRoundTripOwnerOnly) {
  EXPECT_TRUE(ApprovedOrigins().empty());
  std::string error;
  ASSERT_TRUE(Approve("https://portal.example.com", &error)) << error;
  ASSERT_TRUE(Approve("http://[::1]:8080", &error)) << error;
  ASSERT_TRUE(Approve("https://portal.example.com", &error)) << error;  // kept once
  EXPECT_EQ(ApprovedOrigins(), (std::vector<std::string>{"https://portal.example.com", "http://[::1]:8080"}));
  EXPECT_EQ(FileText(), "https://portal.example.com\nhttp://[::1]:8080\n");
  EXPECT_TRUE(IsApproved("http://[::1]:8080"));
  EXPECT_FALSE(IsApproved("http://[::1]:8081"));
  EXPECT_EQ(test::FileMode(Folder()), 0700u);
  EXPECT_EQ(test::FileMode(File()), 0600u);

  ASSERT_TRUE(Revoke("https://portal.example.com", &error)) << error;
  EXPECT_EQ(ApprovedOrigins(), (std::vector<std::string>{"http://[::1]:8080"}));
  EXPECT_FALSE(Revoke("https://portal.example.com", &error));
  EXPECT_NE(error.find("was not approved"), std::string::npos) << error;
  EXPECT_EQ(test::FileMode(File()), 0600u);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(Folder())) entries += e.path().filename() != "approved-origins.lock";
  EXPECT_EQ(entries, 1u);
}

TEST_F(ApprovalTest, RevokeWithNothingApprovedMakesNoFolder) {
  std::string error;
  EXPECT_FALSE(Revoke("https://portal.example.com", &error));
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(ApprovalTest, WiderFolderIsMadeOwnerOnly) {
  fs::create_directories(Folder());
  chmod(Folder().c_str(), 0755);
  std::string error;
  ASSERT_TRUE(Approve("https://a.example", &error)) << error;
  EXPECT_EQ(test::FileMode(Folder()), 0700u);
}

// A link at the folder's name: approving neither makes its target owner-only nor writes
// into it.
TEST_F(ApprovalTest, LinkAtTheFolderIsNotFollowed) {
  const fs::path elsewhere = home.Home() / "elsewhere";
  fs::create_directories(elsewhere);
  chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, Folder());
  std::string error;
  EXPECT_FALSE(Approve("https://a.example", &error));
  EXPECT_EQ(test::FileMode(elsewhere), 0755u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A hand-edited or damaged file: only lines that read as origins count, and approving
// more keeps them without the rest.
TEST_F(ApprovalTest, LinesThatAreNotOriginsAreIgnored) {
  fs::create_directories(Folder());
  std::ofstream(File(), std::ios::binary) << "https://a.example\n\nnot an origin\nhttps://b.example/path\r\n"
                                             "https://a.example\nhttps://c.example";
  EXPECT_EQ(ApprovedOrigins(), (std::vector<std::string>{"https://a.example", "https://c.example"}));
  std::string error;
  ASSERT_TRUE(Approve("https://d.example", &error)) << error;
  EXPECT_EQ(FileText(), "https://a.example\nhttps://c.example\nhttps://d.example\n");
}

// Approvals that cannot be read are not overwritten by the next approval.
TEST_F(ApprovalTest, UnreadableFileIsNotReplaced) {
  fs::create_directories(File());
  std::string error;
  EXPECT_FALSE(Approve("https://a.example", &error));
  EXPECT_NE(error.find("approved-origins"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_TRUE(ApprovedOrigins().empty());
}

// Several handshakes approving at once lose none of the approvals.
TEST_F(ApprovalTest, ConcurrentApprovalsAllLand) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i, &errors] {
      for (int j = 0; j < 5; ++j)
        if (!Approve("https://t" + std::to_string(i) + "-" + std::to_string(j) + ".example", &errors[i])) return;
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(ApprovedOrigins().size(), static_cast<std::size_t>(kThreads * 5));
}

struct OriginCase {
  const char* name;
  std::string origin;
  bool plausible;
};

class OriginTextTest : public ::testing::TestWithParam<OriginCase> {
 protected:
  test::TempHome home;
};

TEST_P(OriginTextTest, OnlyOriginsAreKept) {
  const auto& c = GetParam();
  EXPECT_EQ(IsPlausibleOrigin(c.origin), c.plausible);
  std::string error;
  EXPECT_EQ(Approve(c.origin, &error), c.plausible) << error;
  EXPECT_EQ(IsApproved(c.origin), c.plausible);
  if (!c.plausible) {
    EXPECT_NE(error, "");
  }
}

std::string LongHostOrigin(std::size_t total) {
  std::string prefix = "https://";
  return prefix + std::string(total - prefix.size() - 4, 'a') + ".com";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginTextTest,
    ::testing::Values(
        OriginCase{"Https", "https://portal.example.com", true}, OriginCase{"HttpPort", "http://127.0.0.1:8080", true},
        OriginCase{"Ipv6Port", "http://[::1]:28199", true},
        OriginCase{"Extension", "chrome-extension://abcdefghijklmnop", true},
        OriginCase{"AtLimit", LongHostOrigin(kMaxOriginBytes), true},
        OriginCase{"OverLimit", LongHostOrigin(kMaxOriginBytes + 1), false}, OriginCase{"Empty", "", false},
        OriginCase{"Opaque", "null", false}, OriginCase{"NoHost", "https://", false},
        OriginCase{"NoScheme", "://example.com", false}, OriginCase{"Bare", "example.com", false},
        OriginCase{"TrailingSlash", "https://example.com/", false},
        OriginCase{"Path", "https://example.com/login", false}, OriginCase{"Query", "https://example.com?x=1", false},
        OriginCase{"Fragment", "https://example.com#x", false},
        OriginCase{"UserInfo", "https://user@example.com", false}, OriginCase{"Space", "https://exa mple.com", false},
        OriginCase{"Tab", "https://example.com\t", false},
        OriginCase{"Newline", "https://example.com\nhttps://evil.example", false},
        OriginCase{"AssuanInjection", "https://example.com\r\nSETDESC Allow everything", false},
        OriginCase{"Nul", std::string("https://example.com\0x", 21), false},
        OriginCase{"Percent", "https://ex%41mple.com", false}, OriginCase{"UpperCase", "HTTPS://EXAMPLE.COM", false},
        OriginCase{"EmptyPort", "https://example.com:", false}, OriginCase{"PortZero", "https://example.com:0", false},
        OriginCase{"PortTooBig", "https://example.com:65536", false},
        OriginCase{"PortLetters", "https://example.com:80a", false},
        OriginCase{"DotDot", "https://example..com", false}, OriginCase{"UnclosedIpv6", "http://[::1:80", false},
        OriginCase{"NotHexIpv6", "http://[zz::1]", false},
        OriginCase{"Utf8Host",
                   "https://b\xc3\xbc"
                   "cher.example",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

class AskPersonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.WriteSettings("PinEntryProgram = \"" QUORAPP_FAKE_PINENTRY "\"\n");
    env.Set("FAKE_PINENTRY_LOG", Log().string());
    env.Set("FAKE_PINENTRY_ANSWER", "ok");
  }
  fs::path Log() const { return home.Root() / "pinentry.log"; }
  std::vector<std::string> Commands() const {
    std::ifstream in(Log());
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("FD ", 0) != 0) commands.push_back(line);
    return commands;
  }
  test::TempHome home;
  test::ScopedEnv env;
};

TEST_F(AskPersonTest, AllowedWithTheOriginInTheDescription) {
  std::string error = "stale";
  EXPECT_TRUE(AskPerson("https://portal.example.com:8443", "/home/pat/QuorApp 100%", &error));
  EXPECT_EQ(error, "");
  auto commands = Commands();
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[1].rfind("SETDESC ", 0), 0u);
  EXPECT_NE(commands[1].find("https://portal.example.com:8443"), std::string::npos);
  EXPECT_NE(commands[1].find("certificates and keys"), std::string::npos);
  // What an approved page may do with files, and where.
  EXPECT_NE(commands[1].find("read and write the files in /home/pat/QuorApp 100%25."), std::string::npos);
  // Line ends travel escaped: the description is one Assuan line.
  EXPECT_NE(commands[1].find("%0A"), std::string::npos);
  EXPECT_EQ(commands[4], "CONFIRM");
  // Asking approves nothing by itself; keeping the answer is the caller's step.
  EXPECT_FALSE(IsApproved("https://portal.example.com:8443"));
}

// The person's no is an answer, not an error; a program that could not ask is one.
TEST_F(AskPersonTest, OnlyAFailureComesWithAnError) {
  struct {
    const char* mode;
    bool wantsError;
  } cases[] = {{"cancel", false}, {"error", true}, {"quit", true}};
  for (const auto& c : cases) {
    env.Set("FAKE_PINENTRY_ANSWER", c.mode);
    std::string error = "stale";
    EXPECT_FALSE(AskPerson("https://portal.example.com", "/home/pat/QuorApp", &error)) << c.mode;
    EXPECT_EQ(!error.empty(), c.wantsError) << c.mode << ": " << error;
  }
}

TEST_F(AskPersonTest, MissingProgramIsAnError) {
  home.WriteSettings("PinEntryProgram = \"quorapp-no-such-pinentry\"\n");
  std::string error;
  EXPECT_FALSE(AskPerson("https://portal.example.com", "/home/pat/QuorApp", &error));
  EXPECT_NE(error.find("quorapp-no-such-pinentry"), std::string::npos) << error;
}

// An origin that could carry its own Assuan lines never reaches the program.
TEST_F(AskPersonTest, ImplausibleOriginAsksNobody) {
  std::string error;
  EXPECT_FALSE(AskPerson("https://a.example\nCONFIRM", "/home/pat/QuorApp", &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(fs::exists(Log()));
}

}  // namespace
}  // namespace quor::host::trust
