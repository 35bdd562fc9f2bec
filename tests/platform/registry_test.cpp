// The registry file: its keys and values, the file's shape on disk, damage, links and
// concurrent changes.
#include "platform/registry.h"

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

// SetValue on a path of three parts makes the two keys above it as well, so CLSID and CLSID\{AB}
// exist without a CreateKey. Case is ignored in key paths and in value names alike, and a value
// that was not set comes back as a null pointer, not as an empty text.
TEST(RegistryTree, KeysAreMadeWithTheirParentsAndMatchIgnoringCase) {
  RegistryTree tree;
  tree.SetValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel", "Apartment");
  EXPECT_TRUE(tree.KeyExists("CLSID"));
  EXPECT_TRUE(tree.KeyExists("clsid\\{ab}"));
  // ASSERT, because the next line dereferences the pointer for this same value.
  ASSERT_NE(tree.GetValue("Clsid\\{aB}\\inprocserver32", "threadingmodel"), nullptr);
  EXPECT_EQ(*tree.GetValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(tree.GetValue("CLSID\\{AB}\\InprocServer32", ""), nullptr);  // no default value set

  // Setting again under another case replaces, and keeps the first spelling of the name.
  tree.SetValue("CLSID\\{ab}\\INPROCSERVER32", "THREADINGMODEL", "Both");
  EXPECT_EQ(*tree.GetValue("CLSID\\{AB}\\InprocServer32", "ThreadingModel"), "Both");
  // A single entry shows that the second SetValue reached the existing key and did not add
  // INPROCSERVER32 beside it.
  EXPECT_EQ(tree.Subkeys("CLSID\\{AB}"), std::vector<std::string>{"InprocServer32"});
}

// Deletion goes by whole path parts, not by leading text: {A}x begins with the text of {A}, and {A
// is itself the beginning of {A}, yet both must stay.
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
  // The order is part of the expectation. The extra parentheses keep the macro from splitting its
  // arguments at the commas inside the braces.
  EXPECT_EQ(tree.Subkeys("CLSID"), (std::vector<std::string>{"{A", "{A}x", "{B}"}));
  // A second deletion returns false because the key is already gone.
  EXPECT_FALSE(tree.DeleteKeyTree("CLSID\\{A}"));
}

// The three entries are the shapes most easily lost in writing: text with quotes, a backslash and
// non-ASCII characters, a value that is present but empty, and a key that has no values at all.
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
  // Two levels below the temporary root, neither made by the fixture, so tests that need the
  // folder beforehand create it themselves.
  fs::path Folder() const { return home.Root() / "config" / "quorapp"; }
  fs::path File() const { return Folder() / "registry.json"; }

  test::TempHome home{"", test::TempHome::Registration::None};
  // Declared after home because File() reads home.Root() and members are initialised in order of
  // declaration; the other way round, the path would come from an object not yet constructed.
  Registry registry{File()};
};

// A umask of 0 takes no bits away, so the modes 0600 and 0700 can only come from the registry code
// itself.
TEST_F(RegistryFile, IsTheUsersAloneEvenUnderAWideUmask) {
  mode_t old = ::umask(0);
  std::string error;
  // The result is kept until the umask is restored. An ASSERT placed here could leave the test
  // early, and the umask belongs to the whole process, so later tests would run with 0.
  bool ok = registry.SetValue("Key", "", "value", &error);
  ::umask(old);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(test::FileMode(File()), 0600u);
  EXPECT_EQ(test::FileMode(Folder()), 0700u);
  // Written as Key and read as key: the case rule holds through the file too.
  EXPECT_EQ(registry.GetValue("key", "", &error), "value");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename().string());
  // The directory iterator gives entries in no fixed order. The lock file is expected in the list,
  // as it stays behind after the change is done.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(RegistryFile, AnOwnFolderOfWiderModeIsMadePrivate) {
  fs::create_directories(Folder());
  // The mode is set explicitly because the one create_directories gives depends on the umask of
  // whoever runs the test.
  fs::permissions(Folder(), fs::perms(0755));
  std::string error;
  ASSERT_TRUE(registry.SetValue("Key", "", "value", &error)) << error;
  EXPECT_EQ(test::FileMode(Folder()), 0700u);
}

TEST_F(RegistryFile, ReadingAMissingRegistryCreatesNothing) {
  // Starts with text so that the check below proves a successful Read clears the error.
  std::string error = "stale";
  std::optional<RegistryTree> tree = registry.Read(&error);
  ASSERT_TRUE(tree) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(tree->Keys().empty());
  EXPECT_EQ(registry.GetValue("Key", "", &error), std::nullopt);
  // False here means only that there was no such key, which the empty error tells apart from a
  // failure.
  EXPECT_FALSE(registry.DeleteKeyTree("Key", &error));
  EXPECT_TRUE(error.empty());
  // Looks at the parent of the registry's folder, so a folder or lock file made on the way would
  // show as well.
  EXPECT_FALSE(fs::exists(home.Root() / "config"));
}

struct Damage {
  const char* name;
  const char* text;
};

// The rows go from text that is no JSON to JSON of the wrong shape or version. Truncated lacks its
// last two closing braces. An empty file counts as damage, although a missing one reads as an
// empty registry.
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

// RegistryFile already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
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
  // Cleared so that the next check sees the message of SetValue and not what Read left.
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
  // The target is written by a real Registry, so its content is valid and the link alone can be
  // the reason for the refusal.
  Registry elsewhere(target);
  std::string error;
  ASSERT_TRUE(elsewhere.SetValue("Theirs", "", "kept", &error)) << error;
  const std::string before = test::ReadText(target);
  fs::create_symlink(target, File());

  EXPECT_FALSE(registry.Read(&error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_FALSE(registry.SetValue("Key", "", "value", &error));
  EXPECT_EQ(test::ReadText(target), before);
  // Putting a new file in place of the link would leave the target untouched too, so the link
  // itself is checked as well.
  EXPECT_TRUE(fs::is_symlink(File()));
}

TEST_F(RegistryFile, AFolderThatIsALinkIsRefused) {
  fs::create_directories(home.Root() / "config");
  fs::create_directories(home.Root() / "real");
  fs::create_directory_symlink(home.Root() / "real", Folder());
  std::string error;
  EXPECT_FALSE(registry.SetValue("Key", "", "value", &error));
  EXPECT_NE(error.find(Folder().string()), std::string::npos) << error;
  // Empty means that not even a lock or temporary file was made through the link.
  EXPECT_TRUE(fs::is_empty(home.Root() / "real"));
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
      // Each child opens its own Registry on the same path, as separate programs would.
      Registry mine(File());
      for (int k = 0; k < kKeysEach; ++k) {
        std::string error;
        if (!mine.SetValue("Writer" + std::to_string(w) + "\\" + std::to_string(k), "", "v", &error)) _exit(1);
      }
      // _exit ends the child without running the destructors and the test reporting it inherited
      // from the parent through fork.
      _exit(0);
    }
    children.push_back(pid);
  }
  // Every child is awaited before the registry is read, so the counts below are final. A child
  // killed by a signal fails the WIFEXITED half of the check.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string error;
  std::optional<RegistryTree> tree = registry.Read(&error);
  ASSERT_TRUE(tree) << error;
  // Each writer has its own parent key, so a lost change shows as fewer than 25 subkeys under that
  // writer's number.
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(tree->Subkeys("Writer" + std::to_string(w)).size(), static_cast<std::size_t>(kKeysEach)) << w;
}

}  // namespace
}  // namespace quor::platform
