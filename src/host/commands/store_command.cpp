#include "host/commands/store_command.h"

#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/cert_listing.h"
#include "host/commands/commands.h"
#include "host/commands/password_prompt.h"
#include "platform/crypto/cert_id.h"
#include "platform/crypto/credential_files.h"
#include "platform/crypto/personal_store.h"
#include "platform/crypto/pkcs12_file.h"
#include "platform/crypto/provider.h"
#include "platform/crypto/store_admin.h"
#include "platform/crypto/test_identity.h"
#include "platform/os/owner_files.h"
#include "platform/text/codepage.h"
#include "platform/text/secret_string.h"

namespace quor::host {

using namespace quor::platform;
using namespace quor::platform::crypto;

namespace {

constexpr const char* kUsage =
    "usage: quorapp store SUBCOMMAND [ARGS]\n"
    "\n"
    "  import FILE.p12 [--password-file F] [--container NAME] [--keyspec signature|exchange]\n"
    "        a PKCS#12 file's key and certificate (key spec exchange unless given); with no\n"
    "        password file the password is asked on the terminal, or is empty without one\n"
    "  add --cert FILE [--key FILE] [--container NAME] [--keyspec signature|exchange]\n"
    "        a PEM or DER certificate: with --key, its key goes into the container's slot;\n"
    "        with --container alone, linked to the key already there; with neither, no key\n"
    "  list  every certificate: CertID, subject, key information, validity; those on\n"
    "        the tokens present (quorapp token list) follow the software store's\n"
    "  remove CERTID\n"
    "        the certificate (its key stays in its container)\n"
    "  new-test-identity --cn NAME [--pair]\n"
    "        a self-signed RSA-2048 test identity; --pair makes a signature and an exchange\n"
    "        certificate in one container\n"
    "\n"
    "A password file holds the password; one trailing line end is not part of it.\n"
    "The store is kept in $QUORAPP_HOME (keys/ and store/MY/).\n";

constexpr std::size_t kMaxInputFile = 1024 * 1024;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool pair = false;
};

// Options take a value except --pair; each may be given once.
std::optional<Args> ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& allowed) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      args.positional.push_back(a);
      continue;
    }
    bool known = false;
    for (const auto& k : allowed) known = known || k == a;
    if (!known) {
      Complain("store: unknown option " + a + " (see quorapp store --help)");
      return std::nullopt;
    }
    if (a == "--pair") {
      args.pair = true;
      continue;
    }
    if (i + 1 >= argc) {
      Complain("store: " + a + " needs a value");
      return std::nullopt;
    }
    if (!args.options.emplace(a, argv[++i]).second) {
      Complain("store: " + a + " given twice");
      return std::nullopt;
    }
  }
  return args;
}

std::optional<std::string> Option(const Args& args, const std::string& name) {
  auto it = args.options.find(name);
  if (it == args.options.end()) return std::nullopt;
  return it->second;
}

// 0 for a word that is not a key spec.
std::uint32_t KeySpecOf(const std::string& word) {
  if (word == "signature") return AT_SIGNATURE;
  if (word == "exchange") return AT_KEYEXCHANGE;
  return 0;
}

std::optional<std::vector<std::uint8_t>> ReadInput(const std::string& path) {
  // Command-line paths are already the file system's bytes.
  FileProblem problem;
  auto bytes = ReadRegularFile(path, kMaxInputFile, &problem);
  if (!bytes) Complain("store: " + path + ": " + DescribeFileProblem(problem, kMaxInputFile));
  return bytes;
}

// The password without its one trailing line end; the file's bytes are wiped.
std::optional<SecretString> ReadPassword(const std::string& path) {
  auto bytes = ReadInput(path);
  if (!bytes) return std::nullopt;
  std::size_t n = bytes->size();
  if (n > 0 && (*bytes)[n - 1] == '\n') --n;
  if (n > 0 && (*bytes)[n - 1] == '\r' && n + 1 == bytes->size()) --n;
  SecretString password(std::string(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(n)));
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return password;
}

void PrintAdded(const AddedCertificate& a) {
  if (a.container)
    Print("added " + a.certId + " (container \"" + Printable(WideToUtf8(*a.container)) + "\", " +
          KeySpecName(a.keySpec) + " key)");
  else
    Print("added " + a.certId + " (no key)");
}

std::optional<std::uint32_t> KeySpecOption(const Args& args) {
  auto word = Option(args, "--keyspec");
  if (!word) return AT_KEYEXCHANGE;
  std::uint32_t spec = KeySpecOf(*word);
  if (!spec) {
    Complain("store: --keyspec must be signature or exchange");
    return std::nullopt;
  }
  return spec;
}

std::optional<std::u16string> ContainerOption(const Args& args) {
  auto name = Option(args, "--container");
  if (!name) return std::nullopt;
  return Utf8ToWide(*name);
}

