#include "platform/files/temp_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/config/narrow_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

// Lower-case, version 4 (the "4"), RFC 4122 variant (8, 9, a or b).
const std::regex kUuidName("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

mode_t Mode(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Both folders the path can come from, inside a fresh folder, with the settings' default
// code page (GBK), so a path's narrow form is known.
class TempOutputTest : public ::testing::Test {
 protected:
  TempOutputTest() {
    fs::create_directories(RuntimeDir());
    fs::create_directories(TmpDir());
    m_env.Set("XDG_RUNTIME_DIR", RuntimeDir());
    m_env.Set("TMPDIR", TmpDir());
  }
  ~TempOutputTest() override {
    // A file made in the real /tmp goes again; the folder may be another run's as well.
    for (const auto& f : m_madeOutside) fs::remove(f);
  }

  fs::path RuntimeDir() const { return m_home.Root() / "run"; }
  fs::path TmpDir() const { return m_home.Root() / "tmp"; }
  static std::string UidFolderName() { return "quorapp-" + std::to_string(geteuid()); }

  // The call, with the file-system form of its result.
  std::string Make() {
    std::string narrow = MakeTempOutputPath();
    std::string fsPath = narrow.empty() ? "" : NarrowPathToFs(narrow);
    if (!fsPath.empty() && fsPath.rfind(m_home.Root().string(), 0) != 0) m_madeOutside.push_back(fsPath);
    return fsPath;
  }

  test::TempHome m_home;
  test::ScopedEnv m_env;
  std::vector<fs::path> m_madeOutside;
};

// Which folder the environment picks, and the shape of everything made there.
struct FolderCase {
  const char* name;
  const char* runtimeDir;  // "@" stands for the test's folder; nullptr unsets
  const char* tmpDir;
  const char* folder;  // expected, "@" as above
};

const FolderCase kFolderCases[] = {
    {"RuntimeDirWins", "@/run", "@/tmp", "@/run/quorapp"},
    {"EmptyRuntimeDirFallsBackToTmpdir", "", "@/tmp", "@/tmp/quorapp-UID"},
    {"UnsetRuntimeDirFallsBackToTmpdir", nullptr, "@/tmp", "@/tmp/quorapp-UID"},
    {"RelativeRuntimeDirIsIgnored", "run", "@/tmp", "@/tmp/quorapp-UID"},
    {"TrailingSlashOfTmpdirIsNotDoubled", nullptr, "@/tmp/", "@/tmp/quorapp-UID"},
    {"UnsetTmpdirMeansSlashTmp", nullptr, nullptr, "/tmp/quorapp-UID"},
    {"EmptyTmpdirMeansSlashTmp", "", "", "/tmp/quorapp-UID"},
};

class TempOutputFolder : public TempOutputTest, public ::testing::WithParamInterface<FolderCase> {
 protected:
  std::optional<std::string> Expand(const char* text) const {
    if (!text) return std::nullopt;
    std::string s = text;
    if (s.starts_with("@")) s = m_home.Root().string() + s.substr(1);
    if (s.ends_with("UID")) s = s.substr(0, s.size() - 3) + std::to_string(geteuid());
    return s;
  }
};

TEST_P(TempOutputFolder, PrivateEmptyFileWithUuidName) {
  const FolderCase& c = GetParam();
  auto runtime = Expand(c.runtimeDir);
  auto tmp = Expand(c.tmpDir);
  for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"TMPDIR", tmp}}) {
    if (value)
      m_env.Set(name, *value);
    else
      m_env.Unset(name);
  }

  const fs::path path = Make();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.parent_path().string(), *Expand(c.folder));
  EXPECT_TRUE(std::regex_match(path.filename().string(), kUuidName)) << path;
  EXPECT_EQ(Mode(path.parent_path()), S_IFDIR | 0700);
  EXPECT_EQ(Mode(path), S_IFREG | 0600);
  EXPECT_EQ(fs::file_size(path), 0u);
}

