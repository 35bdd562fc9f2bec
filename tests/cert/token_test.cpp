// USB keys and smart cards as SoftHSM2 tokens behind their PKCS#11 module: what the list
// shows of them, when the PIN is asked for, and tokens that come and go.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cert/sign_verify.h"
#include "cert/store_fixture.h"
#include "platform/crypto/token_providers.h"
#include "platform/ui/page_context.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using platform::crypto::AT_KEYEXCHANGE;
using platform::crypto::AT_SIGNATURE;

constexpr const char* kOtherToken = "Second Card";
constexpr const char* kOtherPin = "0815";

class TokenTest : public StoreTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
  }

  // A certificate named `cn`, with what the token should hold of it.
  struct Put {
    std::string token = kTokenLabel;
    std::string label;
    std::string idHex;
    KeyUsage usage = KeyUsage::Signature;
    bool privateKey = true, publicKey = true, alwaysAuthenticate = false;
  };
  Identity PutIdentity(const std::string& cn, int keyIndex, const Put& put) {
    CertSpec spec;
    spec.key = TestKey(1024, keyIndex);
    spec.subject = {{"CN", cn}};
    spec.serial = {static_cast<std::uint8_t>(keyIndex + 1), static_cast<std::uint8_t>(put.idHex.size())};
    auto der = MakeCertDer(spec);
    EVP_PKEY* key = TestKey(1024, keyIndex);
    if (put.privateKey) tokens->PutPrivateKey(put.token, key, put.idHex, put.label, put.usage, put.alwaysAuthenticate);
    if (put.publicKey) tokens->PutPublicKey(put.token, key, put.idHex, put.label, put.usage);
    tokens->PutCertificate(put.token, der, put.idHex, put.label);
    std::string tag = std::to_string(keyIndex);
    Identity id{Thumbprint(der), CertTextOf(der), home.Root() / ("pub" + tag + ".pem"),
                home.Root() / ("key" + tag + ".pem")};
    WriteKeyPem(id.publicKey, key, false);
    WriteKeyPem(id.privateKey, key, true);
    return id;
  }

  // An identity of the software provider, beside the tokens.
  Identity AddSoftwareIdentity() {
    CertSpec spec;
    spec.key = TestKey(1024, 9);
    spec.subject = {{"CN", "Software"}};
    auto der = MakeCertDer(spec);
    AddCert(der, u"soft", AT_SIGNATURE, TestKey(1024, 9));
    Identity id{Thumbprint(der), CertTextOf(der), home.Root() / "pub-soft.pem", home.Root() / "key-soft.pem"};
    WriteKeyPem(id.publicKey, TestKey(1024, 9), false);
    return id;
  }

  bool OpensslVerifies(const Identity& id, const std::string& data, const std::string& signatureText) {
    WriteText(home.Root() / "data", data);
    WriteText(home.Root() / "sig", Base64Decode(signatureText));
    auto r = RunOpenssl({"dgst", "-sha1", "-verify", id.publicKey.string(), "-signature",
                         (home.Root() / "sig").string(), (home.Root() / "data").string()});
    return r.exitCode == 0;
  }
};

