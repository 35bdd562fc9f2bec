// The fastest a caller can sign on a PKCS#11 token: one module load, one session, one
// login, then per call a SHA-1 hash of a short message with OpenSSL and C_SignInit +
// C_Sign (CKM_RSA_PKCS) over its DigestInfo, as a certificate control signing one text at
// a time does. Prints calls per second; with SIGNATURE_FILE, writes the signature of
// "message 1" there so that the caller can check it with openssl.
// Usage: raw_sign MODULE TOKEN_LABEL KEY_LABEL CALLS [SIGNATURE_FILE]; the user PIN comes
// from $PKCS11_PIN.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/p11_session.h"

namespace {

using quor::test::P11Check;
using quor::test::P11Error;

// DER of DigestInfo { AlgorithmIdentifier { sha1, NULL }, OCTET STRING (20 bytes) } up to
// the hash itself, which CKM_RSA_PKCS expects the caller to have put in front of it.
constexpr unsigned char kSha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

std::vector<CK_BYTE> Sha1DigestInfo(const std::string& message) {
  std::vector<CK_BYTE> info(kSha1DigestInfoPrefix, kSha1DigestInfoPrefix + sizeof kSha1DigestInfoPrefix);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(message.data(), message.size(), hash, &size, EVP_sha1(), nullptr) || size != 20)
    throw P11Error("SHA-1 failed");
  info.insert(info.end(), hash, hash + size);
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: raw_sign MODULE TOKEN_LABEL KEY_LABEL CALLS [SIGNATURE_FILE]\n");
    return 2;
  }
  try {
    const char* pin = std::getenv("PKCS11_PIN");
    if (!pin) throw P11Error("PKCS11_PIN is not set");
    long calls = std::strtol(argv[4], nullptr, 10);
    if (calls <= 0) throw P11Error(std::string("CALLS must be a positive number, not ") + argv[4]);

    quor::test::P11Module module(argv[1]);
    quor::test::P11Session session(module, module.SlotOfToken(argv[2]), 0);
    session.Login(pin);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::string label = argv[3];
    CK_OBJECT_HANDLE key =
        session.FindOne({{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_LABEL, label.data(), label.size()}});

    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> first;
    std::vector<CK_BYTE> signature(1024);
    auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= calls; ++i) {
      std::vector<CK_BYTE> info = Sha1DigestInfo("message " + std::to_string(i));
      CK_ULONG size = signature.size();
      P11Check(module->C_SignInit(session.Handle(), &mechanism, key), "C_SignInit");
      P11Check(module->C_Sign(session.Handle(), info.data(), info.size(), signature.data(), &size), "C_Sign");
      if (i == 1) first.assign(signature.begin(), signature.begin() + static_cast<long>(size));
    }
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(calls) / seconds.count());

    if (argc == 6) {
      std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
      if (!out.flush()) throw P11Error(std::string("cannot write ") + argv[5]);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "raw_sign: %s\n", e.what());
    return 1;
  }
}
