#pragma once
// The browser agent's server: listeners on loopback, every connection's HTTP session and
// handshake on one io thread, the question that approves a page's origin, and one control
// thread per page, which serves that page's WebSocket itself.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/agent/inherited_sockets.h"
#include "host/agent/message_budget.h"
#include "host/agent/page_control.h"
#include "host/agent/waiting_connections.h"
#include "host/common/host_support.h"
#include "host/trust/origin_questions.h"
#include "platform/config/settings.h"

namespace quor::host::agent {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The most pages served at once; one more gets 503 at its handshake.
inline constexpr std::size_t kMaxPages = 64;
// The bytes of messages held at once over all pages: four of the largest, whose parsed
// forms cost a few times their size again.
inline constexpr std::size_t kMessageBudgetBytes = 64 * 1024 * 1024;

// A connection the server closes when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  // Called on the io thread; the connection closes itself on its own strand.
  virtual void Shutdown() = 0;
  virtual bool IsPage() const = 0;
};

class AgentServer {
 public:
  explicit AgentServer(std::shared_ptr<const platform::Settings> settings);
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Prepares what is served: the client with the control's type library in it. False, with
  // a sentence in *error, when no control can be made.
  bool Prepare(std::string* error);
  // Listens on 127.0.0.1 and, where IPv6 loopback exists, on ::1, both on `port` (0 picks
  // one free on both). False, with a sentence naming the port in *error.
  bool Listen(std::uint16_t port, std::string* error);
  // Or serves the sockets systemd passed, on their port. With `idleExit` above zero, Serve
  // also returns once nothing has used the agent for that long: connections that come later
  // wait in systemd's socket, which starts the agent again. False, with a sentence in
  // *error, when a socket cannot be served.
  bool Adopt(InheritedSockets inherited, std::chrono::seconds idleExit, std::string* error);
  // Serves until SIGINT or SIGTERM; then closes every connection and returns once every
  // page's control has let its batches end and been released. Or until idle, as above.
  void Serve();

  // For the sessions; on the io thread (Stopping from any thread).
  net::io_context& Context() { return m_ioc; }
  std::uint16_t Port() const { return m_port; }
  bool Stopping() const { return m_stopping.load(); }
  const std::string& Client() const { return m_client; }
  const std::shared_ptr<MessageBudget>& Budget() const { return m_budget; }
  // Calls `done` with whether pages of `origin` may connect: at once for the agent's own,
  // allowed and approved origins; else as the origin's question (trust::OriginQuestions)
  // decides, asked once however many handshakes of that origin wait.
  void Admit(const std::string& origin, std::function<void(bool)> done);
  bool HasRoomForPage();
  void Track(std::weak_ptr<Connection> connection);
  // Starts a page's control thread, kept until it ends. Throws std::system_error when no
  // thread can be started.
  std::shared_ptr<PageControl> StartPage();

 private:
  void Accept(tcp::acceptor& acceptor);
  void AcceptAgainLater(tcp::acceptor& acceptor);
  // An accept, or its retry, has ended: true when its acceptor is to accept again.
  bool AcceptEnded();
  void Welcome(tcp::socket socket);
  void Stop();
  void ReleasePages();

  // The idle exit, all on the io thread. A check every while; once idle long enough, the
  // acceptors stop accepting, and when the accepts under way have ended, the agent exits,
  // or serves on should one of them have brought a connection.
  std::chrono::steady_clock::duration IdleCheckPeriod() const;
  void WatchIdleness(std::chrono::steady_clock::duration after);
  void CheckIdleness();
  bool Idle();
  void WindDown();
  void FinishWindingDown();

  std::shared_ptr<const platform::Settings> m_settings;
  // Found once, as the settings are: every page and question names the same folder.
  const std::filesystem::path m_pageFolder;
  // Destroyed last: the handlers it still holds own parts of the sessions.
  net::io_context m_ioc;
  std::vector<std::unique_ptr<tcp::acceptor>> m_acceptors;
  std::uint16_t m_port = 0;
  // Zero: the agent never exits for being idle.
  std::chrono::seconds m_idleExit{0};
  net::steady_timer m_idleTimer{m_ioc};
  // Since when nothing has been seen using the agent; empty while something does.
  std::optional<std::chrono::steady_clock::time_point> m_idleSince;
  bool m_windingDown = false;
  // Accepts started and retries waiting, on every acceptor.
  int m_acceptsUnderWay = 0;
  // Read by the pages' threads as well.
  std::atomic<bool> m_stopping{false};
  std::string m_client;
  std::vector<std::weak_ptr<Connection>> m_connections;
  std::shared_ptr<WaitingConnections> m_waiting = std::make_shared<WaitingConnections>();
  std::shared_ptr<MessageBudget> m_budget = std::make_shared<MessageBudget>(kMessageBudgetBytes, rpc::kMaxRequestBytes);
  // Its answers are posted to m_ioc, so it goes before it.
  trust::OriginQuestions m_questions;
  std::vector<std::shared_ptr<PageControl>> m_pages;
};

}  // namespace quor::host::agent
