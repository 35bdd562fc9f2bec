#pragma once
// The local time-stamp service the transport tests talk to (ts_service.py), the authority's
// keys and certificates it signs with, and a port that refuses connections.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quor::test {

// Made with the openssl command in one folder: a test CA; under it a time-stamping
// certificate (extendedKeyUsage critical timeStamping, RSA) and a TLS server certificate for
// 127.0.0.1 and localhost; the configuration `openssl ts -reply` takes. Throws when openssl
// fails.
struct TsaMaterial {
  explicit TsaMaterial(const std::filesystem::path& folder);

  std::filesystem::path caCert, tsaKey, tsaCert, tlsKey, tlsCert, config;
};

// One POST the service got, as its log has it.
struct ReceivedRequest {
  std::string path;  // with any query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The strRequest text an independent reader found in a CreateTimeStamp call of the
  // service's namespace; false when it found none.
  bool isCall = false;
  std::string strRequest;

  // Every value of the header of this name (in any letter case), in order.
  std::vector<std::string> Header(const std::string& name) const;
};

// The service as a child process, killed and reaped when this goes, whatever the test did.
class TsService {
 public:
  struct Options {
    bool tls = false;
    double slowSeconds = 10;  // how long /slow waits before it answers
  };
  // Throws when the service does not start and tell its port within 30 s.
  TsService(const TsaMaterial& material, const std::filesystem::path& folder, const std::string& serviceNamespace,
            Options options);
  ~TsService();
  TsService(const TsService&) = delete;
  TsService& operator=(const TsService&) = delete;

  std::uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:PORT" (https for a TLS service) followed by `path`.
  std::string Url(const std::string& path = "") const;
  // Every request received so far, in order.
  std::vector<ReceivedRequest> Requests() const;

 private:
  std::filesystem::path m_log;
  bool m_tls;
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
};

// A loopback port bound but not listening while this lives: connecting to it is refused,
// and no other test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t Port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// Settings text that points the time-stamp client at `url`; an empty caFile leaves the
// system's trust store.
std::string TsServiceSettings(const std::string& url, const std::string& serviceNamespace, std::uint32_t timeoutSeconds,
                              const std::filesystem::path& caFile = {});

}  // namespace quor::test
