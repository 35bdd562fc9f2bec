// The file chooser: which program runs with which arguments, what its answers mean, and a
// chooser that never answers.
#include "platform/ui/file_chooser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/config/settings.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

class FileChooserTest : public ::testing::Test {
 protected:
  // An executable `name` in the test's own PATH folder, running `body`.
  fs::path Program(const std::string& name, const std::string& body) {
    fs::create_directories(Bin());
    const fs::path path = Bin() / name;
    test::WriteText(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path Bin() const { return m_home.Root() / "bin"; }
  // Runs the chooser and waits for its answer.
  static ChooserAnswer Ask(FileChooserRun& run, const ChooserRequest& request) {
    std::mutex lock;
    std::condition_variable answered;
    std::optional<ChooserAnswer> answer;
    std::string error;
    if (!run.Start(
            request,
            [&](ChooserAnswer a) {
              std::lock_guard hold(lock);
              answer = std::move(a);
              answered.notify_one();
            },
            &error))
      return {{}, "not started: " + error};
    std::unique_lock hold(lock);
    answered.wait(hold, [&] { return answer.has_value(); });
    return *answer;
  }

  test::TempHome m_home;
  test::ScopedEnv m_env;
};

TEST_F(FileChooserTest, TheSettingElseZenityElseKdialog) {
  m_env.Set("PATH", Bin().string());
  const fs::path set = Program("mine", "");
  const std::string zenity = (Bin() / "zenity").string(), kdialog = (Bin() / "kdialog").string();
  const struct {
    const char* name;
    bool setting, hasZenity, hasKdialog, save;
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {"the setting", true, true, true, true, {set.string(), "--file-selection", "--save", "--title", "T"}, ""},
      {"zenity to open", false, true, true, false, {zenity, "--file-selection", "--title", "T"}, ""},
      {"zenity to save", false, true, false, true, {zenity, "--file-selection", "--save", "--title", "T"}, ""},
      {"kdialog to open", false, false, true, false, {kdialog, "--getopenfilename", "--title", "T"}, ""},
      {"kdialog to save", false, false, true, true, {kdialog, "--getsavefilename", "--title", "T"}, ""},
      {"neither", false, false, false, false, {}, "no file chooser is installed (zenity or kdialog)"},
  };
  for (const auto& c : cases) {
    fs::remove(zenity);
    fs::remove(kdialog);
    if (c.hasZenity) Program("zenity", "");
    if (c.hasKdialog) Program("kdialog", "");
    m_home.WriteSettings(c.setting ? "FileChooserProgram = \"" + set.string() + "\"\n" : "");
    std::string error;
    EXPECT_EQ(ChooserCommand({c.save, "T"}, &error), c.argv) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  m_home.WriteSettings("FileChooserProgram = \"/nonexistent/chooser\"\n");
  std::string error;
  EXPECT_TRUE(ChooserCommand({}, &error).empty());
  EXPECT_EQ(error, "the file chooser /nonexistent/chooser cannot be run");
}

TEST_F(FileChooserTest, AnswersArePathsNothingOrReasons) {
  const struct {
    const char* name;
    std::string body;
    std::string path, error;
  } cases[] = {
      {"a path", "echo /home/me/a.txt\n", "/home/me/a.txt", ""},
      {"only the first line", "printf '/a\\n/b\\n'\n", "/a", ""},
      {"cancelled", "exit 1\n", "", ""},
      {"a relative path", "echo a.txt\n", "", "the file chooser answered with no absolute path"},
      {"nothing printed", "exit 0\n", "", "the file chooser answered with no absolute path"},
      {"a failure", "exit 5\n", "", "the file chooser ended with status 5"},
      {"killed", "kill -9 $$\n", "", "the file chooser ended with status 137"},
  };
  for (const auto& c : cases) {
    m_home.WriteSettings("FileChooserProgram = \"" + Program("chooser", c.body).string() + "\"\n");
    FileChooserRun run(std::chrono::seconds(30));
    ChooserAnswer answer = Ask(run, {});
    EXPECT_EQ(answer.path, c.path) << c.name;
    EXPECT_EQ(answer.error, c.error) << c.name;
  }
}

TEST_F(FileChooserTest, AChooserThatNeverAnswersIsClosedAtItsLimit) {
  const fs::path pidFile = m_home.Root() / "pid";
  m_home.WriteSettings("FileChooserProgram = \"" +
                       Program("chooser", "echo $$ > '" + pidFile.string() + "'\nexec sleep 600\n").string() + "\"\n");
  FileChooserRun run(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  ChooserAnswer answer = Ask(run, {});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(answer.error, "the file chooser gave no answer in time");
  EXPECT_NE(::kill(std::stoi(test::ReadText(pidFile)), 0), 0);
}

}  // namespace
}  // namespace quor::platform
