// The agent as systemd starts it for a page's first connection, with systemd's own test
// launcher: it serves the sockets passed, exits when idle, and refuses sockets that would
// let other computers in.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "host/agent/agent_client.h"
#include "host/assets/assets.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using test::AgentProcess;
using test::Page;
using test::Request;
namespace net = test::net;
using tcp = test::tcp;
using udp = net::ip::udp;

// systemd's launcher: it listens as a .socket unit would, and starts the agent on the first
// connection with the sockets passed as systemd passes them. Empty when not installed.
std::string Activator() {
  auto found = test::RunProcess({"/bin/sh", "-c", "command -v systemd-socket-activate"}, "");
  while (!found.out.empty() && found.out.back() == '\n') found.out.pop_back();
  return found.exitCode == 0 ? found.out : "";
}

// A port free on 127.0.0.1 and, where the computer has it, on ::1: whether it has it.
struct FreePort {
  std::uint16_t port = 0;
  bool v6 = false;
};
FreePort FindFreePort() {
  net::io_context ioc;
  for (int attempt = 0; attempt < 8; ++attempt) {
    tcp::acceptor v4(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    const std::uint16_t port = v4.local_endpoint().port();
    tcp::acceptor v6(ioc);
    boost::system::error_code ec;
    v6.open(tcp::v6(), ec);
    if (!ec) v6.bind(tcp::endpoint(net::ip::address_v6::loopback(), port), ec);
    if (!ec) return {port, true};
    if (ec != net::error::address_in_use) return {port, false};
  }
  return {};
}

// A connection to 127.0.0.1:port once something listens there, tried again meanwhile; none
// when nothing did within the patience.
std::optional<tcp::socket> ConnectOnceListening(net::io_context& ioc, std::uint16_t port) {
  const auto end = std::chrono::steady_clock::now() + test::kPatience;
  while (std::chrono::steady_clock::now() < end) {
    tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (!ec) return socket;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    activator = Activator();
    if (activator.empty()) GTEST_SKIP() << "systemd-socket-activate is not installed";
    // Batches' outputs go to this test's own folder.
    env.Set("XDG_RUNTIME_DIR", home.Root());
  }

  // The launcher, listening as `listen` says. It passes the agent little of the environment
  // by itself: the test's settings and folders go by name.
  std::vector<std::string> Launcher(const std::vector<std::string>& listen) const {
    std::vector<std::string> launcher = {activator};
    for (char** variable = environ; *variable; ++variable)
      launcher.insert(launcher.end(), {"-E", std::string(*variable, ::strchrnul(*variable, '='))});
    launcher.insert(launcher.end(), listen.begin(), listen.end());
    return launcher;
  }

  std::string activator;
  test::TempHome home;
  test::ScopedEnv env;
};

TEST_F(ActivationTest, ServesThePassedSocketsAndExitsOnceIdle) {
  home.WriteSettings("AgentIdleExit = 1\n");
  const FreePort free = FindFreePort();
  ASSERT_NE(free.port, 0);
  const std::string n = std::to_string(free.port);
  // Both addresses, as the package's socket unit has them.
  std::vector<std::string> listen = {"-l", "127.0.0.1:" + n};
  if (free.v6) listen.insert(listen.end(), {"-l", "[::1]:" + n});

  // The first connection starts the agent, and is served.
  net::io_context ioc;
  std::optional<tcp::socket> first;
  std::thread connect([&] { first = ConnectOnceListening(ioc, free.port); });
  AgentProcess agent({}, Launcher(listen));
  connect.join();
  ASSERT_EQ(agent.Port(), free.port) << agent.Stderr();
  ASSERT_TRUE(first);
  test::http::request<test::http::empty_body> get(test::http::verb::get, "/", 11);
  get.set(test::http::field::host, "127.0.0.1:" + n);
  get.keep_alive(false);
  test::http::write(*first, get);
  test::beast::flat_buffer buffer;
  test::http::response<test::http::string_body> answer;
  boost::system::error_code ec;
  test::http::read(*first, buffer, answer, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(answer.result_int(), assets::Find("/") ? 200 : 404);

  // The passed port is the one Host and Origin are checked against.
  EXPECT_EQ(test::HttpRequest(free.port, "/rpc", "127.0.0.1:" + n).result_int(), 426);
  EXPECT_EQ(test::HttpRequest(free.port, "/rpc", "127.0.0.1:28199").result_int(), 403);
  Page page(free.port);
  ASSERT_EQ(page.Open("http://127.0.0.1:" + n), 101);
  EXPECT_TRUE(page.Call(Request(1, "GetLastError")).contains("result"));

  // Thrice the idle time with a page connected: the agent has not begun to exit, and
  // serves the page and new connections alike.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  agent.CatchUp();
  EXPECT_EQ(agent.Stderr().find("it exits"), std::string::npos) << agent.Stderr();
  EXPECT_TRUE(page.Call(Request(2, "GetLastError")).contains("result")) << agent.Stderr();
  EXPECT_EQ(test::HttpRequest(free.port, "/rpc", "127.0.0.1:" + n).result_int(), 426);

  page.Close();
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.Wait(), 0) << agent.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(20));
  EXPECT_NE(agent.Stderr().find("agent: idle for 1 s, so it exits"), std::string::npos) << agent.Stderr();
}