// Listing runs when a page loads: it never asks for a PIN. A token's certificate has key
// information when a key object with its CKA_ID is visible without login, and the key spec
// follows what that key may do.
TEST_F(TokenTest, ListingShowsTokenCertificatesAfterTheSoftwareStoreWithoutAPin) {
  tokens->InitToken(kOtherToken, kOtherPin);
  Identity software = AddSoftwareIdentity();
  Identity sig = PutIdentity("Holder", 0, {.label = "holder", .idHex = "01"});
  Identity exch = PutIdentity("Holder", 1, {.label = "holder", .idHex = "02", .usage = KeyUsage::Exchange});
  Identity noKey =
      PutIdentity("No Key", 2, {.label = "lonely", .idHex = "03", .privateKey = false, .publicKey = false});
  // Only the private key, hidden until login: nothing shows that the key is there.
  Identity hidden = PutIdentity("Hidden", 3, {.label = "hidden", .idHex = "04", .publicKey = false});
  Identity other =
      PutIdentity("Other Card", 4, {.token = kOtherToken, .label = "", .idHex = "a1b2", .usage = KeyUsage::Exchange});

  // Tokens follow the software store in slot order, which SoftHSM2 makes up itself.
  std::string holderText = "Holder||" + sig.certId + "&&&", cardText = "Other Card||" + other.certId + "&&&";
  std::string list = engine.BuildUserList();
  EXPECT_THAT(list, testing::AnyOf("Software||" + software.certId + "&&&" + holderText + cardText,
                                   "Software||" + software.certId + "&&&" + cardText + holderText));
  EXPECT_EQ(engine.BuildUserList(), list);
  EXPECT_EQ(PinPrompts(), 0);

  auto holder = engine.FindUserCert(sig.certId);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->m_nCertCount, 2);
  EXPECT_EQ(holder->m_strContainerName, "holder");
  EXPECT_EQ(holder->m_dwKeySpec, AT_SIGNATURE);
  EXPECT_EQ(holder->m_dwProvType, 1u);
  EXPECT_EQ(holder->m_strProvName.rfind("pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=", 0), 0u)
      << holder->m_strProvName;
  EXPECT_NE(holder->m_strProvName.find(";token=QuorApp%20Test"), std::string::npos) << holder->m_strProvName;
  EXPECT_EQ(engine.ExportExChangeUserCert(sig.certId), exch.certText);
  // An empty label names the container by the CKA_ID.
  auto card = engine.FindUserCert(other.certId);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->m_strContainerName, "a1b2");
  EXPECT_EQ(card->m_dwKeySpec, AT_KEYEXCHANGE);
  EXPECT_NE(card->m_strProvName, holder->m_strProvName);
  EXPECT_FALSE(engine.FindUserCert(noKey.certId));
  EXPECT_FALSE(engine.FindUserCert(hidden.certId));

  // Both tokens at once, one PIN prompt each for the first use, none after.
  env.Set("FAKE_PINENTRY_PIN", kTokenPin);
  EXPECT_TRUE(OpensslVerifies(sig, "one", engine.SignedData(sig.certId, "one")));
  env.Set("FAKE_PINENTRY_PIN", kOtherPin);
  EXPECT_TRUE(OpensslVerifies(other, "two", engine.SignedData(other.certId, "two")));
  EXPECT_EQ(engine.PriKeyDec(sig.certId, engine.PubKeyEnc(exch.certText, "paired")), "paired");
  EXPECT_EQ(engine.PriKeyDec(other.certId, engine.PubKeyEnc(other.certText, "card")), "card");
  EXPECT_EQ(PinPrompts(), 2);
  EXPECT_TRUE(OpensslVerifies(software, "soft", engine.SignedData(software.certId, "soft")));
}

