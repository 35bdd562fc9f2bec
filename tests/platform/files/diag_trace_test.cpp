#include "platform/files/diag_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/config/settings.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

class DiagTraceTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return CurrentSettings()->LogFolder; }
  std::string LogText() const {
    std::ifstream in(Folder() / "QUORAPPCtrl.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempHome m_home{"", test::TempHome::Registration::None};
};

// A line that found no folder turns the per-call writers off, without making the folder.
TEST_F(DiagTraceTest, AMissingFolderIsRememberedAndNeverMade) {
  EXPECT_TRUE(TraceMayBeOn()) << "nothing tried yet";
  AppendTraceLine("dropped");
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_FALSE(TraceMayBeOn());
  EXPECT_FALSE(TraceMayBeOn()) << "asking again does not look again";
}

// Whatever was remembered, a line is still tried: a folder made just before is written to,
// and the per-call writers see the log on at once.
TEST_F(DiagTraceTest, ALineTriesTheFolderAndTurnsTheWatchOn) {
  AppendTraceLine("dropped");
  ASSERT_FALSE(TraceMayBeOn());
  fs::create_directory(Folder());
  AppendTraceLine("kept");
  EXPECT_TRUE(TraceMayBeOn());
  EXPECT_EQ(LogText(), "kept\n");
}

// The ways a missing folder stops being remembered: a test forgets it, the setting names
// another folder, or a second passes.
TEST_F(DiagTraceTest, AMissingFolderIsLookedAtAgain) {
  AppendTraceLine("dropped");
  ASSERT_FALSE(TraceMayBeOn());
  ForgetMissingTraceFolder();
  EXPECT_TRUE(TraceMayBeOn());

  AppendTraceLine("dropped");
  ASSERT_FALSE(TraceMayBeOn());
  const fs::path elsewhere = m_home.Root() / "elsewhere";
  m_home.WriteSettings("LogFolder = \"" + elsewhere.string() + "\"\n");
  EXPECT_TRUE(TraceMayBeOn());

  AppendTraceLine("dropped");
  ASSERT_FALSE(TraceMayBeOn());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(TraceMayBeOn());
}

// A folder removed while the log is on is noticed by the next line that tries it.
TEST_F(DiagTraceTest, AFolderRemovedTurnsTheWatchOff) {
  fs::create_directory(Folder());
  AppendTraceLine("kept");
  ASSERT_TRUE(TraceMayBeOn());
  fs::remove_all(Folder());
  AppendTraceLine("dropped");
  EXPECT_FALSE(TraceMayBeOn());
}

// Settings built in code may leave the folder unnamed: that is the log off, not the current folder.
TEST_F(DiagTraceTest, NoFolderNamedIsOff) {
  Settings s;
  s.LogFolder.clear();
  OverrideSettings(s);
  EXPECT_FALSE(TraceMayBeOn());
}

}  // namespace
}  // namespace quor::platform
