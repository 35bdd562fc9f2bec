#include "core/diag_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/file_text.h"
#include "support/temp_home.h"

namespace quor::core {
namespace {

TEST(CDiagLog, WritesOnlyWhileTheFolderExists) {
  test::TempHome home;
  std::filesystem::path folder = home.Home() / "qor_log";
  CDiagLog().WriteLine("dropped");
  EXPECT_FALSE(std::filesystem::exists(folder));  // never created by the log

  std::filesystem::create_directory(folder);
  std::ofstream(folder / "QUORAPPCtrl.log") << "earlier\n";
  CDiagLog().WriteLine("CertOpenStore fail");
  CDiagLog().WriteLine("pbCert\xCA\xA7\xB0\xDC");  // narrow bytes as they are
  EXPECT_EQ(test::ReadText(folder / "QUORAPPCtrl.log"), "earlier\nCertOpenStore fail\npbCert\xCA\xA7\xB0\xDC\n");
}

TEST(CDiagLog, FollowsTheLogFolderSetting) {
  test::TempHome home;
  std::filesystem::path folder = home.Root() / "elsewhere";
  std::filesystem::create_directory(folder);
  home.WriteSettings("LogFolder = \"" + folder.string() + "\"\n");
  CDiagLog().WriteLine("x");
  EXPECT_EQ(test::ReadText(folder / "QUORAPPCtrl.log"), "x\n");
}

// The trace names the origins that connected: a file it makes is the owner's alone, whatever
// the umask; what it finds at the name is never widened, followed or waited on.
TEST(CDiagLog, WhatItFindsAtTheName) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    void (*prepare)(const fs::path& log, const fs::path& target);
    const char* logText;     // after the write; nullptr: no regular file there
    unsigned logMode;        // the file's mode then
    const char* targetText;  // a link's target after the write
  } cases[] = {
      {"nothing: made owner-only", [](const fs::path&, const fs::path&) {}, "line\n", 0600, nullptr},
      {"an older file keeps its mode",
       [](const fs::path& log, const fs::path&) {
         std::ofstream(log) << "old\n";
         fs::permissions(log, fs::perms(0640));
       },
       "old\nline\n", 0640, nullptr},
      {"a link is not followed",
       [](const fs::path& log, const fs::path& target) {
         std::ofstream(target) << "keep\n";
         fs::create_symlink(target, log);
       },
       nullptr, 0, "keep\n"},
      {"a FIFO is not waited on",
       [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, nullptr, 0, nullptr},
  };
  const mode_t umaskBefore = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path folder = home.Home() / "qor_log", log = folder / "QUORAPPCtrl.log";
    fs::create_directory(folder);
    c.prepare(log, home.Root() / "target");
    CDiagLog().WriteLine("line");
    if (c.logText) {
      EXPECT_EQ(test::ReadText(log), c.logText);
      EXPECT_EQ(test::FileMode(log), c.logMode);
    }
    if (c.targetText) {
      EXPECT_EQ(test::ReadText(home.Root() / "target"), c.targetText);
    }
  }
  ::umask(umaskBefore);
}

// Settings built in code can leave LogFolder empty; that must not mean the current folder.
TEST(CDiagLog, EmptyLogFolderWritesNothing) {
  test::TempHome home;
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home.Root());
  platform::Settings s;
  s.LogFolder.clear();
  platform::OverrideSettings(s);
  CDiagLog().WriteLine("x");
  bool written = std::filesystem::exists(home.Root() / "QUORAPPCtrl.log");
  std::filesystem::current_path(before);
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace quor::core