// One prompt and one login attempt for each call that needs one: a wrong PIN or a cancelled
// prompt fails that call, and the next call asks again (after a cancel, once a pause is over).
TEST_F(TokenTest, WrongPinOrCancelledPromptFailsTheCallAlone) {
  Identity id = PutIdentity("Signer", 0, {.label = "signer", .idHex = "01", .usage = KeyUsage::Exchange});
  engine.BuildUserList();
  const struct {
    const char* label;
    const char* answer;
    const char* pin;
    bool works;
  } calls[] = {
      // Not digits alone: the prompt names the token, whose serial may hold any run of digits.
      {"wrong PIN", "ok", "wr0ng-PIN", false},
      {"cancelled", "cancel", kTokenPin, false},
      {"right PIN", "ok", kTokenPin, true},
  };
  int prompts = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.label);
    env.Set("FAKE_PINENTRY_ANSWER", c.answer);
    env.Set("FAKE_PINENTRY_PIN", c.pin);
    std::string value = engine.SignedData(id.certId, "data");
    EXPECT_EQ(!value.empty(), c.works);
    EXPECT_EQ(PinPrompts(), ++prompts);
    // Still not logged in after a failure: decryption asks again. Logged in after the right
    // PIN: it asks nothing.
    EXPECT_EQ(engine.PriKeyDec(id.certId, engine.PubKeyEnc(id.certText, "x")), c.works ? "x" : "");
    EXPECT_EQ(PinPrompts(), c.works ? prompts : ++prompts);
  }
  // The prompt names the token and what the key is for.
  const std::string text = ReadText(home.Root() / "pinentry.log");
  EXPECT_NE(text.find("QuorApp Test"), std::string::npos);
  EXPECT_NE(text.find("sign with the key"), std::string::npos);
  EXPECT_NE(text.find("decrypt with the key"), std::string::npos);
  EXPECT_EQ(text.find("wr0ng-PIN"), std::string::npos) << "the PIN went to the pinentry, not from it";
}

// A page that cancels the PIN prompt cannot raise it again at once: its next prompt for the
// token comes no sooner than five seconds after the cancel. Another page's prompt is not held
// back by it. The fake notes when each GETPIN arrives.
TEST_F(TokenTest, ACancelledPromptHoldsThatPagesNextOneBack) {
  Identity id = PutIdentity("Signer", 0, {.label = "signer", .idHex = "01"});
  engine.BuildUserList();
  const auto times = home.Root() / "times";
  env.Set("FAKE_PINENTRY_TIMES", times);
  const int pageA = 0, pageB = 0;
  const struct {
    const char* label;
    const void* page;
    const char* answer;
    bool works;
  } calls[] = {
      {"the first page cancels", &pageA, "cancel", false},
      {"another page is asked at once, and cancels", &pageB, "cancel", false},
      {"the first page's next prompt", &pageA, "ok", true},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.label);
    env.Set("FAKE_PINENTRY_ANSWER", c.answer);
    platform::PageContextScope page({.caller = c.page});
    EXPECT_EQ(!engine.SignedData(id.certId, "data").empty(), c.works);
  }
  env.Unset("FAKE_PINENTRY_TIMES");
  std::vector<double> asked;
  std::ifstream in(times);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("QUESTION ", 0) == 0) asked.push_back(std::stod(line.substr(9)));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_LT(asked[1] - asked[0], 2.0) << "one page's cancel held another's prompt back";
  EXPECT_GE(asked[2] - asked[0], 5.0) << "the page raised its prompt again too soon";
}

// The device watch looks at the tokens every second: its look must not end a login, or every
// use of a key would ask for the PIN again.
TEST_F(TokenTest, AWatchersLookKeepsTheLoginAPageLookEnds) {
  Identity id = PutIdentity("Signer", 0, {.label = "signer", .idHex = "01"});
  engine.BuildUserList();
  ASSERT_FALSE(engine.SignedData(id.certId, "one").empty());
  ASSERT_EQ(PinPrompts(), 1);
  platform::crypto::DescribeTokens(platform::crypto::TokenLook::KeepingLogins);
  EXPECT_FALSE(engine.SignedData(id.certId, "two").empty());
  EXPECT_EQ(PinPrompts(), 1) << "the watcher's look logged the token out";
  // A page's look initialises the fixed-slot module again, as before: a new login.
  engine.BuildUserList();
  EXPECT_FALSE(engine.SignedData(id.certId, "three").empty());
  EXPECT_EQ(PinPrompts(), 2);
}

