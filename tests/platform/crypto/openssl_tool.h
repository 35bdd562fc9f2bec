#pragma once
// The `openssl` command line as the independent party in interoperability tests, and the
// files the tests hand to it.
#include <openssl/pem.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/handles/ossl.h"
#include "support/file_text.h"
#include "support/tools.h"

namespace quor::test {

inline platform::EvpPkeyPtr LoadPrivateKey(const std::filesystem::path& pem) {
  platform::BioPtr bio(BIO_new_file(pem.c_str(), "r"));
  return platform::EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A self-signed certificate and its key made by the openssl command: key.pem, cert.pem
// and cert.der in `dir`. Extra arguments go to `openssl req`.
inline bool MakeIdentity(const std::filesystem::path& dir, const std::string& subject, int bits = 2048,
                         const std::vector<std::string>& extra = {}) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> args{"req",
                                "-x509",
                                "-newkey",
                                "rsa:" + std::to_string(bits),
                                "-nodes",
                                "-keyout",
                                (dir / "key.pem").string(),
                                "-out",
                                (dir / "cert.pem").string(),
                                "-subj",
                                subject,
                                "-days",
                                "30"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (RunOpenssl(args).exitCode != 0) return false;
  return RunOpenssl(
             {"x509", "-in", (dir / "cert.pem").string(), "-outform", "DER", "-out", (dir / "cert.der").string()})
             .exitCode == 0;
}

// The DER SubjectPublicKeyInfo of a certificate file.
inline std::vector<std::uint8_t> PublicKeyInfoOf(const std::filesystem::path& certPem) {
  platform::BioPtr bio(BIO_new_file(certPem.c_str(), "r"));
  platform::X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return {};
  unsigned char* der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  if (len <= 0) return {};
  platform::OsslBytesPtr owner(der);
  return {der, der + len};
}

}  // namespace quor::test
