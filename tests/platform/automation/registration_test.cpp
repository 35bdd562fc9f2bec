// The registration services: the category manager's cut of descriptions, the type library's
// removal, and class entries.
#include "platform/automation/registration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/text/codepage.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

constexpr GUID kClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kLib = {0x66666666, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

class RegistrationTest : public ::testing::Test {
 protected:
  fs::path File() const { return home.Root() / "config" / "quorapp" / "registry.json"; }
  RegistryTree Tree() {
    std::string error;
    std::optional<RegistryTree> tree = registry.Read(&error);
    EXPECT_TRUE(tree) << error;
    return tree.value_or(RegistryTree());
  }

  test::TempHome home{"", test::TempHome::Registration::None};
  Registry registry{File()};
};

struct DescriptionCase {
  const char* name;
  std::string description;
  std::size_t storedUnits;
};

const DescriptionCase kDescriptions[] = {
    {"Short", "QuorAppCtrl safty for Scripting!", 32},
    {"Exactly127", std::string(127, 'a'), 127},
    {"LongAscii", std::string(300, 'a'), 127},
    {"Chinese",
     std::string(60, 'a') +
         [] {
           std::string s;
           for (int i = 0; i < 100; ++i) s += "中";
           return s;
         }(),
     127},
    // The pair would take units 127 and 128: the cut falls before it.
    {"PairAcrossTheCut", std::string(126, 'a') + kEmoji + "tail", 126},
    // The pair takes units 126 and 127 and fits whole.
    {"PairEndingAtTheCut", std::string(125, 'a') + kEmoji + "tail", 127},
};

class CategoryDescription : public RegistrationTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(CategoryDescription, IsStoredCutTo127CodeUnitsWithoutHalfAPair) {
  const DescriptionCase& c = GetParam();
  ASSERT_EQ(CreateComponentCategory(registry, CATID_SafeForScripting, 0x0409, c.description), S_OK);
  const RegistryTree tree = Tree();
  const std::string* stored = tree.GetValue("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409");
  ASSERT_NE(stored, nullptr);
  const std::u16string wide = Utf8ToWide(*stored);
  EXPECT_EQ(wide.size(), c.storedUnits);
  EXPECT_EQ(wide, Utf8ToWide(c.description).substr(0, c.storedUnits));
  // No lone surrogate: the text goes back to UTF-8 and returns the same.
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
  EXPECT_EQ(wide.find(u'\uFFFD'), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(Texts, CategoryDescription, ::testing::ValuesIn(kDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationTest, AClassMarkIsAKeyBelowTheClass) {
  ASSERT_EQ(RegisterClassImplCategory(registry, kClass, CATID_SafeForInitializing), S_OK);
  EXPECT_TRUE(Tree().KeyExists(
      "CLSID\\{11111111-2222-3333-4444-555555555555}\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
}

TypeLibDesc Lib(const std::string& version) {
  return {"Lib", GuidToString(kLib), version, 0x0409, "Lib help", "lib.hlp", {}};
}

TEST_F(RegistrationTest, UnregisteringATypeLibraryThatIsNotThereWritesNothing) {
  EXPECT_EQ(UnRegisterTypeLib(registry, kLib, 1, 0, 0), TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(fs::exists(home.Root() / "config"));

  ASSERT_EQ(RegisterTypeLib(registry, Lib("2.0"), "/opt/lib.so"), S_OK);
  const auto before = fs::last_write_time(File());
  const RegistryTree tree = Tree();
  EXPECT_EQ(UnRegisterTypeLib(registry, kLib, 1, 0, 0), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(UnRegisterTypeLib(registry, kLib, 2, 0, 0x0409), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(Tree(), tree);
  EXPECT_EQ(fs::last_write_time(File()), before);
}

TEST_F(RegistrationTest, UnregisteringOneVersionLeavesTheOthers) {
  ASSERT_EQ(RegisterTypeLib(registry, Lib("1.0"), "/opt/one/lib.so"), S_OK);
  ASSERT_EQ(RegisterTypeLib(registry, Lib("2.0"), "/opt/two/lib.so"), S_OK);
  const std::string key = "TypeLib\\{66666666-2222-3333-4444-555555555555}";
  RegistryTree tree = Tree();
  EXPECT_EQ(*tree.GetValue(key + "\\1.0", ""), "Lib help");
  EXPECT_EQ(*tree.GetValue(key + "\\1.0\\0\\linux", ""), "/opt/one/lib.so");
  EXPECT_EQ(*tree.GetValue(key + "\\1.0\\HELPDIR", ""), "/opt/one");

  EXPECT_EQ(UnRegisterTypeLib(registry, kLib, 1, 0, 0), S_OK);
  tree = Tree();
  EXPECT_FALSE(tree.KeyExists(key + "\\1.0"));
  EXPECT_EQ(*tree.GetValue(key + "\\2.0\\0\\linux", ""), "/opt/two/lib.so");
  EXPECT_EQ(UnRegisterTypeLib(registry, kLib, 2, 0, 0), S_OK);
  EXPECT_FALSE(Tree().KeyExists(key));
}

TEST_F(RegistrationTest, UnregisteringAClassTakesItsKeysAndProgIdOnly) {
  ClassRegistration reg{kClass, "Test.Class.1", "Test Class", "/opt/lib.so", std::nullopt};
  ASSERT_EQ(RegisterServerClass(registry, reg), S_OK);
  ASSERT_EQ(RegisterClassImplCategory(registry, kClass, CATID_SafeForScripting), S_OK);
  ASSERT_EQ(RegisterServerClass(registry, {kLib, "Test.Class.10", "Neighbour", "/opt/n.so", std::nullopt}), S_OK);
  RegistryTree tree = Tree();
  EXPECT_EQ(*tree.GetValue("Test.Class.1\\CLSID", ""), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(*tree.GetValue("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "ThreadingModel"),
            "Apartment");
  // Only a control has the control's entries.
  EXPECT_FALSE(tree.KeyExists("CLSID\\{11111111-2222-3333-4444-555555555555}\\Control"));

  EXPECT_EQ(UnregisterServerClass(registry, kClass, "Test.Class.1"), S_OK);
  tree = Tree();
  EXPECT_FALSE(tree.KeyExists("CLSID\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_FALSE(tree.KeyExists("Test.Class.1"));
  EXPECT_TRUE(tree.KeyExists("Test.Class.10\\CLSID"));
  EXPECT_TRUE(tree.KeyExists("CLSID\\{66666666-2222-3333-4444-555555555555}\\InprocServer32"));
  // Nothing left to remove is no failure.
  EXPECT_EQ(UnregisterServerClass(registry, kClass, "Test.Class.1"), S_OK);
}

TEST_F(RegistrationTest, ADamagedRegistryFailsEveryServiceAndStaysAsItWas) {
  fs::create_directories(File().parent_path());
  std::ofstream(File()) << "not a registry";
  EXPECT_EQ(RegisterTypeLib(registry, Lib("1.0"), "/opt/lib.so"), REGDB_E_WRITEREGDB);
  EXPECT_EQ(UnRegisterTypeLib(registry, kLib, 1, 0, 0), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(RegisterServerClass(registry, {kClass, "Test.Class.1", "T", "/opt/lib.so", std::nullopt}),
            REGDB_E_WRITEREGDB);
  EXPECT_EQ(CreateComponentCategory(registry, CATID_SafeForScripting, 0x0409, "d"), REGDB_E_WRITEREGDB);
  EXPECT_EQ(RegisterClassImplCategory(registry, kClass, CATID_SafeForScripting), REGDB_E_WRITEREGDB);
  EXPECT_EQ(test::ReadText(File()), "not a registry");
}

// Servers registering at the same moment, each in several changes: none loses another's keys.
TEST_F(RegistrationTest, ConcurrentRegistrationsAreAllKept) {
  constexpr int kServers = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kServers; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Registry mine(File());
      GUID clsid = kClass;
      clsid.data1 += static_cast<std::uint32_t>(i);
      const std::string progId = "Server" + std::to_string(i) + ".Class.1";
      bool ok = true;
      for (int round = 0; round < 5 && ok; ++round) {
        ok = RegisterServerClass(mine, {clsid, progId, "Server", "/opt/s.so", std::nullopt}) == S_OK &&
             RegisterClassImplCategory(mine, clsid, CATID_SafeForScripting) == S_OK &&
             CreateComponentCategory(mine, CATID_SafeForScripting, 0x0409, "shared") == S_OK;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const RegistryTree tree = Tree();
  for (int i = 0; i < kServers; ++i) {
    GUID clsid = kClass;
    clsid.data1 += static_cast<std::uint32_t>(i);
    const std::string progId = "Server" + std::to_string(i) + ".Class.1";
    ASSERT_NE(tree.GetValue(progId + "\\CLSID", ""), nullptr) << progId;
    EXPECT_EQ(*tree.GetValue(progId + "\\CLSID", ""), GuidToString(clsid));
    EXPECT_TRUE(tree.KeyExists(ImplementedCategoryKey(clsid, CATID_SafeForScripting))) << progId;
  }
}

TEST(Guid, TextRoundTripsAndMalformedTextIsRefused) {
  EXPECT_EQ(GuidFromString(GuidToString(kClass)), kClass);
  EXPECT_EQ(GuidFromString("{7dd95801-9882-11cf-9fa9-00aa006c42c4}"), CATID_SafeForScripting);
  for (const char* bad : {"", "7DD95801-9882-11CF-9FA9-00AA006C42C4", "{7DD95801-9882-11CF-9FA9-00AA006C42C4",
                          "{7DD95801-9882-11CF-9FA9-00AA006C42CG}", "{7DD95801+9882-11CF-9FA9-00AA006C42C4}",
                          "{7DD95801-9882-11CF-9FA9-00AA006C42C4}x"})
    EXPECT_EQ(GuidFromString(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quor::platform
