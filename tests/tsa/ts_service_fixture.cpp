#include "tsa/ts_service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/file_text.h"
#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {
namespace {

// Material that cannot be written leaves the service nothing to start with.
void WriteMaterial(const std::filesystem::path& path, const std::string& text) {
  if (!WriteText(path, text)) throw std::runtime_error("cannot write " + path.string());
}

// A TOML basic string.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

TsaMaterial::TsaMaterial(const std::filesystem::path& folder)
    : caCert(folder / "ca.pem"),
      tsaKey(folder / "tsa.key"),
      tsaCert(folder / "tsa.pem"),
      tlsKey(folder / "tls.key"),
      tlsCert(folder / "tls.pem"),
      config(folder / "tsa.cnf") {
  const auto caKey = folder / "ca.key";
  const auto extensions = folder / "extensions.cnf";
  WriteMaterial(extensions,
                "[tsa]\n"
                "basicConstraints = CA:FALSE\n"
                "keyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = critical, timeStamping\n"
                "subjectKeyIdentifier = hash\n"
                "authorityKeyIdentifier = keyid\n"
                "[tls]\n"
                "basicConstraints = CA:FALSE\n"
                "keyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = serverAuth\n"
                "subjectAltName = IP:127.0.0.1, DNS:localhost\n");
  OpensslOutput({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 caKey.string(), "-out", caCert.string(), "-subj", "/CN=QuorApp Test CA", "-days", "2", "-addext",
                 "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  struct Leaf {
    const std::filesystem::path& key;
    const std::filesystem::path& cert;
    std::vector<std::string> keyArgs;
    const char* subject;
    const char* section;
    const char* serial;
  };
  const Leaf leaves[] = {
      {tsaKey, tsaCert, {"rsa:2048"}, "/CN=QuorApp Test TSA", "tsa", "2"},
      {tlsKey, tlsCert, {"ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "/CN=127.0.0.1", "tls", "3"},
  };
  for (const Leaf& leaf : leaves) {
    const auto request = folder / (std::string(leaf.section) + ".csr");
    std::vector<std::string> args{"req", "-newkey"};
    args.insert(args.end(), leaf.keyArgs.begin(), leaf.keyArgs.end());
    args.insert(args.end(), {"-nodes", "-keyout", leaf.key.string(), "-out", request.string(), "-subj", leaf.subject});
    OpensslOutput(args);
    OpensslOutput({"x509", "-req", "-in", request.string(), "-CA", caCert.string(), "-CAkey", caKey.string(),
                   "-set_serial", leaf.serial, "-days", "2", "-extfile", extensions.string(), "-extensions",
                   leaf.section, "-out", leaf.cert.string()});
  }
  WriteMaterial(folder / "tsaserial", "01\n");
  WriteMaterial(config,
                "[tsa]\n"
                "default_tsa = test_tsa\n"
                "[test_tsa]\n"
                "serial = " +
                    (folder / "tsaserial").string() +
                    "\n"
                    "crypto_device = builtin\n"
                    "certs = " +
                    caCert.string() +
                    "\n"
                    "signer_digest = sha256\n"
                    "default_policy = 1.2.3.4.1\n"
                    "other_policies = 1.2.3.4.2\n"
                    "digests = sha1, sha256\n"
                    "accuracy = secs:1\n"
                    "ordering = yes\n"
                    "tsa_name = yes\n"
                    "ess_cert_id_chain = no\n"
                    "ess_cert_id_alg = sha1\n");
}

std::vector<std::string> ReceivedRequest::Header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) values.push_back(v);
  return values;
}

TsService::TsService(const TsaMaterial& material, const std::filesystem::path& folder,
                     const std::string& serviceNamespace, Options options)
    : m_log(folder / "requests.log"), m_tls(options.tls) {
  std::vector<std::string> argv{ProgramOnPath("python3"),
                                QUORAPP_TS_SERVICE,
                                "--log",
                                m_log.string(),
                                "--namespace",
                                serviceNamespace,
                                "--tsa-config",
                                material.config.string(),
                                "--tsa-key",
                                material.tsaKey.string(),
                                "--tsa-cert",
                                material.tsaCert.string(),
                                "--slow-seconds",
                                std::to_string(options.slowSeconds)};
  if (m_tls) argv.insert(argv.end(), {"--tls-cert", material.tlsCert.string(), "--tls-key", material.tlsKey.string()});
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  PipeEnd outRead, outWrite;
  if (!OpenPipe(outRead, outWrite)) throw std::runtime_error("pipe failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    if (::dup2(outWrite.Get(), 1) < 0) _exit(127);
    ::execv(args[0], args.data());
    _exit(127);
  }
  outWrite.Close();

  // The first line is the port; the pipe stays open only as long as this reads it.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{outRead.Get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    char buf[64];
    const ssize_t got = ready > 0 ? ::read(outRead.Get(), buf, sizeof buf) : 0;
    if (got <= 0) break;
    line.append(buf, static_cast<std::size_t>(got));
  }
  const int port = line.find('\n') == std::string::npos ? 0 : std::atoi(line.c_str());
  if (port <= 0 || port > 65535) {
    // The destructor does not run for a constructor that throws.
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    throw std::runtime_error("the time-stamp service did not tell its port");
  }
  m_port = static_cast<std::uint16_t>(port);
}

TsService::~TsService() {
  ::kill(m_pid, SIGKILL);
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string TsService::Url(const std::string& path) const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<ReceivedRequest> TsService::Requests() const {
  std::vector<ReceivedRequest> requests;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    ReceivedRequest r;
    r.path = entry.at("path").get<std::string>();
    for (const auto& header : entry.at("headers"))
      r.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    r.body = entry.at("body").get<std::string>();
    r.isCall = entry.at("strRequest").is_string();
    if (r.isCall) r.strRequest = entry.at("strRequest").get<std::string>();
    requests.push_back(std::move(r));
  }
  return requests;
}

RefusingPort::RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(m_fd); }

std::string TsServiceSettings(const std::string& url, const std::string& serviceNamespace, std::uint32_t timeoutSeconds,
                              const std::filesystem::path& caFile) {
  std::string text = "TimeStampServiceUrl = " + Quoted(url) +
                     "\nTimeStampServiceNamespace = " + Quoted(serviceNamespace) +
                     "\nTimeStampServiceTimeout = " + std::to_string(timeoutSeconds) + "\n";
  if (!caFile.empty()) text += "TimeStampServiceCAFile = " + Quoted(caFile.string()) + "\n";
  return text;
}

}  // namespace quor::test
