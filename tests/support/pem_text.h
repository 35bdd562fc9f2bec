#pragma once
// PEM texts for the tests that check no OpenSSL read ever asks for a pass phrase.
#include <string>

#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {

// `pem` with the headers of an encrypted block after its first line: read with OpenSSL's
// default callback, it makes OpenSSL ask for a pass phrase.
inline std::string WithEncryptionHeaders(std::string pem) {
  pem.insert(pem.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  return pem;
}

// A self-signed certificate made by openssl req, as PEM; empty when openssl fails.
inline std::string OpensslCertificatePem() {
  ProcessResult r = RunOpenssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", "/dev/null", "-subj",
                                "/CN=Pass Phrase Test", "-days", "2"});
  return r.exitCode == 0 ? r.out : std::string();
}

}  // namespace quor::test
