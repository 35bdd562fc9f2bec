// Sets the usage flags of one key on a token. SoftHSM2 makes every usage a new key's
// template leaves out true; pkcs11-tool's --usage-* flags do not reach a key it writes from a
// file, and p11tool can mark a key for signing alone but never turns CKA_UNWRAP off, so
// neither tool can put a key that only signs on a token. The token fixture writes keys with pkcs11-tool
// and then sets their usages exactly with this.
// Usage: p11_set_usage MODULE TOKEN_LABEL privkey|pubkey ID_HEX NAME=0|1...
//   NAME: sign, verify, decrypt, encrypt, unwrap, wrap. The user PIN comes from $PKCS11_PIN.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/p11_session.h"

namespace {

using quor::test::P11Error;

const std::map<std::string, CK_ATTRIBUTE_TYPE> kUsages = {
    {"sign", CKA_SIGN},       {"verify", CKA_VERIFY}, {"decrypt", CKA_DECRYPT},
    {"encrypt", CKA_ENCRYPT}, {"unwrap", CKA_UNWRAP}, {"wrap", CKA_WRAP},
};

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<CK_BYTE> BytesOfHex(const std::string& hex) {
  std::vector<CK_BYTE> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = Nibble(hex[i]), low = Nibble(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<CK_BYTE>(high << 4 | low));
  }
  if (hex.empty() || bytes.size() * 2 != hex.size()) throw P11Error("the ID \"" + hex + "\" is not hexadecimal bytes");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: p11_set_usage MODULE TOKEN_LABEL privkey|pubkey ID_HEX NAME=0|1...\n");
    return 2;
  }
  try {
    const char* pin = std::getenv("PKCS11_PIN");
    if (!pin) throw P11Error("PKCS11_PIN is not set");
    std::string kind = argv[3];
    if (kind != "privkey" && kind != "pubkey") throw P11Error("the kind is privkey or pubkey, not " + kind);
    CK_OBJECT_CLASS keyClass = kind == "privkey" ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    std::vector<CK_BYTE> id = BytesOfHex(argv[4]);

    // Every flag is parsed before the token is touched, so a bad argument changes nothing.
    std::vector<CK_BBOOL> values;
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (int i = 5; i < argc; ++i) {
      std::string setting = argv[i];
      auto equals = setting.find('=');
      auto usage = kUsages.find(setting.substr(0, equals));
      std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
      if (usage == kUsages.end() || (value != "0" && value != "1")) throw P11Error("cannot read " + setting);
      types.push_back(usage->second);
      values.push_back(value == "1" ? CK_TRUE : CK_FALSE);
    }
    std::vector<CK_ATTRIBUTE> changes;
    for (std::size_t i = 0; i < types.size(); ++i) changes.push_back({types[i], &values[i], sizeof(CK_BBOOL)});

    quor::test::P11Module module(argv[1]);
    quor::test::P11Session session(module, module.SlotOfToken(argv[2]), CKF_RW_SESSION);
    session.Login(pin);
    CK_OBJECT_HANDLE key = session.FindOne({{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id.data(), id.size()}});
    quor::test::P11Check(module->C_SetAttributeValue(session.Handle(), key, changes.data(), changes.size()),
                         "C_SetAttributeValue");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "p11_set_usage: %s\n", e.what());
    return 1;
  }
}