// A key marked CKA_ALWAYS_AUTHENTICATE asks before each use, after the login.
TEST_F(TokenTest, AlwaysAuthenticateKeyAsksAtEachUse) {
  Identity id = PutIdentity("Careful", 0, {.label = "careful", .idHex = "0c", .alwaysAuthenticate = true});
  engine.BuildUserList();
  EXPECT_TRUE(OpensslVerifies(id, "first", engine.SignedData(id.certId, "first")));
  EXPECT_EQ(PinPrompts(), 2);
  EXPECT_TRUE(OpensslVerifies(id, "second", engine.SignedData(id.certId, "second")));
  EXPECT_EQ(PinPrompts(), 3);
  env.Set("FAKE_PINENTRY_PIN", "0000");
  EXPECT_EQ(engine.SignedData(id.certId, "third"), "");
  EXPECT_EQ(PinPrompts(), 4);
}

// Once the first use has logged in, a call costs the token its operation alone: sessions,
// the key's handle and the token's state are kept, not asked for again.
TEST_F(TokenTest, AKeyUsedAgainCallsOnlyItsOperation) {
  Identity sig = PutIdentity("Busy", 0, {.label = "busy", .idHex = "01"});
  Identity exch = PutIdentity("Busy", 1, {.label = "busy", .idHex = "02", .usage = KeyUsage::Exchange});
  engine.BuildUserList();
  ASSERT_TRUE(OpensslVerifies(sig, "first", engine.SignedData(sig.certId, "first")));
  const std::string sealed = engine.PubKeyEnc(exch.certText, "sealed");
  ASSERT_EQ(engine.PriKeyDec(sig.certId, sealed), "sealed");

  EnableLog();
  // The module's calls the trace shows while `use` runs, in order.
  auto callsOf = [&](auto use) {
    std::filesystem::remove(LogFile());
    use();
    std::vector<std::string> calls;
    std::istringstream lines(ReadText(LogFile()));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("PKCS#11 ")) calls.push_back(line.substr(8, line.find(' ', 8) - 8));
    return calls;
  };
  using Calls = std::vector<std::string>;
  for (int round = 0; round < 2; ++round) {
    std::string signature, plain;
    EXPECT_EQ(callsOf([&] { signature = engine.SignedData(sig.certId, "again"); }), (Calls{"C_SignInit", "C_Sign"}));
    EXPECT_TRUE(OpensslVerifies(sig, "again", signature));
    EXPECT_EQ(callsOf([&] { plain = engine.PriKeyDec(sig.certId, sealed); }), (Calls{"C_DecryptInit", "C_Decrypt"}));
    EXPECT_EQ(plain, "sealed");
  }
  EXPECT_EQ(PinPrompts(), 1);
}

// A card pulled out: a page that still lists it fails cleanly, the next list leaves it out,
// and once it is back it works again without a restart (with a new login).
TEST_F(TokenTest, TokenRemovedAndRestoredBetweenCalls) {
  Identity id = PutIdentity("Pluggable", 0, {.label = "plug", .idHex = "01"});
  std::string listed = "Pluggable||" + id.certId + "&&&";
  ASSERT_EQ(engine.BuildUserList(), listed);
  ASSERT_TRUE(OpensslVerifies(id, "before", engine.SignedData(id.certId, "before")));

  tokens->RemoveToken(kTokenLabel);
  engine::CAppEngine otherPage;
  EXPECT_EQ(otherPage.BuildUserList(), "");
  EXPECT_EQ(engine.SignedData(id.certId, "while out"), "");
  EXPECT_EQ(engine.PriKeyDec(id.certId, engine.PubKeyEnc(id.certText, "x")), "");
  EXPECT_EQ(engine.BuildUserList(), "");

  tokens->RestoreToken(kTokenLabel);
  EXPECT_EQ(engine.BuildUserList(), listed);
  int prompts = PinPrompts();
  EXPECT_TRUE(OpensslVerifies(id, "after", engine.SignedData(id.certId, "after")));
  EXPECT_EQ(PinPrompts(), prompts + 1);
}