int Import(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, 2, {"--password-file", "--container", "--keyspec"});
  if (!args) return 2;
  if (args->positional.size() != 1) {
    Complain("store import: give one PKCS#12 file");
    return 2;
  }
  auto spec = KeySpecOption(*args);
  if (!spec) return 2;
  SecretString password;
  if (auto file = Option(*args, "--password-file")) {
    auto read = ReadPassword(*file);
    if (!read) return 1;
    password = *read;
  } else if (StdinIsTerminal()) {
    auto typed = AskPassword("Password for " + args->positional[0] + ": ");
    if (!typed) {
      Complain("store import: no password was typed");
      return 1;
    }
    password = *typed;
  }
  auto bytes = ReadInput(args->positional[0]);
  if (!bytes) return 1;
  std::string error;
  auto contents = ReadPkcs12(*bytes, password, &error);
  if (!contents) {
    Complain("store import: " + args->positional[0] + ": " + error);
    return 1;
  }
  auto added = AddToStore(contents->cert.get(), contents->key.get(), ContainerOption(*args), *spec, &error);
  if (!added) {
    Complain("store import: " + error);
    return 1;
  }
  PrintAdded(*added);
  if (contents->chainCount)
    Print("note: " + std::to_string(contents->chainCount) +
          " other certificate(s) in the file (the issuer chain) were not imported");
  return 0;
}

int Add(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, 2, {"--cert", "--key", "--container", "--keyspec"});
  if (!args) return 2;
  auto certFile = Option(*args, "--cert");
  if (!certFile || !args->positional.empty()) {
    Complain("store add: give --cert FILE (see quorapp store --help)");
    return 2;
  }
  if (Option(*args, "--keyspec") && !Option(*args, "--key") && !Option(*args, "--container")) {
    Complain("store add: --keyspec needs --key or --container");
    return 2;
  }
  auto spec = KeySpecOption(*args);
  if (!spec) return 2;
  std::string error;
  auto certBytes = ReadInput(*certFile);
  if (!certBytes) return 1;
  X509Ptr cert = ParseCertificateFile(*certBytes, &error);
  if (!cert) {
    Complain("store add: " + *certFile + ": " + error);
    return 1;
  }
  EvpPkeyPtr key;
  if (auto keyFile = Option(*args, "--key")) {
    auto keyBytes = ReadInput(*keyFile);
    if (!keyBytes) return 1;
    key = ParsePrivateKeyFile(*keyBytes, &error);
    OPENSSL_cleanse(keyBytes->data(), keyBytes->size());
    if (!key) {
      Complain("store add: " + *keyFile + ": " + error);
      return 1;
    }
  }
  auto added = AddToStore(cert.get(), key.get(), ContainerOption(*args), *spec, &error);
  if (!added) {
    Complain("store add: " + error);
    return 1;
  }
  PrintAdded(*added);
  return 0;
}

int List(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, 2, {});
  if (!args) return 2;
  if (!args->positional.empty()) {
    Complain("store list: takes no arguments");
    return 2;
  }
  bool any = false;
  for (const StoreEntry& e : ListPersonalStore()) {
    PrintCertificate(e.certId, e.cert);
    any = true;
  }
  // Then the certificates on the tokens present, as the personal store shows them.
  for (const auto& provider : KnownProviders(true))
    for (const auto& cert : provider->Certificates())
      if (auto certId = CertIdOf(cert.der)) {
        PrintCertificate(*certId, cert);
        any = true;
      }
  // Said on standard error: the listing itself stays empty for a script that reads it.
  if (!any)
    std::fputs(
        "The store is empty, and no token present holds a certificate. Add one with\n"
        "  quorapp store import FILE.p12      (a PKCS#12 file; the password is asked)\n"
        "  quorapp store add --cert FILE --key FILE\n"
        "or make a test identity to try QuorApp with:\n"
        "  quorapp store new-test-identity --cn NAME\n",
        stderr);
  return 0;
}

int Remove(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, 2, {});
  if (!args) return 2;
  if (args->positional.size() != 1) {
    Complain("store remove: give one CertID");
    return 2;
  }
  std::string error;
  if (!RemoveCertificate(args->positional[0], &error)) {
    Complain("store remove: " + Printable(error));
    return 1;
  }
  Print("removed " + args->positional[0]);
  return 0;
}

int NewTestIdentity(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, 2, {"--cn", "--pair"});
  if (!args) return 2;
  auto cn = Option(*args, "--cn");
  if (!cn || !args->positional.empty()) {
    Complain("store new-test-identity: give --cn NAME");
    return 2;
  }
  std::string error;
  auto added = MakeTestIdentity(*cn, args->pair, &error);
  if (added.empty()) {
    Complain("store new-test-identity: " + error);
    return 1;
  }
  for (const auto& a : added) PrintAdded(a);
  Print(std::string("note: a self-signed test identity (O=") + kTestIdentityLabel + "), not for real use");
  return 0;
}

}  // namespace

int RunStoreCommand(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string sub = argv[1];
  if (sub == "help" || WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (sub == "import") return Import(argc, argv);
  if (sub == "add") return Add(argc, argv);
  if (sub == "list") return List(argc, argv);
  if (sub == "remove") return Remove(argc, argv);
  if (sub == "new-test-identity") return NewTestIdentity(argc, argv);
  Complain("store: unknown subcommand \"" + sub + "\" (see quorapp store --help)");
  return 2;
}

}  // namespace quor::host
