#include "host/commands/token_command.h"

#include <cstdio>
#include <string>

#include "host/commands/cert_listing.h"
#include "host/commands/commands.h"
#include "platform/crypto/cert_id.h"
#include "platform/crypto/token_providers.h"

namespace quor::host {
namespace {

constexpr const char* kUsage =
    "usage: quorapp token list\n"
    "\n"
    "  list  the PKCS#11 modules (those registered with p11-kit, unless the setting\n"
    "        UseP11KitModules is false, and those the setting Pkcs11Modules names), the\n"
    "        tokens in their slots with the URIs that name them as providers, and the\n"
    "        certificates on each token. Listing never asks for a PIN.\n";

int List() {
  auto inventory = platform::crypto::DescribeTokens();
  if (inventory.modules.empty()) Print("no PKCS#11 module loaded");
  for (const auto& m : inventory.modules) {
    Print("module " + Printable(m.name) + " (" + Printable(m.file) + ")" +
          (m.fixedSlots ? ", fixed slots: initialised again on each listing" : ""));
    if (m.tokens.empty()) Print("  no token");
    for (const auto& t : m.tokens) {
      Print("  slot " + t.slotId + ": token \"" + Printable(t.label) + "\"");
      Print("    provider: " + Printable(t.uri));
      auto certs = t.provider->Certificates();
      if (certs.empty()) Print("    no certificate visible without a login");
      for (const auto& cert : certs)
        if (auto certId = platform::crypto::CertIdOf(cert.der)) PrintCertificate(*certId, cert, "    ");
    }
  }
  return 0;
}

}  // namespace

int RunTokenCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "list") return List();
  Complain(argc < 2 ? "token: give a subcommand (see quorapp token --help)"
                    : "token: unknown subcommand or arguments (see quorapp token --help)");
  return 2;
}

}  // namespace quor::host