// Another page's list, while this page's signature waits for its PIN, must not initialise
// the module again under it: the session the signature runs in would be gone.
TEST_F(TokenTest, ListingDuringAPinPromptLeavesTheOperationAlone) {
  Identity id = PutIdentity("Patient", 0, {.label = "patient", .idHex = "01"});
  std::string listed = "Patient||" + id.certId + "&&&";
  ASSERT_EQ(engine.BuildUserList(), listed);
  EnableLog();
  env.Set("FAKE_PINENTRY_DELAY", "1");
  std::string value;
  std::thread page([&] { value = engine.SignedData(id.certId, "slowly"); });
  // Well inside the prompt's second.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  engine::CAppEngine otherPage;
  EXPECT_EQ(otherPage.BuildUserList(), listed);
  page.join();
  env.Unset("FAKE_PINENTRY_DELAY");
  EXPECT_TRUE(OpensslVerifies(id, "slowly", value));
  EXPECT_EQ(PinPrompts(), 1);
  // The trace records every PKCS#11 call: the module was looked at, not initialised again.
  auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PKCS#11 C_GetSlotList = 0x00000000"), lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("C_Finalize") != std::string::npos; }),
            0);
}

// A certificate object that is not a certificate (trailing bytes here, which would give it a
// CertID of bytes no certificate has) is skipped with a line on standard error, and the rest
// of the token is listed.
TEST_F(TokenTest, DamagedCertificateOnATokenIsSkipped) {
  CertSpec spec;
  spec.key = TestKey(1024, 7);
  spec.subject = {{"CN", "Damaged"}};
  auto damaged = MakeCertDer(spec);
  damaged.insert(damaged.end(), {'j', 'u', 'n', 'k'});
  tokens->PutPrivateKey(kTokenLabel, TestKey(1024, 7), "07", "damaged", KeyUsage::Signature);
  tokens->PutPublicKey(kTokenLabel, TestKey(1024, 7), "07", "damaged", KeyUsage::Signature);
  tokens->PutCertificate(kTokenLabel, damaged, "07", "damaged");
  Identity good = PutIdentity("Good", 0, {.label = "good", .idHex = "01"});
  testing::internal::CaptureStderr();
  std::string list = engine.BuildUserList();
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(list, "Good||" + good.certId + "&&&");
  EXPECT_NE(errors.find("Skipped a damaged certificate on the token \"QuorApp Test\": \"damaged\""), std::string::npos)
      << errors;
}

// The engine holds names in the narrow code page: a label it cannot hold still finds its key.
TEST_F(TokenTest, LabelOutsideTheCodePageStillFindsItsKey) {
  Identity id = PutIdentity("Emoji", 0, {.label = "key \xF0\x9F\x94\x91 \xE0\xB8\x81", .idHex = "01"});
  Identity twin = PutIdentity("Twin", 1, {.label = "key \xF0\x9F\x94\x92 \xE0\xB8\x82", .idHex = "02"});
  engine.BuildUserList();
  auto entry = engine.FindUserCert(id.certId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->m_strContainerName, "key ? ?");
  // Two labels that read the same in the code page cannot be told apart: neither signs.
  EXPECT_EQ(engine.SignedData(id.certId, "x"), "");
  EXPECT_EQ(engine.SignedData(twin.certId, "x"), "");

  Identity single = PutIdentity("Single", 2, {.label = "\xD0\x96\xF0\x9F\x98\x80", .idHex = "03"});
  engine.BuildUserList();
  EXPECT_TRUE(OpensslVerifies(single, "x", engine.SignedData(single.certId, "x")));
}

