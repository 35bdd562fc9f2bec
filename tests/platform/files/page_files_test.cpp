// Resolving a page's paths beneath its folder: links, "..", absolute paths, odd names; the
// outputs a page may make; and the default folder.
#include "platform/files/page_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

// root/secret lies outside the page folder root/page; inside it, links lead in and out.
class PageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Folder() / "sub");
    test::WriteText(m_home.Root() / "secret", "secret");
    test::WriteText(Folder() / "in.txt", "inside");
    test::WriteText(Folder() / "sub" / "deep.txt", "deep");
    fs::create_symlink("in.txt", Folder() / "inner");
    fs::create_symlink("../secret", Folder() / "outer");
    fs::create_symlink(m_home.Root() / "secret", Folder() / "abs");
    fs::create_symlink("..", Folder() / "up");
    fs::create_symlink("/proc/self/cwd", Folder() / "cwd");
    fs::create_symlink("../made", Folder() / "dangling");
    ASSERT_EQ(::mkfifo((Folder() / "fifo").c_str(), 0600), 0);
  }

  fs::path Folder() const { return m_home.Root() / "page"; }
  static std::string Read(const UniqueFd& fd) {
    std::string text(64, '\0');
    ssize_t n = ::pread(fd.Get(), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  test::TempHome m_home;
};

TEST_F(PageFilesTest, PathsResolveBeneathTheFolderOnly) {
  UniqueFd folder(::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.Valid());
  std::string longPath;
  while (longPath.size() < 5000) longPath += "sub/../";
  longPath += "in.txt";
  // What each path opens to (empty: refused) with openat2 and with the walk, which follows
  // no link at all.
  const struct {
    const char* name;
    std::string path;
    std::string beneath, walk;
  } cases[] = {
      {"a name", "in.txt", "inside", "inside"},
      {"a name in a folder", "sub/deep.txt", "deep", "deep"},
      {"dot segments that stay inside", "./sub/../sub/./deep.txt", "deep", "deep"},
      {"doubled slashes", "sub//deep.txt", "deep", "deep"},
      {"a link inside the folder", "inner", "inside", ""},
      {"up out of the folder", "../secret", "", ""},
      {"down and up out of it", "sub/../../secret", "", ""},
      {"an absolute path", (m_home.Root() / "secret").string(), "", ""},
      {"a link out of the folder", "outer", "", ""},
      {"an absolute link", "abs", "", ""},
      {"a folder link out", "up/secret", "", ""},
      {"a link to a magic link", "cwd/in.txt", "", ""},
      {"the magic link itself", "/proc/self/cwd/in.txt", "", ""},
      {"empty", "", "", ""},
      {"a zero byte", std::string("in.txt\0/../outer", 16), "", ""},
      {"a file with a trailing slash", "in.txt/", "", ""},
      {"missing", "nothing.txt", "", ""},
      {"longer than a path may be", longPath, "", ""},
  };
  for (const auto& c : cases) {
    UniqueFd beneath = OpenBeneath(folder.Get(), c.path, O_RDONLY | O_CLOEXEC, 0);
    UniqueFd walk = OpenBeneathByWalk(folder.Get(), c.path, O_RDONLY | O_CLOEXEC, 0);
    EXPECT_EQ(beneath.Valid() ? Read(beneath) : "", c.beneath) << c.name;
    EXPECT_EQ(walk.Valid() ? Read(walk) : "", c.walk) << c.name;
  }
}

TEST_F(PageFilesTest, PageReadsItsFolderAndItsPicksAndNothingElse) {
  PageFolderScope page(Folder());
  page.AddPick((m_home.Root() / "secret").string());
  const struct {
    const char* name;
    std::string path;
    std::string content;  // empty: refused
  } cases[] = {
      {"relative", "in.txt", "inside"},
      {"absolute inside the folder", (Folder() / "sub" / "deep.txt").string(), "deep"},
      {"the picked file by its exact path", (m_home.Root() / "secret").string(), "secret"},
      {"the picked file by another spelling", (Folder() / ".." / "secret").string(), ""},
      {"the folder's own path", Folder().string(), ""},
      {"a tilde is no home folder", "~/in.txt", ""},
      {"a link out", "outer", ""},
      {"up and out", "../secret", ""},
      {"a folder", "sub", ""},
      {"a FIFO, without waiting for a writer", "fifo", ""},
      {"a zero byte ends no name early", std::string("in.txt\0.bak", 11), ""},
      {"outside", "/etc/hostname", ""},
  };
  for (const auto& c : cases) {
    struct stat st {};
    UniqueFd fd = page.OpenForReading(c.path, &st);
    EXPECT_EQ(fd.Valid() ? Read(fd) : "", c.content) << c.name;
    if (fd.Valid()) {
      EXPECT_EQ(st.st_size, static_cast<off_t>(c.content.size())) << c.name;
    }
  }
}

TEST_F(PageFilesTest, PageOutputsAreNewOwnerOnlyFilesInsideTheFolder) {
  PageFolderScope page(Folder());
  const fs::path picked = m_home.Root() / "picked-out";
  page.AddPick(picked.string());
  const struct stat none {};
  const struct {
    const char* name;
    std::string path;
    fs::path created;  // empty: refused
  } cases[] = {
      {"a new name", "new.bin", Folder() / "new.bin"},
      {"a new name in a folder", "sub/new.bin", Folder() / "sub" / "new.bin"},
      {"a picked new file outside", picked.string(), picked},
      {"a name that exists", "in.txt", {}},
      {"a link that exists", "inner", {}},
      {"a dangling link out", "dangling", {}},
      {"up and out", "../escape", {}},
      {"a folder link out", "up/escape", {}},
      {"absolute outside", (m_home.Root() / "escape").string(), {}},
      {"a FIFO", "fifo", {}},
  };
  for (const auto& c : cases) {
    UniqueFd fd = page.CreateOutput(c.path, none);
    EXPECT_EQ(fd.Valid(), !c.created.empty()) << c.name;
    if (!fd.Valid()) continue;
    EXPECT_EQ(test::FileMode(c.created), 0600u) << c.name;
  }
  EXPECT_EQ(test::ReadText(Folder() / "in.txt"), "inside");
  EXPECT_EQ(test::ReadText(m_home.Root() / "secret"), "secret");
  for (const char* name : {"made", "escape"}) EXPECT_FALSE(fs::exists(m_home.Root() / name)) << name;
  // A pick is written once: the file it made now exists.
  EXPECT_FALSE(page.CreateOutput(picked.string(), none).Valid());
}

TEST_F(PageFilesTest, TheFolderIsMadeOwnerOnlyWhenFirstNeeded) {
  const fs::path folder = m_home.Root() / "docs" / "QuorApp";
  PageFolderScope page(folder);
  EXPECT_FALSE(fs::exists(folder));
  const struct stat none {};
  EXPECT_TRUE(page.CreateOutput("first.bin", none).Valid());
  EXPECT_EQ(test::FileMode(folder), 0700u);
}

// The user's own programs keep full paths: an existing output is emptied and rewritten, but
// never when it is the input itself.
TEST_F(PageFilesTest, FullPathsTruncateAnOutputButNeverTheInput) {
  auto full = FullPathScope();
  struct stat input {};
  UniqueFd in = full->OpenForReading((Folder() / "in.txt").string(), &input);
  ASSERT_TRUE(in.Valid());
  EXPECT_FALSE(full->CreateOutput((Folder() / "inner").string(), input).Valid());
  EXPECT_EQ(test::ReadText(Folder() / "in.txt"), "inside");
  EXPECT_TRUE(full->CreateOutput((m_home.Root() / "secret").string(), input).Valid());
  EXPECT_EQ(test::ReadText(m_home.Root() / "secret"), "");
}

TEST(PageFileFolderTest, SettingElseDocumentsFolderElseHome) {
  test::TempHome home;
  test::ScopedEnv env;
  env.Set("HOME", home.Home().string());
  EXPECT_EQ(PageFileFolder(), home.Home() / "QuorApp");
  fs::create_directories(home.ConfigHome());
  std::ofstream(home.ConfigHome() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(PageFileFolder(), home.Home() / "Papers" / "QuorApp");
  home.WriteSettings("PageFileFolder = \"/srv/pages\"\n");
  EXPECT_EQ(PageFileFolder(), "/srv/pages");
}

}  // namespace
}  // namespace quor::platform
