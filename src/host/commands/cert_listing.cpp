#include "host/commands/cert_listing.h"

#include <cstdio>
#include <ctime>

#include "host/commands/commands.h"
#include "platform/crypto/provider.h"
#include "platform/handles/ossl.h"
#include "platform/text/codepage.h"

namespace quor::host {

using namespace quor::platform;
using namespace quor::platform::crypto;

void Print(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string KeySpecName(std::uint32_t spec) {
  if (spec == AT_SIGNATURE) return "signature";
  if (spec == AT_KEYEXCHANGE) return "exchange";
  return "key spec " + std::to_string(spec);
}

std::string Printable(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string NameText(X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // RFC 2253 form with UTF-8 left as it is; control characters stay escaped.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return "?";
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return Printable(std::string(data, static_cast<std::size_t>(len)));
}

std::string TimeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

void PrintCertificate(const std::string& certId, const StoredCertificate& cert, const std::string& indent) {
  const unsigned char* p = cert.der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
  if (!x509) return;
  Print(indent + certId);
  Print(indent + "  subject: " + NameText(X509_get_subject_name(x509.get())));
  if (const auto& k = cert.keyProvInfo)
    Print(indent + "  key:     container \"" + Printable(WideToUtf8(k->containerName)) + "\", provider \"" +
          Printable(WideToUtf8(k->providerName)) + "\" (type " + std::to_string(k->providerType) + "), " +
          KeySpecName(k->keySpec));
  else
    Print(indent + "  key:     none");
  Print(indent + "  valid:   " + TimeText(X509_get0_notBefore(x509.get())) + " to " +
        TimeText(X509_get0_notAfter(x509.get())));
}

}  // namespace quor::host
