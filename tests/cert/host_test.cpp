// The certificate methods end to end through the built host: the list is built at the first
// call that needs it, and what the host prints verifies with openssl.
#include <algorithm>

#include "cert/store_fixture.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {
namespace {

class HostCertTest : public StoreTest {};

TEST_F(HostCertTest, SignAndEncryptThroughTheHost) {
  CertSpec spec;
  spec.key = TestKey(2048);
  spec.subject = {{"CN", "Host Signer"}};
  auto der = MakeCertDer(spec);
  AddCert(der, u"host", platform::crypto::AT_KEYEXCHANGE, TestKey(2048));
  std::string id = Thumbprint(der);
  auto call = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {HostBinary(), "call"});
    auto r = RunProcess(args, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  };

  // No GetUserList first: the control builds the list at the first lookup.
  std::string signature = call({"SignedData", id, "over the host"});
  WriteText(home.Root() / "data", "over the host");
  WriteText(home.Root() / "sig", Base64Decode(signature));
  WriteKeyPem(home.Root() / "pub.pem", TestKey(2048), false);
  auto verified = RunOpenssl({"dgst", "-sha1", "-verify", (home.Root() / "pub.pem").string(), "-signature",
                              (home.Root() / "sig").string(), (home.Root() / "data").string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  EXPECT_EQ(call({"GetUserList"}), "Host Signer||" + id + "&&&");
  std::string script = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"PubKeyEnc\",\"params\":[\"" + CertTextOf(der) +
                       "\",\"round trip\"]}\n";
  auto r = RunProcess({HostBinary(), "script"}, script);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto at = r.out.find("\"result\":\"") + 10;
  std::string ciphertext = r.out.substr(at, r.out.find('"', at) - at);
  EXPECT_EQ(call({"PriKeyDec", id, ciphertext}), "round trip");
}

// A call that needs no certificate loads no token module; the first CertID call fills the
// list itself, the token's certificates with it.
TEST_F(HostCertTest, TokenModulesWaitForTheFirstCallThatNeedsTheList) {
  std::string why;
  if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
  Identity id = AddIdentity(1024, 0, u"carded", platform::crypto::AT_SIGNATURE, "Carded");
  EnableLog();
  auto call = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {HostBinary(), "call"});
    auto r = RunProcess(args, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  };
  auto moduleCalls = [&] {
    return std::ranges::count_if(LogLines(), [](const std::string& line) { return line.starts_with("PKCS#11 "); });
  };

  EXPECT_EQ(call({"GetCureSignMethod"}), "RSA-SHA1");
  EXPECT_EQ(moduleCalls(), 0);
  std::string signature = call({"SignedData", id.certId, "from the card"});
  WriteText(home.Root() / "data", "from the card");
  WriteText(home.Root() / "sig", Base64Decode(signature));
  auto verified = RunOpenssl({"dgst", "-sha1", "-verify", id.publicKey.string(), "-signature",
                              (home.Root() / "sig").string(), (home.Root() / "data").string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_GT(moduleCalls(), 0);
}

}  // namespace
}  // namespace quor::test
