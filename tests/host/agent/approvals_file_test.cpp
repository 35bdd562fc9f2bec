// The approvals file admits pages to the user's keys: a line in it counts only when nobody
// else could have written it there. Otherwise the file is ignored, the agent says why, and
// only its own origin is admitted without a question (which the person here cancels).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/agent/agent_client.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;
using test::AgentProcess;
using test::Page;

constexpr const char* kPlanted = "https://planted.example";
constexpr uid_t kNobody = 65534;

struct ApprovalsCase {
  const char* name;
  // Writes the file holding kPlanted into the agent folder, in its own way.
  void (*make)(const fs::path& folder);
  const char* reason;  // empty: the approval counts
  bool needsRoot = false;
};

void WriteFile(const fs::path& file, mode_t mode) {
  std::ofstream(file) << kPlanted << "\n";
  ::chmod(file.c_str(), mode);
}
fs::path File(const fs::path& folder) { return folder / "approved-origins"; }

const ApprovalsCase kCases[] = {
    {"OwnerOnly", [](const fs::path& f) { WriteFile(File(f), 0600); }, ""},
    {"Mode0666", [](const fs::path& f) { WriteFile(File(f), 0666); }, "it may be written by other users"},
    {"GroupWritable", [](const fs::path& f) { WriteFile(File(f), 0620); }, "it may be written by its group"},
    {"ALink",
     [](const fs::path& f) {
       WriteFile(f.parent_path() / "elsewhere", 0600);
       fs::create_symlink(f.parent_path() / "elsewhere", File(f));
     },
     "it is a symbolic link"},
    {"InAFolderOpenToAll",
     [](const fs::path& f) {
       WriteFile(File(f), 0600);
       ::chmod(f.c_str(), 0777);
     },
     "agent: it may be written by other users"},
    {"AnotherUsers",
     [](const fs::path& f) {
       WriteFile(File(f), 0600);
       (void)::chown(File(f).c_str(), kNobody, kNobody);
     },
     "it belongs to another user (uid 65534)", true},
};

class ApprovalsFile : public ::testing::TestWithParam<ApprovalsCase> {
 protected:
  void SetUp() override {
    // A pinentry that cancels every question.
    fs::path pinentry = home.Root() / "pinentry-cancel";
    std::ofstream(pinentry) << "#!/bin/sh\necho 'OK Pleased to meet you'\n"
                            << "while read -r line; do case \"$line\" in\n"
                            << "  CONFIRM*) echo 'ERR 83886179 Operation cancelled' ;;\n"
                            << "  BYE*) echo OK; exit 0 ;;\n  *) echo OK ;;\nesac; done\n";
    fs::permissions(pinentry, fs::perms::owner_all);
    home.WriteSettings("PinEntryProgram = \"" + pinentry.string() + "\"\n");
  }
  test::TempHome home;
};

TEST_P(ApprovalsFile, CountsOnlyWhenNobodyElseCouldHaveWrittenIt) {
  const ApprovalsCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const fs::path folder = home.Home() / "agent";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  c.make(folder);
  const bool counts = std::string(c.reason).empty();

  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  EXPECT_EQ(Page(agent.Port()).Admission(kPlanted), counts ? 101 : 4403);
  EXPECT_EQ(Page(agent.Port()).Open("http://127.0.0.1:" + std::to_string(agent.Port())), 101);
  EXPECT_EQ(agent.Stop(), 0);
  const std::string said = "the approved origins in " + File(folder).string() + " are ignored: ";
  const std::string& err = agent.Stderr();
  if (counts) {
    EXPECT_EQ(err.find(said), std::string::npos) << err;
  } else {
    std::size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_NE(err.find(c.reason, at), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ApprovalsFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::host