// Without an idle time the agent serves on; a signal still stops it.
TEST_F(ActivationTest, AnIdleTimeOfZeroNeverExits) {
  home.WriteSettings("AgentIdleExit = 0\n");
  const FreePort free = FindFreePort();
  ASSERT_NE(free.port, 0);
  net::io_context ioc;
  std::optional<tcp::socket> first;
  std::thread connect([&] { first = ConnectOnceListening(ioc, free.port); });
  AgentProcess agent({}, Launcher({"-l", "127.0.0.1:" + std::to_string(free.port)}));
  connect.join();
  ASSERT_EQ(agent.Port(), free.port) << agent.Stderr();
  first.reset();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(test::HttpRequest(free.port, "/rpc", "127.0.0.1:" + std::to_string(free.port)).result_int(), 426);
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
  EXPECT_EQ(agent.Stderr().find("it exits"), std::string::npos) << agent.Stderr();
}

// Connects, or sends a datagram, to what the launcher listens on, again and again until
// dropped: whatever the socket, the launcher then starts the agent.
class Knocker {
 public:
  enum class Kind { Stream, Datagram, Local };
  Knocker(Kind kind, std::uint16_t port, std::string path)
      : m_thread([this, kind, port, path] {
          net::io_context ioc;
          while (!m_done) {
            boost::system::error_code ec;
            if (kind == Kind::Stream) {
              tcp::socket socket(ioc);
              socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
            } else if (kind == Kind::Datagram) {
              udp::socket socket(ioc, udp::v4());
              socket.send_to(net::buffer("knock", 5), udp::endpoint(net::ip::address_v4::loopback(), port), 0, ec);
            } else {
              net::local::stream_protocol::socket socket(ioc);
              socket.connect(net::local::stream_protocol::endpoint(path), ec);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Knocker() {
    m_done = true;
    m_thread.join();
  }
  Knocker(const Knocker&) = delete;
  Knocker& operator=(const Knocker&) = delete;

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// The refusals, for the ports given: the launcher's listening addresses, what it is knocked
// with, the agent's own arguments, its exit code and what it says.
struct Refusal {
  const char* name;
  std::vector<std::string> listen;
  Knocker::Kind knock;
  std::vector<std::string> args;
  int exitCode;
  std::string says;
};
std::vector<Refusal> Refusals(std::uint16_t port, std::uint16_t other, const std::string& local) {
  const std::string n = std::to_string(port), o = std::to_string(other);
  return {
      {"every address",
       {"-l", "0.0.0.0:" + n},
       Knocker::Kind::Stream,
       {},
       1,
       "listens on 0.0.0.0:" + n + ", which other computers may reach"},
      {"a datagram socket",
       {"--datagram", "-l", "127.0.0.1:" + n},
       Knocker::Kind::Datagram,
       {},
       1,
       "is not a TCP (stream) socket"},
      {"a Unix socket", {"-l", local}, Knocker::Kind::Local, {}, 1, "is not an IPv4 or IPv6 socket"},
      {"two ports",
       {"-l", "127.0.0.1:" + n, "-l", "127.0.0.1:" + o},
       Knocker::Kind::Stream,
       {},
       1,
       "listen on 127.0.0.1:" + n + " and 127.0.0.1:" + o},
      {"a port of its own as well",
       {"-l", "127.0.0.1:" + n},
       Knocker::Kind::Stream,
       {"--port", "0"},
       2,
       "--port does not go with the sockets systemd passed: the agent serves those, on port " + n},
  };
}

TEST_F(ActivationTest, SocketsThatAreNotLoopbackTcpAreRefused) {
  const std::string local = (home.Root() / "agent.socket").string();
  const std::size_t count = Refusals(0, 0, local).size();
  for (std::size_t i = 0; i < count; ++i) {
    // A port free a moment ago may be taken by another test before the launcher listens on
    // it (0.0.0.0 clashes with any socket on that port): the case is then run on new ports.
    for (int attempt = 0;; ++attempt) {
      const std::uint16_t port = FindFreePort().port;
      std::uint16_t other = FindFreePort().port;
      while (other == port) other = FindFreePort().port;
      ASSERT_NE(port, 0);
      ASSERT_NE(other, 0);
      const Refusal c = Refusals(port, other, local)[i];
      SCOPED_TRACE(c.name);
      std::optional<AgentProcess> agent;
      {
        Knocker knocker(c.knock, port, local);
        agent.emplace(c.args, Launcher(c.listen));
      }
      EXPECT_EQ(agent->Port(), 0);
      const int exitCode = agent->Wait();
      std::filesystem::remove(local);
      if (agent->Stderr().find("Address already in use") != std::string::npos && attempt < 5) continue;
      EXPECT_EQ(exitCode, c.exitCode) << agent->Stderr();
      EXPECT_NE(agent->Stderr().find("quorapp: agent: "), std::string::npos) << agent->Stderr();
      EXPECT_NE(agent->Stderr().find(c.says), std::string::npos) << agent->Stderr();
      break;
    }
  }
}

}  // namespace
}  // namespace quor::host
