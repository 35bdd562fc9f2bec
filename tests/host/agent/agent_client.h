#pragma once
// The agent as a test meets it: the built binary started with --port 0, and pages that talk
// to it as a browser does, over Beast's own client (or raw bytes where a browser would never
// send them).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace quor::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// What a wait gives the agent before the test calls it hung; sanitizer builds are slow.
inline constexpr auto kPatience = std::chrono::seconds(60);

// `quorapp agent` running in the background.
class AgentProcess {
 public:
  // `launcher`, when given, is the program (with its arguments) that runs the agent.
  explicit AgentProcess(std::vector<std::string> args = {"--port", "0"}, std::vector<std::string> launcher = {}) {
    PipeEnd errWrite;
    if (!OpenPipe(m_err, errWrite)) return;
    args.insert(args.begin(), {HostBinary(), "agent"});
    args.insert(args.begin(), launcher.begin(), launcher.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(errWrite.Get(), 2) < 0) _exit(126);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    errWrite.Close();
    // Until the line comes, or the agent ends without it.
    const std::string marker = "listening on http://127.0.0.1:";
    while (ReadSome(kPatience)) {
      if (std::size_t at = m_stderr.find(marker); at != std::string::npos) {
        std::size_t end = m_stderr.find("/\n", at);
        if (end == std::string::npos) continue;
        m_port = static_cast<std::uint16_t>(std::stoi(m_stderr.substr(at + marker.size(), end - at - marker.size())));
        return;
      }
    }
  }
  ~AgentProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // 0 until the agent said it listens.
  std::uint16_t Port() const { return m_port; }
  // For what /proc says of it.
  pid_t Pid() const { return m_pid; }
  // Sends `signal` and waits for the agent to end; its exit code, or -1 when it did not end.
  int Stop(int signal = SIGTERM) {
    if (m_pid <= 0) return -1;
    Signal(signal);
    return Wait();
  }
  void Signal(int signal) {
    if (m_pid > 0) ::kill(m_pid, signal);
  }
  // Waits for the agent to end by itself.
  int Wait() {
    if (m_pid <= 0) return -1;
    while (ReadSome(kPatience)) {
    }
    auto end = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      ::usleep(10000);
    }
    m_pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // What the agent wrote to standard error so far.
  const std::string& Stderr() const { return m_stderr; }
  // Takes in what the agent has written since, without waiting for more.
  void CatchUp() {
    while (ReadSome(std::chrono::seconds(0))) {
    }
  }

 private:
  // False at the end of its output or after `patience` of silence.
  bool ReadSome(std::chrono::seconds patience) {
    if (!m_err.IsOpen()) return false;
    pollfd p{m_err.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count() * 1000)) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(m_err.Get(), buffer, sizeof buffer);
    if (n <= 0) {
      m_err.Close();
      return false;
    }
    m_stderr.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  PipeEnd m_err;
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
  std::string m_stderr;
};

// Runs `ioc` until `done` or until the patience runs out; false then.
inline bool RunUntil(net::io_context& ioc, const bool& done) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done) {
    ioc.restart();
    if (ioc.run_one_until(end) == 0 && std::chrono::steady_clock::now() >= end) return false;
  }
  return true;
}

// One HTTP request on a connection of its own; the status is 0 when none came.
inline http::response<http::string_body> HttpRequest(std::uint16_t port, const std::string& target,
                                                     const std::string& host, http::verb verb = http::verb::get) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(kPatience);
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, host);
  request.prepare_payload();
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  bool done = false;
  stream.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
    if (ec) {
      done = true;
      return;
    }
    http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        done = true;
        return;
      }
      http::async_read(stream, buffer, response, [&](beast::error_code, std::size_t) { done = true; });
    });
  });
  RunUntil(ioc, done);
  return response;
}

// A page: one WebSocket connection to the agent.
class Page {
 public:
  explicit Page(std::uint16_t port) : m_port(port), m_ws(m_ioc) {
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeout.handshake_timeout = kPatience;
    timeout.idle_timeout = kPatience;
    m_ws.set_option(timeout);
    m_ws.read_message_max(64 << 20);
  }

  // Connects and asks for /rpc with this Origin (none when empty) and Host (the agent's
  // 127.0.0.1:N when empty); the handshake's status, 101 when it became a page, 0 when no
  // answer came.
  int Open(const std::string& origin, const std::string& host = "") {
    std::string hostHeader = host.empty() ? "127.0.0.1:" + std::to_string(m_port) : host;
    m_ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
    }));
    bool done = false;
    beast::get_lowest_layer(m_ws).expires_after(kPatience);
    beast::get_lowest_layer(m_ws).async_connect(
        tcp::endpoint(net::ip::address_v4::loopback(), m_port), [&](beast::error_code ec) {
          if (ec) {
            done = true;
            return;
          }
          beast::get_lowest_layer(m_ws).expires_never();
          m_ws.async_handshake(m_refusal, hostHeader, "/rpc", [&](beast::error_code ec) {
            m_open = !ec;
            done = true;
          });
        });
    if (!RunUntil(m_ioc, done)) return 0;
    return m_open ? 101 : m_refusal.result_int();
  }
  // The handshake's answer when it was refused.
  const websocket::response_type& Refusal() const { return m_refusal; }
  // Open, then a first call: 4403 when the agent accepted the handshake only to close it at
  // once with that code, unanswered (an origin it refuses), else what Open gave.
  int Admission(const std::string& origin, const std::string& host = "") {
    const int status = Open(origin, host);
    if (status != 101) return status;
    const bool answered = Send(R"({"jsonrpc":"2.0","id":0,"method":"GetLastError","params":[]})") && Receive();
    return answered ? status : CloseCode();
  }

  bool Send(const std::string& message, bool binary = false) {
    m_ws.binary(binary);
    bool done = false;
    beast::error_code result;
    m_ws.async_write(net::buffer(message), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    return RunUntil(m_ioc, done) && !result;
  }
  // The next text message; nullopt once the connection has ended (CloseCode says how).
  std::optional<std::string> Receive() {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code result;
    m_ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    if (!RunUntil(m_ioc, done) || result) {
      m_ended = result;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // Sends a request and returns its answer, skipping the events that come before it.
  nlohmann::json Call(const nlohmann::json& request) {
    if (!Send(request.dump())) return nullptr;
    for (;;) {
      std::optional<std::string> message = Receive();
      if (!message) return nullptr;
      nlohmann::json answer = nlohmann::json::parse(*message);
      if (answer.contains("id")) return answer;
    }
  }
  // The close code the agent gave (0 for none), and how the connection ended.
  int CloseCode() const { return m_ws.reason().code; }
  beast::error_code Ended() const { return m_ended; }
  // Ends the page with a closing handshake, as a tab that closes does.
  void Close() {
    bool done = false;
    m_ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    RunUntil(m_ioc, done);
  }
  // Ends the page without a word, as a crashed tab does.
  void Drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().close(ignored);
  }
  // The connection itself, for bytes no client library would send.
  tcp::socket& Socket() { return beast::get_lowest_layer(m_ws).socket(); }

 private:
  std::uint16_t m_port;
  net::io_context m_ioc;
  websocket::stream<beast::tcp_stream> m_ws;
  websocket::response_type m_refusal;
  bool m_open = false;
  beast::error_code m_ended;
};

inline nlohmann::json Request(int id, const std::string& method,
                              const nlohmann::json& params = nlohmann::json::array()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

}  // namespace quor::test