INSTANTIATE_TEST_SUITE_P(Env, TempOutputFolder, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An independent parser agrees that the name is a canonical random UUID.
TEST_F(TempOutputTest, PythonReadsTheNameAsCanonicalVersion4Uuid) {
  const fs::path path = Make();
  ASSERT_FALSE(path.empty());
  const std::string name = path.filename().string();
  const char* check =
      "import sys, uuid\n"
      "s = sys.argv[1]\n"
      "u = uuid.UUID(s)\n"
      "assert u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == s, s\n";
  test::ProcessResult r = test::RunProcess({test::ProgramOnPath("python3"), "-c", check, name}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(TempOutputTest, EveryCallMakesItsOwnFile) {
  const fs::path a = Make();
  const fs::path b = Make();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_TRUE(fs::is_regular_file(b));
}

// Workers of several batches may ask at once, the first of them while the folder is made.
TEST_F(TempOutputTest, ConcurrentCallsAllSucceedWithDistinctFiles) {
  constexpr int kThreads = 8, kEach = 16;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&made, t] {
        for (int i = 0; i < kEach; ++i) made[t].push_back(MakeTempOutputPath());
      });
  }
  std::set<std::string> distinct;
  for (const auto& list : made)
    for (const auto& p : list) {
      EXPECT_FALSE(p.empty());
      distinct.insert(p);
    }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The folder's name handed out in the code page, and that narrow text names the file.
TEST_F(TempOutputTest, PathIsNarrowTextOfTheCodePage) {
  const fs::path runtime = m_home.Root() / "\xe4\xb8\xb4\xe6\x97\xb6";  // 临时
  fs::create_directory(runtime);
  m_env.Set("XDG_RUNTIME_DIR", runtime);
  const std::string narrow = MakeTempOutputPath();
  ASSERT_FALSE(narrow.empty());
  EXPECT_EQ(narrow.rfind(m_home.Root().string() + "/\xc1\xd9\xca\xb1/quorapp/", 0), 0u) << narrow;
  EXPECT_TRUE(fs::is_regular_file(NarrowPathToFs(narrow)));
}

// A folder name the code page cannot hold would come back as "?" and name another file:
// no path, and nothing made there.
TEST_F(TempOutputTest, FolderTheCodePageCannotNameGivesNothing) {
  const fs::path runtime = m_home.Root() / "\xf0\x9f\x94\x92";  // U+1F512, not in GBK
  fs::create_directory(runtime);
  m_env.Set("XDG_RUNTIME_DIR", runtime);
  EXPECT_EQ(MakeTempOutputPath(), "");
  EXPECT_TRUE(fs::is_empty(runtime));
}

// A folder of ours that someone opened up is closed again before a file goes in.
TEST_F(TempOutputTest, LooseModeOfOurFolderIsTightened) {
  const fs::path folder = RuntimeDir() / "quorapp";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  const fs::path path = Make();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(Mode(folder), S_IFDIR | 0700);
}

// A restrictive umask still gives a folder we can create in and a file we can write.
TEST_F(TempOutputTest, UmaskDoesNotLeaveFolderOrFileUnusable) {
  const mode_t old = umask(0277);
  const fs::path path = Make();
  umask(old);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(Mode(path.parent_path()), S_IFDIR | 0700);
  EXPECT_EQ(Mode(path), S_IFREG | 0600);
}

// Whatever stands where the folder should be and is no folder of ours is refused, and
// nothing is made through it.
TEST_F(TempOutputTest, SymlinkInPlaceOfTheFolderIsRefused) {
  const fs::path target = m_home.Root() / "elsewhere";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  fs::create_directory_symlink(target, RuntimeDir() / "quorapp");
  EXPECT_EQ(MakeTempOutputPath(), "");
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_symlink(RuntimeDir() / "quorapp"));
}

TEST_F(TempOutputTest, FileInPlaceOfTheFolderIsRefused) {
  std::ofstream(RuntimeDir() / "quorapp") << "not a folder";
  EXPECT_EQ(MakeTempOutputPath(), "");
  EXPECT_EQ(Mode(RuntimeDir() / "quorapp"), S_IFREG | 0644);
}

TEST_F(TempOutputTest, MissingRuntimeDirGivesNothing) {
  m_env.Set("XDG_RUNTIME_DIR", m_home.Root() / "absent");
  EXPECT_EQ(MakeTempOutputPath(), "");
  EXPECT_FALSE(fs::exists(m_home.Root() / "absent"));
}

// Only root can give a folder to another user, as someone sharing /tmp could have made it.
TEST_F(TempOutputTest, FolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by someone else";
  const fs::path folder = RuntimeDir() / "quorapp";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(MakeTempOutputPath(), "");
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quor::platform
