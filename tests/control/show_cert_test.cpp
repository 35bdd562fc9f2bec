// ShowCert: the certificate file in the private temporary folder and the viewer started on
// it, seen by a recording viewer; certificates made by openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/control_fixture.h"
#include "platform/config/narrow_text.h"
#include "support/file_text.h"
#include "support/pem_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace quor::control {
namespace {

namespace fs = std::filesystem;
using platform::DISP_E_EXCEPTION;
using platform::DispError;
using platform::HRESULT;
using platform::Variant;

// One certificate in the forms a page may pass, all made by openssl.
struct CertForms {
  std::string pem, base64OneLine, base64Lines, keyPem;
  std::string encryptedPem;  // the certificate's PEM with the headers of an encrypted block
};

const CertForms& Forms() {
  static const CertForms forms = [] {
    char pattern[] = "/tmp/quorapp-showcert-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    const fs::path dir = pattern;
    test::OpensslOutput({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "key.pem").string(), "-out",
                         (dir / "cert.pem").string(), "-subj", "/CN=Viewer Test", "-days", "2"});
    test::OpensslOutput(
        {"x509", "-in", (dir / "cert.pem").string(), "-outform", "DER", "-out", (dir / "cert.der").string()});
    CertForms f;
    f.pem = test::ReadText(dir / "cert.pem");
    f.keyPem = test::ReadText(dir / "key.pem");
    f.base64Lines = test::OpensslOutput({"base64", "-in", (dir / "cert.der").string()});
    f.base64OneLine = test::OpensslOutput({"base64", "-A", "-in", (dir / "cert.der").string()});
    f.encryptedPem = test::WithEncryptionHeaders(f.pem);
    fs::remove_all(dir);
    return f;
  }();
  return forms;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class ShowCertTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    fs::create_directories(Runtime());
    fs::permissions(Runtime(), fs::perms(0700));
    env.Set("XDG_RUNTIME_DIR", Runtime().string());
    env.Set("TMPDIR", (home.Root() / "tmp").string());
    fs::create_directories(home.Root() / "tmp");
    fs::create_directories(Record());
    // Copies what it was given, with its mode, where its output and input lead, and who
    // its parent is; then says it is done.
    const fs::path viewer = home.Root() / "viewer.sh";
    test::WriteText(viewer,
                    "#!/bin/sh\nout='" + Record().string() +
                        "'\n"
                        "cp \"$1\" \"$out/bytes\"\n"
                        "stat -c %a \"$1\" > \"$out/mode\"\n"
                        "printf '%s' \"$1\" > \"$out/arg\"\n"
                        "printf '%s %s' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" > \"$out/fds\"\n"
                        "printf '%s' \"$PPID\" > \"$out/parent\"\n"
                        "echo started >> \"$out/starts\"\n"
                        "echo $# > \"$out/done.tmp\" && mv \"$out/done.tmp\" \"$out/done\"\n");
    fs::permissions(viewer, fs::perms::owner_all);
    home.WriteSettings("CertViewerProgram = \"" + viewer.string() + "\"\n");
  }

  fs::path Runtime() const { return home.Root() / "run"; }
  fs::path Record() const { return home.Root() / "record"; }
  fs::path CertFile() const { return Runtime() / "QUORTempCert.cer"; }

  // ShowCert as a script calls it, on the fixture's control or on `on`.
  HRESULT Show(const std::string& text, DispError* error, CQuorAppCtrlCtrl* on = nullptr) {
    if (!on) on = ctrl;
    platform::DISPID id = 0;
    EXPECT_EQ(on->GetIDOfName(u"ShowCert", &id), platform::S_OK);
    std::vector<Variant> args{Variant(platform::NarrowToWide(text))};
    Variant result;
    return on->Invoke(id, args, &result, error);
  }
  // How many times the viewer was started: waits for `expected` starts to be recorded, then
  // a little longer for any start beyond them.
  int ViewerStarts(int expected) {
    auto count = [this] {
      std::ifstream in(Record() / "starts");
      int n = 0;
      for (std::string line; std::getline(in, line);) ++n;
      return n;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count() < expected && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return count();
  }

  // True once the viewer has finished recording, within `patience`.
  bool ViewerRan(std::chrono::milliseconds patience) {
    auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(Record() / "done")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(Record() / "done");
  }

  test::ScopedEnv env;
};

struct CertCase {
  const char* name;
  std::string (*text)();
};