// The same module named twice, by a link, and modules that do not load: one copy of each
// token, a line on standard error for each module skipped, and the rest works.
TEST_F(TokenTest, ModulesThatFailAreSkippedAndDuplicatesLoadedOnce) {
  Identity id = PutIdentity("Once", 0, {.label = "once", .idHex = "01"});
  auto link = home.Root() / "softhsm-link.so";
  std::filesystem::create_symlink(tokens->ModulePath(), link);
  WriteText(home.Root() / "not-a-module.so", "not a shared object");
  home.WriteSettings("Pkcs11Modules = [\"" + tokens->ModulePath() + "\", \"" + link.string() + "\", \"" +
                     (home.Root() / "missing.so").string() + "\", \"" + (home.Root() / "not-a-module.so").string() +
                     "\"]\nPinEntryProgram = \"" + QUORAPP_FAKE_PINENTRY + "\"\n");
  testing::internal::CaptureStderr();
  std::string list = engine.BuildUserList();
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(list, "Once||" + id.certId + "&&&");
  EXPECT_NE(errors.find("missing.so"), std::string::npos) << errors;
  EXPECT_NE(errors.find("not-a-module.so"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("softhsm-link"), std::string::npos) << errors;
  EXPECT_TRUE(OpensslVerifies(id, "x", engine.SignedData(id.certId, "x")));
}

// Modules registered with p11-kit, here in a user's own module configuration. p11-kit reads
// that only for a process that is not root, so the host runs as another user in a user
// namespace of its own.
TEST_F(TokenTest, ModulesRegisteredWithP11KitAreLoaded) {
  Identity id = PutIdentity("Registered", 0, {.label = "registered", .idHex = "01"});
  auto config = home.Root() / "xdg";
  std::filesystem::create_directories(config / "pkcs11" / "modules");
  WriteText(config / "pkcs11" / "modules" / "quorapp-test.module", "module: " + tokens->ModulePath() + "\n");
  home.WriteSettings("UseP11KitModules = true\nPinEntryProgram = \"" + std::string(QUORAPP_FAKE_PINENTRY) + "\"\n");
  const std::vector<std::string> asUser = {ProgramOnPath("unshare"), "--user", "--map-user=1000"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), asUser.begin(), asUser.end());
    return RunProcess(args, "", {{"XDG_CONFIG_HOME", config.string()}});
  };
  if (auto probe = run({"/bin/true"}); probe.exitCode != 0)
    GTEST_SKIP() << "no user namespace here (" << probe.err << "), and p11-kit ignores a user's modules for root";

  // The host creates the control from the registry of that configuration.
  auto registered = run({HostBinary(), "register"});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  auto tokenList = run({HostBinary(), "token", "list"});
  ASSERT_EQ(tokenList.exitCode, 0) << tokenList.err;
  EXPECT_NE(tokenList.out.find("module quorapp-test ("), std::string::npos) << tokenList.out;
  EXPECT_NE(tokenList.out.find(id.certId), std::string::npos) << tokenList.out;
  auto list = run({HostBinary(), "call", "GetUserList"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "Registered||" + id.certId + "&&&\n");
}

// The command line: token list names modules, tokens and their certificates; store list
// shows token certificates after the software store's. Neither asks for a PIN.
TEST_F(TokenTest, TokenAndStoreListCommands) {
  Identity id = PutIdentity("Listed", 0, {.label = "listed", .idHex = "01"});
  auto tokenList = RunProcess({HostBinary(), "token", "list"}, "");
  ASSERT_EQ(tokenList.exitCode, 0) << tokenList.err;
  EXPECT_NE(tokenList.out.find("module " + tokens->ModulePath()), std::string::npos) << tokenList.out;
  EXPECT_NE(tokenList.out.find("token \"QuorApp Test\""), std::string::npos) << tokenList.out;
  EXPECT_NE(tokenList.out.find("provider: pkcs11:model=SoftHSM%20v2;"), std::string::npos) << tokenList.out;
  EXPECT_NE(tokenList.out.find(id.certId), std::string::npos) << tokenList.out;
  EXPECT_NE(tokenList.out.find("container \"listed\""), std::string::npos) << tokenList.out;

  auto storeList = RunProcess({HostBinary(), "store", "list"}, "");
  ASSERT_EQ(storeList.exitCode, 0) << storeList.err;
  EXPECT_NE(storeList.out.find(id.certId), std::string::npos) << storeList.out;
  EXPECT_EQ(PinPrompts(), 0);
}

}  // namespace
}  // namespace quor::test
