// `quorapp store` end to end through the built binary, with inputs made by the openssl
// command line. A refused request must leave the store and the key containers unchanged.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "openssl_tool.h"
#include "platform/crypto/provider.h"
#include "platform/crypto/software_provider.h"
#include "platform/text/codepage.h"
#include "support/temp_home.h"

namespace quor::platform::crypto {
namespace {

using test::ProcessResult;
using test::RunOpenssl;

class StoreCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_material = std::make_unique<test::TempHome>("", test::TempHome::Registration::None);
    ASSERT_TRUE(test::MakeIdentity(s_material->Root() / "alice", "/CN=Alice/O=Example", 2048));
    ASSERT_TRUE(test::MakeIdentity(s_material->Root() / "bob", "/CN=Bob", 1024));
    auto alice = [](const char* f) { return (s_material->Root() / "alice" / f).string(); };
    // A renewal: a new certificate for Alice's key.
    ASSERT_EQ(RunOpenssl({"req", "-new", "-x509", "-key", alice("key.pem"), "-subj", "/CN=Alice renewed", "-days", "60",
                          "-out", alice("renewed.pem")})
                  .exitCode,
              0);
    ASSERT_EQ(RunOpenssl({"pkcs8", "-topk8", "-in", alice("key.pem"), "-passout", "pass:x", "-out", alice("enc.pem")})
                  .exitCode,
              0);
    for (auto [name, extra] : {std::pair{"modern.p12", ""}, std::pair{"legacy.p12", "-legacy"}}) {
      std::vector<std::string> args{"pkcs12",         "-export", "-in",       alice("cert.pem"), "-inkey",
                                    alice("key.pem"), "-out",    alice(name), "-passout",        "pass:pa ss"};
      if (*extra) args.push_back(extra);
      ASSERT_EQ(RunOpenssl(args).exitCode, 0) << name;
    }
    // An elliptic-curve identity, which the RSA provider cannot hold.
    std::filesystem::create_directories(s_material->Root() / "ec");
    ASSERT_EQ(RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                          File("ec", "key.pem"), "-out", File("ec", "cert.pem"), "-subj", "/CN=EC", "-days", "30"})
                  .exitCode,
              0);
    ASSERT_EQ(RunOpenssl({"pkcs12", "-export", "-in", File("ec", "cert.pem"), "-inkey", File("ec", "key.pem"), "-out",
                          File("ec", "ec.p12"), "-passout", "pass:"})
                  .exitCode,
              0);
    ASSERT_EQ(RunOpenssl({"pkcs12", "-export", "-in", alice("cert.pem"), "-inkey", alice("key.pem"), "-certfile",
                          (s_material->Root() / "bob" / "cert.pem").string(), "-out", alice("chain.p12"), "-passout",
                          "pass:"})
                  .exitCode,
              0);
  }
  static void TearDownTestSuite() { s_material.reset(); }

  static std::string File(const char* who, const char* name) { return (s_material->Root() / who / name).string(); }

  static ProcessResult Store(std::vector<std::string> args) {
    args.insert(args.begin(), {test::HostBinary(), "store"});
    return test::RunProcess(args, "");
  }

  struct TerminalRun {
    int exitCode = -1;
    // Everything the terminal showed: what the program wrote, and what it echoed.
    std::string shown;
  };
  // `quorapp store ARGS` on a terminal of its own (its standard input, output and error); a
  // person types `typed` once it has asked for a password.
  static TerminalRun OnTerminal(std::vector<std::string> args, const std::string& typed) {
    args.insert(args.begin(), {test::HostBinary(), "store"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    bool typedYet = false;
    for (;;) {
      pollfd p{terminal, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      char buffer[512];
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      // EIO once the program has ended and closed its side.
      if (n <= 0) break;
      run.shown.append(buffer, static_cast<std::size_t>(n));
      if (!typedYet && run.shown.find("Password for ") != std::string::npos) {
        typedYet = true;
        if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
      }
    }
    ::close(terminal);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
  }

  std::string PasswordFile(const std::string& content) {
    std::filesystem::path p = m_home.Root() / ("pw" + std::to_string(m_files++));
    test::WriteText(p, content);
    return p.string();
  }

  // Every file under the data folder with its content: to show that nothing changed.
  std::map<std::string, std::vector<std::uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<std::uint8_t>> all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(m_home.Home(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().filename() != ".lock") all[it->path().string()] = test::ReadBytes(*it);
    }
    return all;
  }

  struct Added {
    std::string certId;
    std::string container;
    std::string keySpec;
  };
  static std::vector<Added> AddedLines(const std::string& out) {
    std::vector<Added> added;
    static const std::regex line(R"re(added ([0-9a-f]{40}) \(container "([^"]*)", (signature|exchange) key\))re");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
      added.push_back({(*it)[1], (*it)[2], (*it)[3]});
    return added;
  }

  std::string StoredCertFile(const std::string& certId) const {
    for (const auto& e : std::filesystem::directory_iterator(m_home.Home() / "store" / "MY"))
      if (e.path().filename().string().ends_with("-" + certId + ".cer")) return e.path().string();
    return {};
  }

  static std::string Fingerprint(const std::string& certPem) {
    auto r = RunOpenssl({"x509", "-in", certPem, "-noout", "-fingerprint", "-sha1"});
    std::string id;
    for (char c : r.out.substr(r.out.find('=') + 1))
      if (std::isxdigit(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(c));
    return id;
  }

  // Signs with the container's key through the provider layer and checks the signature
  // with openssl against the certificate: the stored key is the certificate's.
  bool KeySignsFor(const std::string& container, std::uint32_t spec, const std::string& certPem) {
    auto ctx = CryptAcquireContext(Utf8ToWide(container), SoftwareProviderName(), PROV_RSA_FULL, 0);
    if (!ctx) return false;
    auto hash = ctx->CreateHash(CALG_SHA1);
    auto key = ctx->GetUserKey(spec);
    const std::uint8_t data[] = {'h', 'i'};
    std::vector<std::uint8_t> sig;
    if (!hash || !key || !hash->HashData(data) || !key->SignHash(*hash, sig)) return false;
    std::reverse(sig.begin(), sig.end());
    test::WriteBytes(m_home.Root() / "sig", sig);
    test::WriteText(m_home.Root() / "data", "hi");
    RunOpenssl({"x509", "-in", certPem, "-pubkey", "-noout", "-out", (m_home.Root() / "pub.pem").string()});
    return RunOpenssl({"dgst", "-sha1", "-verify", (m_home.Root() / "pub.pem").string(), "-signature",
                       (m_home.Root() / "sig").string(), (m_home.Root() / "data").string()})
               .exitCode == 0;
  }

  // What the openssl command made for the whole suite, in a folder of its own.
  static inline std::unique_ptr<test::TempHome> s_material;
  test::TempHome m_home;
  int m_files = 0;
};

TEST_F(StoreCommandTest, ImportsCurrentAndLegacyPkcs12) {
  struct Case {
    const char* file;
    std::vector<std::string> extra;
    std::uint32_t spec;
    const char* specName;
  };
  const Case cases[] = {
      {"modern.p12", {}, AT_KEYEXCHANGE, "exchange"},
      {"legacy.p12", {"--keyspec", "signature"}, AT_SIGNATURE, "signature"},
      {"legacy.p12", {"--container", "my box"}, AT_KEYEXCHANGE, "exchange"},
  };
  const std::string id = Fingerprint(File("alice", "cert.pem"));
  for (const Case& c : cases) {
    test::TempHome home;
    std::vector<std::string> args{"import", File("alice", c.file), "--password-file", PasswordFile("pa ss\n")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Store(args);
    ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
    auto added = AddedLines(r.out);
    ASSERT_EQ(added.size(), 1u) << r.out;
    EXPECT_EQ(added[0].certId, id);
    EXPECT_EQ(added[0].keySpec, c.specName);
    if (c.extra.size() == 2 && c.extra[0] == "--container") {
      EXPECT_EQ(added[0].container, c.extra[1]);
    }
    EXPECT_TRUE(KeySignsFor(added[0].container, c.spec, File("alice", "cert.pem"))) << c.file;

    auto list = Store({"list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find(id), std::string::npos);
    EXPECT_NE(list.out.find("CN=Alice"), std::string::npos);
    EXPECT_NE(list.out.find(std::string(", ") + c.specName), std::string::npos) << list.out;
  }
}

TEST_F(StoreCommandTest, ReimportIntoTheSameContainerFindsTheSameKey) {
  const std::string pw = PasswordFile("pa ss");
  ASSERT_EQ(Store({"import", File("alice", "modern.p12"), "--password-file", pw, "--container", "box"}).exitCode, 0);
  ASSERT_EQ(Store({"remove", Fingerprint(File("alice", "cert.pem"))}).exitCode, 0);
  // The legacy file's key, read in another library context, is still the same key.
  auto again = Store({"import", File("alice", "legacy.p12"), "--password-file", pw, "--container", "box"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST_F(StoreCommandTest, PasswordFileLosesOneLineEndOnly) {
  struct Case {
    std::string content;
    bool ok;
  };
  const Case cases[] = {{"pa ss", true},   {"pa ss\n", true}, {"pa ss\r\n", true}, {"pa ss\n\n", false},
                        {" pa ss", false}, {"pa", false},     {"", false}};
  for (const Case& c : cases) {
    test::TempHome home;
    auto r = Store({"import", File("alice", "modern.p12"), "--password-file", PasswordFile(c.content)});
    EXPECT_EQ(r.exitCode, c.ok ? 0 : 1) << "password file \"" << c.content << "\": " << r.err;
    if (!c.ok) {
      EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
      EXPECT_TRUE(Store({"list"}).out.empty());
    }
  }
}

TEST_F(StoreCommandTest, EmptyPasswordAndChainCertificates) {
  auto r = Store({"import", File("alice", "chain.p12")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(AddedLines(r.out).size(), 1u);
  EXPECT_NE(r.out.find("1 other certificate"), std::string::npos) << r.out;
  // Only Alice's certificate went in; Bob's, from the chain, did not.
  auto list = Store({"list"}).out;
  EXPECT_NE(list.find(Fingerprint(File("alice", "cert.pem"))), std::string::npos);
  EXPECT_EQ(list.find(Fingerprint(File("bob", "cert.pem"))), std::string::npos);
}

// Without a password file, a person at a terminal is asked, and what they type is not shown.
TEST_F(StoreCommandTest, OnATerminalThePasswordIsAskedWithoutEcho) {
  const struct {
    const char* name;
    std::string typed;
    int exitCode;
    const char* says;
  } cases[] = {
      {"the right password", "pa ss\n", 0, "added "},
      {"a wrong one", "Sup3r-Secret-Guess\n", 1, "password"},
  };
  for (const auto& c : cases) {
    const TerminalRun run = OnTerminal({"import", File("alice", "modern.p12")}, c.typed);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.shown;
    EXPECT_NE(run.shown.find("Password for " + File("alice", "modern.p12") + ": "), std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find(c.says), std::string::npos) << c.name << ": " << run.shown;
    EXPECT_EQ(run.shown.find(c.typed.substr(0, c.typed.size() - 1)), std::string::npos)
        << c.name << ": the password was shown: " << run.shown;
  }
  // With standard input not a terminal nothing is asked: the password is empty, as before.
  auto piped = Store({"import", File("alice", "modern.p12")});
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.err.find("Password for"), std::string::npos) << piped.err;
}

// An empty listing says so, and how to fill it, on standard error: standard output stays
// empty for a script that reads it.
TEST_F(StoreCommandTest, AnEmptyListSaysHowToAddToTheStore) {
  auto empty = Store({"list"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
  for (const char* said : {"The store is empty", "quorapp store import FILE.p12", "quorapp store new-test-identity"})
    EXPECT_NE(empty.err.find(said), std::string::npos) << empty.err;
  ASSERT_EQ(Store({"add", "--cert", File("bob", "cert.pem")}).exitCode, 0);
  auto one = Store({"list"});
  EXPECT_NE(one.out, "");
  EXPECT_EQ(one.err, "");
}

TEST_F(StoreCommandTest, WrongPasswordIsNeverEchoedOrKept) {
  const std::string secret = "Sup3r-Secret-Guess";
  auto r = Store({"import", File("alice", "modern.p12"), "--password-file", PasswordFile(secret)});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find(secret), std::string::npos);
  EXPECT_EQ(r.err.find(secret), std::string::npos);
  auto ok = Store({"import", File("alice", "modern.p12"), "--password-file", PasswordFile("pa ss")});
  ASSERT_EQ(ok.exitCode, 0);
  for (const auto& [path, bytes] : Snapshot()) {
    std::string content(bytes.begin(), bytes.end());
    EXPECT_EQ(content.find("pa ss"), std::string::npos) << path;
  }
}

TEST_F(StoreCommandTest, BadInputIsAnErrorAndChangesNothing) {
  // Something already in the store, to see that it stays as it is.
  ASSERT_EQ(Store({"add", "--cert", File("bob", "cert.pem"), "--key", File("bob", "key.pem")}).exitCode, 0);
  const auto before = Snapshot();
  const std::string fifo = (m_home.Root() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string pw = PasswordFile("pa ss");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"certificate as PKCS#12", {"import", File("alice", "cert.pem"), "--password-file", pw}},
      {"missing file", {"import", File("alice", "none.p12")}},
      {"FIFO as PKCS#12", {"import", fifo}},
      {"folder as PKCS#12", {"import", s_material->Root().string()}},
      {"key as certificate", {"add", "--cert", File("alice", "key.pem")}},
      {"FIFO as certificate", {"add", "--cert", fifo}},
      {"certificate as key", {"add", "--cert", File("alice", "cert.pem"), "--key", File("alice", "cert.pem")}},
      {"encrypted key", {"add", "--cert", File("alice", "cert.pem"), "--key", File("alice", "enc.pem")}},
      {"key of another", {"add", "--cert", File("alice", "cert.pem"), "--key", File("bob", "key.pem")}},
      {"link to an empty container", {"add", "--cert", File("alice", "cert.pem"), "--container", "nobody"}},
      {"certificate already there", {"add", "--cert", File("bob", "cert.der")}},
      {"elliptic-curve PKCS#12", {"import", File("ec", "ec.p12")}},
      {"elliptic-curve key", {"add", "--cert", File("ec", "cert.pem"), "--key", File("ec", "key.pem")}},
      {"remove unknown", {"remove", std::string(40, 'a')}},
      {"remove upper case", {"remove", "ABC"}},
  };
  for (const Case& c : cases) {
    auto r = Store(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("quorapp: store"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
}

TEST_F(StoreCommandTest, AddWithKeyRenewalAndLink) {
  auto first = Store({"add", "--cert", File("alice", "cert.pem"), "--key", File("alice", "key.pem"), "--container",
                      "alice", "--keyspec", "signature"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // A renewal for the same key in the same slot is accepted.
  auto renewal = Store({"add", "--cert", File("alice", "renewed.pem"), "--key", File("alice", "key.pem"), "--container",
                        "alice", "--keyspec", "signature"});
  EXPECT_EQ(renewal.exitCode, 0) << renewal.err;
  // A different key for that slot is refused.
  auto other = Store({"add", "--cert", File("bob", "cert.pem"), "--key", File("bob", "key.pem"), "--container", "alice",
                      "--keyspec", "signature"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.err.find("different key"), std::string::npos) << other.err;
  // Bob's key in Alice's exchange slot, then his certificate linked to it without --key.
  ASSERT_EQ(Store({"add", "--cert", File("bob", "cert.pem"), "--key", File("bob", "key.pem"), "--container", "alice",
                   "--keyspec", "exchange"})
                .exitCode,
            0);
  ASSERT_EQ(Store({"remove", Fingerprint(File("bob", "cert.pem"))}).exitCode, 0);
  auto linked = Store({"add", "--cert", File("bob", "cert.der"), "--container", "alice", "--keyspec", "exchange"});
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  // Linking Alice's certificate to Bob's key does not match.
  Store({"remove", Fingerprint(File("alice", "cert.pem"))});
  auto mismatch = Store({"add", "--cert", File("alice", "cert.pem"), "--container", "alice", "--keyspec", "exchange"});
  EXPECT_EQ(mismatch.exitCode, 1);
  EXPECT_NE(mismatch.err.find("does not match"), std::string::npos) << mismatch.err;

  auto list = Store({"list"}).out;
  EXPECT_NE(list.find(Fingerprint(File("alice", "renewed.pem"))), std::string::npos);
  EXPECT_NE(list.find(Fingerprint(File("bob", "cert.pem"))), std::string::npos);
  EXPECT_EQ(list.find(Fingerprint(File("alice", "cert.pem"))), std::string::npos);
  EXPECT_TRUE(KeySignsFor("alice", AT_SIGNATURE, File("alice", "renewed.pem")));
  EXPECT_TRUE(KeySignsFor("alice", AT_KEYEXCHANGE, File("bob", "cert.pem")));
}

TEST_F(StoreCommandTest, CertificateWithoutKeyIsListedWithoutKeyInformation) {
  auto r = Store({"add", "--cert", File("alice", "cert.der")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("(no key)"), std::string::npos);
  auto list = Store({"list"}).out;
  EXPECT_NE(list.find("key:     none"), std::string::npos) << list;
  EXPECT_TRUE(Store({"remove", Fingerprint(File("alice", "cert.pem"))}).exitCode == 0);
  EXPECT_TRUE(Store({"list"}).out.empty());
}

TEST_F(StoreCommandTest, TestIdentitiesSingleAndPair) {
  auto pair = Store({"new-test-identity", "--cn", "\xe5\xbc\xa0\xe4\xb8\x89", "--pair"});
  ASSERT_EQ(pair.exitCode, 0) << pair.err;
  auto added = AddedLines(pair.out);
  ASSERT_EQ(added.size(), 2u) << pair.out;
  EXPECT_EQ(added[0].keySpec, "signature");
  EXPECT_EQ(added[1].keySpec, "exchange");
  EXPECT_EQ(added[0].container, added[1].container);

  auto single = Store({"new-test-identity", "--cn", "Solo"});
  ASSERT_EQ(single.exitCode, 0) << single.err;
  auto one = AddedLines(single.out);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].keySpec, "exchange");
  EXPECT_NE(one[0].container, added[0].container);

  // Each certificate, read by openssl: self-signed RSA-2048, labelled a test identity, and
  // its key is the one in the container.
  added.push_back(one[0]);
  for (const Added& a : added) {
    std::filesystem::path pem = m_home.Root() / "id.pem";
    ASSERT_EQ(RunOpenssl({"x509", "-inform", "DER", "-in", StoredCertFile(a.certId), "-out", pem.string()}).exitCode,
              0);
    auto text = RunOpenssl({"x509", "-in", pem.string(), "-noout", "-text", "-nameopt", "utf8"});
    EXPECT_NE(text.out.find("O=QuorApp test identity"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(2048 bit)"), std::string::npos);
    auto selfSigned = RunOpenssl({"verify", "-check_ss_sig", "-CAfile", pem.string(), pem.string()});
    EXPECT_EQ(selfSigned.exitCode, 0) << selfSigned.out << selfSigned.err;
    EXPECT_TRUE(KeySignsFor(a.container, a.keySpec == "signature" ? AT_SIGNATURE : AT_KEYEXCHANGE, pem.string()));
  }
  EXPECT_NE(RunOpenssl({"x509", "-inform", "DER", "-in", StoredCertFile(added[0].certId), "-noout", "-subject",
                        "-nameopt", "utf8"})
                .out.find("CN=\xe5\xbc\xa0\xe4\xb8\x89"),
            std::string::npos);
}

TEST_F(StoreCommandTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"import"},
      {"import", "a.p12", "b.p12"},
      {"import", "a.p12", "--keyspec", "both"},
      {"import", "a.p12", "--password-file"},
      {"import", "a.p12", "--container", "x", "--container", "y"},
      {"add"},
      {"add", "--cert", "c.pem", "--keyspec", "signature"},
      {"add", "--cert", "c.pem", "--pair"},
      {"list", "extra"},
      {"remove"},
      {"new-test-identity"},
      {"new-test-identity", "--cn"},
  };
  for (const auto& args : cases) {
    auto r = Store(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.exitCode, 2) << joined << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << joined;
  }
  auto help = Store({"import", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("new-test-identity"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_home.Home() / "store"));
}

}  // namespace
}  // namespace quor::platform::crypto