const CertCase kCertificates[] = {
    {"Base64OneLine", [] { return Forms().base64OneLine; }},
    {"Base64InLines", [] { return Forms().base64Lines; }},
    {"Base64InCrLfLines", [] { return WithCrLf(Forms().base64Lines); }},
    {"Pem", [] { return Forms().pem; }},
    {"PemWithCrLf", [] { return WithCrLf(Forms().pem); }},
};

class ShownCertificate : public ShowCertTest, public ::testing::WithParamInterface<CertCase> {};

TEST_P(ShownCertificate, IsWrittenByteForByteOwnerOnlyAndOpened) {
  // An older, longer file of wider mode is replaced whole.
  test::WriteText(CertFile(), std::string(10000, 'x'));
  fs::permissions(CertFile(), fs::perms(0644));
  const std::string text = GetParam().text();
  DispError error;
  ASSERT_EQ(Show(text, &error), platform::S_OK) << error.message;
  EXPECT_EQ(test::ReadText(CertFile()), text);
  EXPECT_EQ(test::FileMode(CertFile()), 0600u);

  ASSERT_TRUE(ViewerRan(std::chrono::seconds(20)));
  EXPECT_EQ(test::ReadText(Record() / "done"), "1\n");  // the path is its one argument
  EXPECT_EQ(test::ReadText(Record() / "arg"), CertFile().string());
  EXPECT_EQ(test::ReadText(Record() / "bytes"), text);
  EXPECT_EQ(test::ReadText(Record() / "mode"), "600\n");
  EXPECT_EQ(test::ReadText(Record() / "fds"), "/dev/null /dev/null");
  // Not our child, and none of ours is left to reap.
  EXPECT_NE(test::ReadText(Record() / "parent"), std::to_string(::getpid()));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Forms, ShownCertificate, ::testing::ValuesIn(kCertificates),
                         [](const auto& info) { return std::string(info.param.name); });

const CertCase kNotCertificates[] = {
    {"Empty", [] { return std::string(); }},
    {"Words", [] { return std::string("not a certificate"); }},
    {"Base64OfOtherBytes", [] { return std::string("aGVsbG8gd29ybGQh"); }},
    {"PrivateKeyPem", [] { return Forms().keyPem; }},
    {"Base64WithMoreAfterTheCertificate", [] { return Forms().base64OneLine + "AAAA"; }},
    {"Base64CutShort", [] { return Forms().base64OneLine.substr(0, Forms().base64OneLine.size() - 8); }},
    {"Base64WithAStrayLetter", [] { return "!" + Forms().base64OneLine.substr(1); }},
    {"PemWithTextAfter", [] { return Forms().pem + "and a script\n"; }},
    {"PemWithTextBefore", [] { return "a note\n" + Forms().pem; }},
    {"TwoPemCertificates", [] { return Forms().pem + Forms().pem; }},
    // The key would be written out to the viewer's file with the certificate.
    {"PrivateKeyBeforeTheCertificate", [] { return Forms().keyPem + Forms().pem; }},
    {"CertificateThenPrivateKey", [] { return Forms().pem + Forms().keyPem; }},
    {"PemWithEncryptionHeaders", [] { return Forms().encryptedPem; }},
};

class NotACertificate : public ShowCertTest, public ::testing::WithParamInterface<CertCase> {};

TEST_P(NotACertificate, WritesAndLaunchesNothing) {
  DispError error;
  ASSERT_EQ(Show(GetParam().text(), &error), platform::S_OK) << error.message;
  EXPECT_FALSE(fs::exists(CertFile()));
  EXPECT_FALSE(ViewerRan(std::chrono::milliseconds(300)));
}

INSTANTIATE_TEST_SUITE_P(Texts, NotACertificate, ::testing::ValuesIn(kNotCertificates),
                         [](const auto& info) { return std::string(info.param.name); });

// A page calling ShowCert in a loop: every call returns, and each control starts one viewer
// a second at most.
TEST_F(ShowCertTest, ViewerStartsAtMostOnceASecondForEachControl) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    DispError error;
    ASSERT_EQ(Show(Forms().pem, &error), platform::S_OK) << error.message;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  const int starts = ViewerStarts(1);
  EXPECT_GE(starts, 1);
  EXPECT_LE(starts, seconds.count() + 1);

  // Another control keeps its own count.
  CQuorAppCtrlCtrl* other = new CQuorAppCtrlCtrl();
  other->InitNew();
  DispError error;
  EXPECT_EQ(Show(Forms().pem, &error, other), platform::S_OK) << error.message;
  other->Release();
  EXPECT_EQ(ViewerStarts(starts + 1), starts + 1);

  // A second on, this one starts again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Show(Forms().base64OneLine, &error), platform::S_OK) << error.message;
  EXPECT_EQ(ViewerStarts(starts + 2), starts + 2);
}

