#include "engine/core/diag_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_home.h"

namespace quor::engine {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CDiagLog, WritesOnlyWhileTheFolderExists) {
  test::TempHome home;
  std::filesystem::path folder = home.Home() / "qor_log";
  CDiagLog().WriteLine("dropped");
  EXPECT_FALSE(std::filesystem::exists(folder));  // never created by the log

  std::filesystem::create_directory(folder);
  std::ofstream(folder / "QUORAPPCtrl.log") << "earlier\n";
  CDiagLog().WriteLine("CertOpenStore fail");
  CDiagLog().WriteLine("pbCert\xCA\xA7\xB0\xDC");  // narrow bytes as they are
  EXPECT_EQ(ReadAll(folder / "QUORAPPCtrl.log"), "earlier\nCertOpenStore fail\npbCert\xCA\xA7\xB0\xDC\n");
}

TEST(CDiagLog, FollowsTheLogFolderSetting) {
  test::TempHome home;
  std::filesystem::path folder = home.Root() / "elsewhere";
  std::filesystem::create_directory(folder);
  home.WriteSettings("LogFolder = \"" + folder.string() + "\"\n");
  CDiagLog().WriteLine("x");
  EXPECT_EQ(ReadAll(folder / "QUORAPPCtrl.log"), "x\n");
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
}  // namespace quor::engine
