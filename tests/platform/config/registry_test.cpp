// The registry file: its keys and values, the file's shape on disk, damage, links and
// concurrent changes.
#include "platform/config/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_text.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegistryTree, KeysAreMadeWithTheirParentsAndMatchIgnoringCase) {
  RegistryTree tree;
  tree.SetValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel", "Apartment");
  EXPECT_TRUE(tree.KeyExists("CLSID"));
  EXPECT_TRUE(tree.KeyExists("clsid\\{ab}"));
  ASSERT_NE(tree.GetValue("Clsid\\{aB}\\inprocserver32", "threadingmodel"), nullptr);
  EXPECT_EQ(*tree.GetValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(tree.GetValue("CLSID\\{AB}\\InprocServer32", ""), nullptr);  // no default value set

  // Setting again under another case replaces, and keeps the first spelling of the name.
  tree.SetValue("CLSID\\{ab}\\INPROCSERVER32", "THREADINGMODEL", "Both");
  EXPECT_EQ(*tree.GetValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(tree.Subkeys("CLSID\\{AB}"), std::vector<std::string>{"InprocServer32"});
}

TEST(RegistryTree, DeletingATreeTakesOnlyWhatIsBelowIt) {
  RegistryTree tree;
  tree.SetValue("CLSID\\{A}\\InprocServer32", "", "a.so");
  tree.SetValue("CLSID\\{A}\\Implemented Categories\\{C}", "", "");
  // Names that share the key's text but are not below it.
  tree.SetValue("CLSID\\{A}x", "", "other");
  tree.SetValue("CLSID\\{A", "", "prefix");
  tree.SetValue("CLSID\\{B}", "", "b");

  EXPECT_TRUE(tree.DeleteKeyTree("clsid\\{a}"));
  EXPECT_FALSE(tree.KeyExists("CLSID\\{A}"));
  EXPECT_FALSE(tree.KeyExists("CLSID\\{A}\\InprocServer32"));
  EXPECT_FALSE(tree.KeyExists("CLSID\\{A}\\Implemented Categories\\{C}"));
  EXPECT_EQ(tree.Subkeys("CLSID"), (std::vector<std::string>{"{A", "{A}x", "{B}"}));
  EXPECT_FALSE(tree.DeleteKeyTree("CLSID\\{A}"));
}

TEST(RegistryTree, TextRoundTripsEveryKeyAndValue) {
  RegistryTree tree;
  tree.SetValue("Component Categories\\{C}", "409", "中文 \"quoted\" \\ back");
  tree.SetValue("A\\B", "", "");
  tree.CreateKey("Empty\\Key");
  std::string why;
  std::optional<RegistryTree> back = RegistryFromText(RegistryToText(tree), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(*back, tree);
}

class RegistryFile : public ::testing::Test {
 protected:
  fs::path Folder() const { return home.Root() / "config" / "quorapp"; }
  fs::path File() const { return Folder() / "registry.json"; }

  test::TempHome home{"", test::TempHome::Registration::None};
  Registry registry{File()};
};

TEST_F(RegistryFile, IsTheUsersAloneEvenUnderAWideUmask) {
  mode_t old = ::umask(0);
  std::string error;
  bool ok = registry.SetValue("Key", "", "value", &error);
  ::umask(old);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(test::FileMode(File()), 0600u);
  EXPECT_EQ(test::FileMode(Folder()), 0700u);
  EXPECT_EQ(registry.GetValue("key", "", &error), "value");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(RegistryFile, AnOwnFolderOfWiderModeIsMadePrivate) {
  fs::create_directories(Folder());
  fs::permissions(Folder(), fs::perms(0755));
  std::string error;
  ASSERT_TRUE(registry.SetValue("Key", "", "value", &error)) << error;
  EXPECT_EQ(test::FileMode(Folder()), 0700u);
}

TEST_F(RegistryFile, ReadingAMissingRegistryCreatesNothing) {
  std::string error = "stale";
  std::optional<RegistryTree> tree = registry.Read(&error);
  ASSERT_TRUE(tree) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(tree->Keys().empty());
  EXPECT_EQ(registry.GetValue("Key", "", &error), std::nullopt);
  EXPECT_FALSE(registry.DeleteKeyTree("Key", &error));
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(fs::exists(home.Root() / "config"));
}

struct Damage {
  const char* name;
  const char* text;
};

const Damage kDamage[] = {
    {"NotJson", "CLSID\\{A} = b\n"},
    {"Truncated", "{\"QuorApp registry\": 1, \"keys\": {\"A\": {\"\": \"b\"}"},
    {"Empty", ""},
    {"NoFormatName", "{\"keys\": {}}"},
    {"OtherVersion", "{\"QuorApp registry\": 2, \"keys\": {}}"},
    {"KeysNotAnObject", "{\"QuorApp registry\": 1, \"keys\": []}"},
    {"KeyNotAnObject", "{\"QuorApp registry\": 1, \"keys\": {\"A\": \"b\"}}"},
    {"ValueNotText", "{\"QuorApp registry\": 1, \"keys\": {\"A\": {\"\": 1}}}"},
    {"EmptyKeyName", "{\"QuorApp registry\": 1, \"keys\": {\"\": {}}}"},
};

class DamagedRegistry : public RegistryFile, public ::testing::WithParamInterface<Damage> {};

// Taken for empty, a damaged registry would be overwritten by the next change and every
// other server's registration lost.
TEST_P(DamagedRegistry, IsAnErrorNamingTheFileAndIsLeftAsItIs) {
  fs::create_directories(Folder());
  test::WriteText(File(), GetParam().text);
  std::string error;
  EXPECT_FALSE(registry.Read(&error));
  EXPECT_NE(error.find(File().string()), std::string::npos) << error;
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(registry.SetValue("Key", "", "value", &error));
  EXPECT_NE(error.find(File().string()), std::string::npos) << error;
  EXPECT_EQ(test::ReadText(File()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedRegistry, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryFile, ALinkInItsPlaceIsRefusedAndItsTargetUntouched) {
  fs::create_directories(Folder());
  const fs::path target = home.Root() / "elsewhere.json";
  Registry elsewhere(target);
  std::string error;
  ASSERT_TRUE(elsewhere.SetValue("Theirs", "", "kept", &error)) << error;
  const std::string before = test::ReadText(target);
  fs::create_symlink(target, File());

  EXPECT_FALSE(registry.Read(&error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_FALSE(registry.SetValue("Key", "", "value", &error));
  EXPECT_EQ(test::ReadText(target), before);
  EXPECT_TRUE(fs::is_symlink(File()));
}

TEST_F(RegistryFile, AFolderThatIsALinkIsRefused) {
  fs::create_directories(home.Root() / "config");
  fs::create_directories(home.Root() / "real");
  fs::create_directory_symlink(home.Root() / "real", Folder());
  std::string error;
  EXPECT_FALSE(registry.SetValue("Key", "", "value", &error));
  EXPECT_NE(error.find(Folder().string()), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(home.Root() / "real"));
}

// A registry that someone else could have written could point every host at their module:
// it is refused, with the reason, and left as it is. SIGALRM ends a test that blocks on a FIFO.
struct Untrusted {
  const char* name;
  const char* text;  // the registry's content, unless `fifo`
  mode_t fileMode, folderMode;
  uid_t fileOwner, folderOwner;  // 0: as created
  const char* reason;
  bool fifo = false;
};

constexpr const char* kValid = "{\"QuorApp registry\": 1, \"keys\": {\"Theirs\": {\"\": \"planted\"}}}";
constexpr uid_t kNobody = 65534;

const Untrusted kUntrusted[] = {
    {"Mode0666", kValid, 0666, 0755, 0, 0, "is refused: it may be written by other users"},
    {"GroupWritable", kValid, 0620, 0700, 0, 0, "is refused: it may be written by its group"},
    {"InAFolderOpenToAll", kValid, 0600, 0777, 0, 0, "quorapp: it may be written by other users"},
    {"InAGroupWritableFolder", kValid, 0600, 0770, 0, 0, "quorapp: it may be written by its group"},
    {"AnotherUsers", kValid, 0600, 0700, kNobody, 0, "is refused: it belongs to another user (uid 65534)"},
    {"InAnotherUsersFolder", kValid, 0600, 0755, 0, kNobody, "quorapp: it belongs to another user"},
    {"Fifo", "", 0600, 0700, 0, 0, "is refused: it is not a regular file", true},
};

class UntrustedRegistry : public RegistryFile, public ::testing::WithParamInterface<Untrusted> {};

TEST_P(UntrustedRegistry, IsRefusedWithItsReasonAndLeftAsItIs) {
  const Untrusted& c = GetParam();
  if ((c.fileOwner || c.folderOwner) && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  fs::create_directories(Folder());
  if (c.fifo)
    ASSERT_EQ(::mkfifo(File().c_str(), c.fileMode), 0);
  else
    test::WriteText(File(), c.text);
  ASSERT_EQ(::chmod(File().c_str(), c.fileMode), 0);
  ASSERT_EQ(::chmod(Folder().c_str(), c.folderMode), 0);
  if (c.fileOwner) {
    ASSERT_EQ(::chown(File().c_str(), c.fileOwner, c.fileOwner), 0);
  }
  if (c.folderOwner) {
    ASSERT_EQ(::chown(Folder().c_str(), c.folderOwner, c.folderOwner), 0);
  }

  ::alarm(20);
  std::string error;
  EXPECT_FALSE(registry.Read(&error));
  EXPECT_NE(error.find("the registry " + File().string() + " "), std::string::npos) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(registry.SetValue("Key", "", "value", &error));
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  ::alarm(0);
  if (!c.fifo) {
    EXPECT_EQ(test::ReadText(File()), c.text);
    EXPECT_EQ(test::FileMode(File()), static_cast<unsigned>(c.fileMode));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, UntrustedRegistry, ::testing::ValuesIn(kUntrusted),
                         [](const auto& info) { return std::string(info.param.name); });

// Readable by others is no reason to refuse: only who may write it counts.
TEST_F(RegistryFile, TheUsersOwnReadableByOthersIsRead) {
  fs::create_directories(Folder());
  test::WriteText(File(), kValid);
  ::chmod(File().c_str(), 0644);
  ::chmod(Folder().c_str(), 0755);
  std::string error;
  std::optional<RegistryTree> tree = registry.Read(&error);
  ASSERT_TRUE(tree) << error;
  ASSERT_NE(tree->GetValue("Theirs", ""), nullptr);
  EXPECT_EQ(*tree->GetValue("Theirs", ""), "planted");
}

// Without the lock around read-modify-write, one process's write would replace the other's
// keys with the registry it read before them.
TEST_F(RegistryFile, ConcurrentChangesAreAllKept) {
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Registry mine(File());
      for (int k = 0; k < kKeysEach; ++k) {
        std::string error;
        if (!mine.SetValue("Writer" + std::to_string(w) + "\\" + std::to_string(k), "", "v", &error)) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string error;
  std::optional<RegistryTree> tree = registry.Read(&error);
  ASSERT_TRUE(tree) << error;
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(tree->Subkeys("Writer" + std::to_string(w)).size(), static_cast<std::size_t>(kKeysEach)) << w;
}

}  // namespace
}  // namespace quor::platform