TEST_F(ShowCertTest, ALinkPlantedAtThePathIsNotFollowed) {
  const fs::path target = home.Root() / "target.txt";
  test::WriteText(target, "keep me");
  fs::permissions(target, fs::perms(0644));
  fs::create_symlink(target, CertFile());
  DispError error;
  EXPECT_EQ(Show(Forms().pem, &error), DISP_E_EXCEPTION);
  EXPECT_NE(error.message.find(CertFile().string()), std::string::npos) << error.message;
  EXPECT_EQ(test::ReadText(target), "keep me");
  EXPECT_EQ(test::FileMode(target), 0644u);
  EXPECT_TRUE(fs::is_symlink(CertFile()));
  EXPECT_FALSE(ViewerRan(std::chrono::milliseconds(300)));
}

TEST_F(ShowCertTest, ARuntimeFolderOthersMayEnterIsPassedOverForTheTmpFolder) {
  fs::permissions(Runtime(), fs::perms(0755));
  DispError error;
  ASSERT_EQ(Show(Forms().base64OneLine, &error), platform::S_OK) << error.message;
  const fs::path folder = home.Root() / "tmp" / ("quorapp-" + std::to_string(::geteuid()));
  EXPECT_EQ(test::FileMode(folder), 0700u);
  EXPECT_EQ(test::ReadText(folder / "QUORTempCert.cer"), Forms().base64OneLine);
  EXPECT_FALSE(fs::exists(CertFile()));
  ASSERT_TRUE(ViewerRan(std::chrono::seconds(20)));
  EXPECT_EQ(test::ReadText(Record() / "arg"), (folder / "QUORTempCert.cer").string());
}

// Where the file cannot be written: an automation exception, and no viewer.
struct Unwritable {
  const char* name;
  bool needsRoot;
  void (*prepare)(test::ScopedEnv& env, const fs::path& root, const fs::path& runtime);
};

const Unwritable kUnwritable[] = {
    {"TheNameIsAFolder", false,
     [](test::ScopedEnv&, const fs::path&, const fs::path& runtime) {
       fs::create_directory(runtime / "QUORTempCert.cer");
     }},
    {"TmpdirIsAFile", false,
     [](test::ScopedEnv& env, const fs::path& root, const fs::path&) {
       env.Unset("XDG_RUNTIME_DIR");
       test::WriteText(root / "not-a-folder", "");
       env.Set("TMPDIR", root / "not-a-folder");
     }},
    {"TheTmpFolderIsAnotherUsers", true,
     [](test::ScopedEnv& env, const fs::path& root, const fs::path&) {
       env.Unset("XDG_RUNTIME_DIR");
       const fs::path theirs = root / "tmp" / ("quorapp-" + std::to_string(::geteuid()));
       fs::create_directory(theirs);
       if (::chown(theirs.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
     }},
    {"TheTmpFolderIsALink", false,
     [](test::ScopedEnv& env, const fs::path& root, const fs::path&) {
       env.Unset("XDG_RUNTIME_DIR");
       fs::create_directory(root / "elsewhere");
       fs::create_directory_symlink(root / "elsewhere", root / "tmp" / ("quorapp-" + std::to_string(::geteuid())));
     }},
};

class UnwritableFolder : public ShowCertTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritableFolder, RaisesTheAutomationExceptionAndLaunchesNothing) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // The fixture's ScopedEnv puts both variables back afterwards.
  GetParam().prepare(env, home.Root(), Runtime());
  DispError error;
  EXPECT_EQ(Show(Forms().pem, &error), DISP_E_EXCEPTION);
  EXPECT_NE(error.message.find("QUORTempCert.cer cannot be written"), std::string::npos) << error.message;
  EXPECT_FALSE(ViewerRan(std::chrono::milliseconds(300)));
  EXPECT_TRUE(!fs::exists(home.Root() / "elsewhere") || fs::is_empty(home.Root() / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableFolder, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::control
