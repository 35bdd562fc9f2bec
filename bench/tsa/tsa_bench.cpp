// DecodeTSRESPInfo of one token (Base64 text, as a page passes it) through the engine, Types
// 1 and 2, against a bare loop of the OpenSSL calls that do the same work: Base64 decoding,
// d2i_PKCS7, PKCS7_to_TS_TST_INFO, PKCS7_dataInit with the content read through,
// PKCS7_signatureVerify and i2d_X509. The three take turns, so load from elsewhere falls on
// all alike. Prints "<name> <mean microseconds>" lines for the run script.
// Usage: tsa_bench TOKEN_DER_FILE CALLS [SIGNER_CERT_DER_FILE]; with the certificate, Type 2
// must give it before anything is timed.
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/base64.h"
#include "engine/app_engine.h"
#include "platform/handles/ossl.h"

namespace {

using Clock = std::chrono::steady_clock;
using quor::platform::BioPtr;
using quor::platform::Pkcs7Ptr;
using quor::platform::TsTstInfoPtr;

// One token read the bare way; false when anything fails.
bool RawRead(const std::string& text) {
  std::vector<unsigned char> der(text.size() / 4 * 3 + 3);
  int decoded =
      EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) return false;
  // EVP_DecodeBlock counts the padding's bytes.
  std::size_t length = static_cast<std::size_t>(decoded);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  const unsigned char* next = der.data();
  Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &next, static_cast<long>(length)));
  if (!pkcs7) return false;
  TsTstInfoPtr info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
  if (!info || !TS_TST_INFO_get_time(info.get())) return false;
  BioPtr content(PKCS7_dataInit(pkcs7.get(), nullptr));
  if (!content) return false;
  unsigned char piece[4096];
  while (BIO_read(content.get(), piece, sizeof piece) > 0) {
  }
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(pkcs7.get()), 0);
  X509* cert = signer ? PKCS7_cert_from_signer_info(pkcs7.get(), signer) : nullptr;
  if (!cert || PKCS7_signatureVerify(content.get(), pkcs7.get(), signer, cert) != 1) return false;
  unsigned char* certDer = nullptr;
  int certLength = i2d_X509(cert, &certDer);
  quor::platform::OsslBytesPtr owner(certDer);
  return certLength > 0;
}

std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class F>
double Microseconds(F&& op) {
  auto start = Clock::now();
  if (!op()) {
    std::fprintf(stderr, "tsa_bench: a call failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tsa_bench TOKEN_DER_FILE CALLS [SIGNER_CERT_DER_FILE]\n");
    return 2;
  }
  const std::string text = quor::core::BytesToBase64Text(ReadFile(argv[1]), false);
  const int calls = std::atoi(argv[2]);

  quor::engine::CAppEngine engine;
  if (argc > 3 && engine.DecodeTSRESPInfo(text, 2) != quor::core::BytesToBase64Text(ReadFile(argv[3]), false)) {
    std::fprintf(stderr, "tsa_bench: Type 2 does not give the signer's certificate\n");
    return 1;
  }
  std::map<std::string, double> total;
  for (int i = 0; i < calls; ++i) {
    total["type1"] += Microseconds([&] { return !engine.DecodeTSRESPInfo(text, 1).empty(); });
    total["type2"] += Microseconds([&] { return !engine.DecodeTSRESPInfo(text, 2).empty(); });
    total["raw"] += Microseconds([&] { return RawRead(text); });
  }
  for (const auto& [name, us] : total) std::printf("%s %.2f\n", name.c_str(), us / calls);
  return 0;
}
