#pragma once
// SoftHSM2 tokens made at test time, in a private token folder of their own: the tests of
// the token provider run certificates, signing and decryption on them, and check what they
// put there with pkcs11-tool. Objects are written with pkcs11-tool, as a person would put
// them on a card; a command that fails throws std::runtime_error with the command line and
// its output, which fails the test that called it.
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace quor::test {

// The SoftHSM2 PKCS#11 module: the one p11-kit's module configuration names, else the first
// of the places distributions install it; empty when there is none.
std::string SoftHsmModulePath();

// Why SoftHSM2 tokens cannot be made here (a program or the module missing); empty when
// they can. Tests that need them skip with this as the reason.
std::string SoftHsmMissing();

// What a private key may do, and its public key with it.
enum class KeyUsage {
  Signature,  // signs only: CKA_SIGN; CKA_DECRYPT and CKA_UNWRAP false (public: CKA_VERIFY)
  Exchange,   // CKA_DECRYPT, CKA_UNWRAP and CKA_SIGN (public: CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY)
};

// While it lives, SOFTHSM2_CONF names a configuration of its own whose token folder is
// inside a fresh temporary folder (file object store, errors only in the log); the previous
// value comes back and the folder goes when it ends. A module initialised meanwhile, in this
// process or a child, sees only the tokens made here. One at a time in a process.
class SoftHsmTokens {
 public:
  SoftHsmTokens();
  ~SoftHsmTokens();
  SoftHsmTokens(const SoftHsmTokens&) = delete;
  SoftHsmTokens& operator=(const SoftHsmTokens&) = delete;

  // Initialises the token of a free slot (softhsm2-util --init-token --free). The user PIN
  // is kept for writing objects on it later.
  void InitToken(const std::string& label, const std::string& userPin, const std::string& soPin = "12345678");

  // Puts objects on token `token`, each with CKA_ID `idHex` (hexadecimal) and CKA_LABEL
  // `label`. Certificates and public keys are public objects; private keys are private
  // (invisible without login) and sensitive.
  void PutCertificate(const std::string& token, const std::vector<std::uint8_t>& der, const std::string& idHex,
                      const std::string& label);
  void PutPrivateKey(const std::string& token, EVP_PKEY* key, const std::string& idHex, const std::string& label,
                     KeyUsage usage, bool alwaysAuthenticate = false);
  void PutPublicKey(const std::string& token, EVP_PKEY* key, const std::string& idHex, const std::string& label,
                    KeyUsage usage);

  // Takes the token's folder out of the token folder, as if the card were pulled: a module
  // initialised after this no longer sees it. RestoreToken puts it back, objects and all.
  void RemoveToken(const std::string& label);
  void RestoreToken(const std::string& label);

  // The serial number softhsm2-util reported for the token when it was initialised.
  std::string Serial(const std::string& label) const;
  const std::string& ModulePath() const { return m_module; }
  std::filesystem::path ConfigFile() const { return m_root / "softhsm2.conf"; }
  std::filesystem::path TokenFolder() const { return m_root / "tokens"; }

 private:
  struct Token {
    std::string userPin;
    std::string serial;
    // SoftHSM2 names a token's folder by a UUID of its own; this is the one folder that
    // appeared in the token folder while the token was initialised.
    std::string folder;
    bool removed = false;
  };
  const Token& Find(const std::string& label) const;
  Token& Find(const std::string& label);
  // Runs pkcs11-tool logged in to `token` with `args` added.
  void Pkcs11Tool(const std::string& token, const std::vector<std::string>& args);
  // Sets a key's usages exactly (NAME=0|1 each), which no flag of pkcs11-tool can.
  void SetUsage(const std::string& token, const std::string& kind, const std::string& idHex,
                const std::vector<std::string>& usages);

  std::filesystem::path m_root;
  std::string m_module;
  // SOFTHSM2_CONF names this fixture's file while it lives.
  ScopedEnv m_conf;
  std::map<std::string, Token> m_tokens;
};

}  // namespace quor::test
