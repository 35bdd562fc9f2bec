#pragma once
// A time-stamp authority made with the openssl command for one test: a root CA, a TSA
// certificate it issued (extendedKeyUsage critical timeStamping), tokens and whole responses
// from `openssl ts -reply`, and tokens of any TSTInfo signed by `openssl cms -sign`, with the
// TSA's key or with a stranger's self-signed one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/test_certs.h"
#include "support/tools.h"
#include "tsa/ts_client.h"

namespace quor::test {

class TestTsa {
 public:
  TestTsa() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorapp-tsa-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    m_dir = pattern;
    OpensslOutput({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"), "-out", Path("ca.pem"),
                   "-subj", "/CN=Test TSA Root", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign", "-addext", "subjectKeyIdentifier=hash"});
    OpensslOutput({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("tsa.key"), "-out", Path("tsa.csr"), "-subj",
                   "/CN=Test TSA"});
    WriteText(m_dir / "tsa.ext",
              "extendedKeyUsage=critical,timeStamping\nbasicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    OpensslOutput({"x509", "-req", "-in", Path("tsa.csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                   "-set_serial", "7", "-days", "2", "-extfile", Path("tsa.ext"), "-out", Path("tsa.pem")});
    OpensslOutput({"x509", "-in", Path("tsa.pem"), "-outform", "DER", "-out", Path("tsa.der")});
    OpensslOutput({"x509", "-in", Path("ca.pem"), "-outform", "DER", "-out", Path("ca.der")});
    // Same name as the TSA, another key: only the key can tell them apart.
    OpensslOutput({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("stranger.key"), "-out",
                   Path("stranger.pem"), "-subj", "/CN=Test TSA", "-days", "2", "-addext",
                   "extendedKeyUsage=critical,timeStamping"});
    // An impostor TSA: same names and serial as the real one, issued by a self-made root of
    // the real root's name, without key identifiers that would tell the roots apart.
    OpensslOutput({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("impostor-ca.key"), "-out",
                   Path("impostor-ca.pem"), "-subj", "/CN=Test TSA Root", "-days", "2"});
    OpensslOutput({"req", "-new", "-key", Path("stranger.key"), "-out", Path("impostor.csr"), "-subj", "/CN=Test TSA"});
    WriteText(m_dir / "impostor.ext",
              "extendedKeyUsage=critical,timeStamping\nbasicConstraints=CA:FALSE\n"
              "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n");
    OpensslOutput({"x509", "-req", "-in", Path("impostor.csr"), "-CA", Path("impostor-ca.pem"), "-CAkey",
                   Path("impostor-ca.key"), "-set_serial", "7", "-days", "2", "-extfile", Path("impostor.ext"), "-out",
                   Path("impostor.pem")});
    // One section gives whole seconds, the other milliseconds.
    WriteText(m_dir / "ts.cnf",
              "[ tsa ]\ndefault_tsa = seconds\n"
              "[ seconds ]\nserial = " +
                  Path("serial") +
                  "\ncrypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                  "digests = sha1, sha256\naccuracy = secs:1\ness_cert_id_alg = sha1\n"
                  "[ millis ]\nserial = " +
                  Path("serial") +
                  "\ncrypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                  "digests = sha1, sha256\nclock_precision_digits = 3\n");
  }
  ~TestTsa() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TestTsa(const TestTsa&) = delete;
  TestTsa& operator=(const TestTsa&) = delete;

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  // What `openssl ts -reply` answers to the request (DER): the token alone, or the whole
  // TimeStampResp.
  enum class Answer { Token, Response };
  std::string Reply(const std::string& request, Answer answer = Answer::Token, const std::string& section = "seconds") {
    WriteText(m_dir / "request.tsq", request);
    std::vector<std::string> args{"ts",       "-reply",         "-config",    Path("ts.cnf"),
                                  "-section", section,          "-queryfile", Path("request.tsq"),
                                  "-inkey",   Path("tsa.key"),  "-signer",    Path("tsa.pem"),
                                  "-out",     Path("reply.der")};
    if (answer == Answer::Token) args.push_back("-token_out");
    OpensslOutput(args);
    return ReadText(m_dir / "reply.der");
  }

  // A token for our own request of this digest, with the TSA's certificate in it.
  std::string TokenFor(const std::vector<std::uint8_t>& digest, const std::string& section = "seconds") {
    auto request = tsa::CTsClient::MakeTsRequest(digest);
    if (!request) throw std::runtime_error("no request built");
    return Reply(std::string(request->begin(), request->end()), Answer::Token, section);
  }

  // The line openssl prints for the token's genTime: "Time stamp: Dec 25 02:02:27 2026 GMT".
  std::string PrintedTime(const std::string& token) {
    WriteText(m_dir / "printed.der", token);
    std::string text = OpensslOutput({"ts", "-reply", "-in", Path("printed.der"), "-token_in", "-text"});
    const std::string label = "Time stamp: ";
    std::size_t at = text.find(label);
    if (at == std::string::npos) throw std::runtime_error("no time in:\n" + text);
    return text.substr(at + label.size(), text.find('\n', at) - at - label.size());
  }

  // A token for a TSTInfo of our own making with this genTime, signed as CMS signedData by
  // `signer` ("tsa", "stranger" or "impostor") with its certificate in the token. The content
  // type can be another than id-smime-ct-TSTInfo.
  static constexpr const char* kTstInfoType = "1.2.840.113549.1.9.16.1.4";
  std::string Forge(const std::string& genTime, const std::string& signer = "tsa",
                    const std::string& contentType = kTstInfoType) {
    WriteText(m_dir / "tstinfo.der", TstInfo(genTime));
    const std::string key = signer == "impostor" ? "stranger" : signer;
    OpensslOutput({"cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256", "-econtent_type",
                   contentType, "-in", Path("tstinfo.der"), "-signer", Path(signer + ".pem"), "-inkey",
                   Path(key + ".key"), "-outform", "DER", "-out", Path("forged.der")});
    return ReadText(m_dir / "forged.der");
  }

  // Another certificate of the root, for `name` with these extension lines (openssl's
  // configuration syntax) and the validity of the TSA's, its key in name.key: Forge signs
  // with it by that name.
  void Issue(const std::string& name, const std::string& extensions) {
    OpensslOutput({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"),
                   "-subj", "/CN=" + name});
    WriteText(m_dir / (name + ".ext"), extensions + "\nauthorityKeyIdentifier=keyid\n");
    OpensslOutput({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                   "-set_serial", "8", "-days", "2", "-extfile", Path(name + ".ext"), "-out", Path(name + ".pem")});
  }

  // The standard encoder's Base64 of a file, for comparing with ours.
  std::string Base64OfFile(const std::string& name) {
    std::string text = OpensslOutput({"base64", "-A", "-in", Path(name)});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // The certificate of "tsa", "ca", "stranger" or "impostor" as certificate text, by openssl.
  std::string CertText(const std::string& name) {
    OpensslOutput({"x509", "-in", Path(name + ".pem"), "-outform", "DER", "-out", Path(name + ".der")});
    return Base64OfFile(name + ".der");
  }

 private:
  static std::string Tlv(std::uint8_t tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    if (n < 0x80) {
      out += static_cast<char>(n);
    } else if (n < 0x100) {
      out += '\x81';
      out += static_cast<char>(n);
    } else {
      out += '\x82';
      out += static_cast<char>(n >> 8);
      out += static_cast<char>(n & 0xFF);
    }
    return out + content;
  }

  // version 1, policy 1.2.3.4.1, a SHA-1 imprint of twenty 0x11 bytes, serial 1, genTime.
  static std::string TstInfo(const std::string& genTime) {
    const std::string sha1 = Tlv(0x30, Tlv(0x06, "\x2B\x0E\x03\x02\x1A") + Tlv(0x05, ""));
    return Tlv(0x30, Tlv(0x02, "\x01") + Tlv(0x06, "\x2A\x03\x04\x01") +
                         Tlv(0x30, sha1 + Tlv(0x04, std::string(20, '\x11'))) + Tlv(0x02, "\x01") + Tlv(0x18, genTime));
  }

  std::filesystem::path m_dir;
};

}  // namespace quor::test
