// The SOAP client's HTTP module: found beside the client's own library, and a call that fails
// in its usual shape where the module cannot be used.
#include "platform/net/http_module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/net/soap_client.h"

namespace quor::platform {
namespace {

namespace fs = std::filesystem;

TEST(HttpModuleTest, TheProcessFindsItBesideTheClientsLibrary) {
  const HttpModule& module = HttpModule::ForThisProcess();
  EXPECT_NE(module.Post(), nullptr) << module.Error();
  EXPECT_EQ(module.Error(), "");
  EXPECT_EQ(&module, &HttpModule::ForThisProcess());
}

class UnusableHttpModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quor-http-module.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
  }
  void TearDown() override { fs::remove_all(m_folder); }

  const fs::path& Folder() const { return m_folder; }

 private:
  fs::path m_folder;
};

TEST_F(UnusableHttpModuleTest, TheCallFailsNamingTheModuleAndTheLoadersReason) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> folder;  // given an empty folder of its own
    const char* reason;                               // part of the loader's words, or ours
  };
  const char* buildDir = std::getenv("QUORAPP_BUILD_DIR");
  ASSERT_NE(buildDir, nullptr) << "ctest sets QUORAPP_BUILD_DIR";
  const fs::path otherLibrary = fs::path(buildDir) / "lib" / "libquor_os.so";
  const Case cases[] = {
      {"no module in the folder", [](const fs::path& f) { return f; }, "cannot open shared object file"},
      // A bare file name would send the loader searching its paths.
      {"no folder", [](const fs::path&) { return fs::path(); }, "the folder of libquor_net.so is not known"},
      {"a file that is no shared object",
       [](const fs::path& f) {
         std::ofstream(f / kHttpModuleFile) << "not a shared object";
         return f;
       },
       kHttpModuleFile},
      // Another library of ours under the module's name: loaded, but without the entry point.
      {"a library without the entry point",
       [&otherLibrary](const fs::path& f) {
         fs::create_symlink(otherLibrary, f / kHttpModuleFile);
         return f;
       },
       "lacks its entry point"},
  };
  for (const Case& c : cases) {
    fs::remove_all(Folder());
    fs::create_directory(Folder());
    const HttpModule module = HttpModule::Open(c.folder(Folder()));
    EXPECT_EQ(module.Post(), nullptr) << c.name;

    SoapCall call;
    call.endpoint = "http://127.0.0.1:9/";
    call.method = "CreateTimeStamp";
    call.methodNamespace = "http://tsa.example/ws/";
    const SoapResult result = CallSoapMethodThrough(module, call);
    EXPECT_EQ(result.text, std::nullopt) << c.name;
    EXPECT_FALSE(result.answered) << c.name;
    EXPECT_FALSE(result.overHttps) << c.name;
    EXPECT_EQ(result.error, module.Error()) << c.name;
    EXPECT_NE(result.error.find(kHttpModuleFile), std::string::npos) << c.name << ": " << result.error;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.name << ": " << result.error;
  }
}

}  // namespace
}  // namespace quor::platform
