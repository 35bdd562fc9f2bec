#include "host/agent/agent_server.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <cstdio>

#include "core/diag_log.h"
#include "host/agent/http_session.h"
#include "host/agent/origin_check/host_origin_check.h"
#include "host/assets/assets.h"
#include "host/rpc/control_client.h"
#include "host/rpc/json_values.h"
#include "host/trust/origin_approval.h"
#include "platform/files/page_files.h"
#include "platform/os/out_param.h"

namespace quor::host::agent {

namespace {

// A failed accept (no descriptor left, say) is tried again after this, not at once.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// An agent that exits when idle looks every quarter of its idle time, but never more often
// than this.
constexpr auto kLeastIdleCheckPeriod = std::chrono::seconds(1);

std::string DescribeBindError(const boost::system::error_code& ec, const char* address, std::uint16_t port) {
  if (ec == net::error::address_in_use)
    return "agent: port " + std::to_string(port) + " on " + address +
           " is in use (another agent may be running; choose another with --port N or the setting AgentPort)";
  return "agent: cannot listen on " + std::string(address) + " port " + std::to_string(port) + ": " + ec.message();
}

// A listening socket, or null with the reason in *ec.
std::unique_ptr<tcp::acceptor> Open(net::io_context& ioc, const tcp::endpoint& at, boost::system::error_code& ec) {
  auto acceptor = std::make_unique<tcp::acceptor>(ioc);
  if (acceptor->open(at.protocol(), ec)) return nullptr;
  // ::1 alone: the IPv4 address is its own socket.
  if (at.address().is_v6() && acceptor->set_option(net::ip::v6_only(true), ec)) return nullptr;
  // A restarted agent takes its port back while connections of the last one linger.
  if (acceptor->set_option(net::socket_base::reuse_address(true), ec)) return nullptr;
  if (acceptor->bind(at, ec)) return nullptr;
  if (acceptor->listen(net::socket_base::max_listen_connections, ec)) return nullptr;
  return acceptor;
}

}  // namespace

AgentServer::AgentServer(std::shared_ptr<const platform::Settings> settings)
    : m_settings(std::move(settings)),
      m_pageFolder(platform::PageFileFolder()),
      m_questions([this](std::function<void()> task) { net::post(m_ioc, std::move(task)); }, m_pageFolder.string()) {}

AgentServer::~AgentServer() {
  m_questions.Close();
  ReleasePages();
}

bool AgentServer::Prepare(std::string* error) {
  std::optional<assets::Asset> client = assets::Find("/quorapp.js");
  if (!client) return true;
  rpc::ControlPtr control = rpc::CreatePageSafeControl(error);
  if (!control) return false;
  control->InitNew();
  m_client = std::string(client->body);
  if (std::size_t at = m_client.find(assets::kTypeLibToken); at != std::string::npos)
    m_client.replace(at, assets::kTypeLibToken.size(), rpc::Dump(rpc::TypeLibToJson(control->TypeLib())));
  return true;
}

bool AgentServer::Listen(std::uint16_t port, std::string* error) {
  // A free port for 127.0.0.1 may be taken on ::1; a few tries find one free on both.
  const int tries = port == 0 ? 8 : 1;
  for (int attempt = 0; attempt < tries; ++attempt) {
    m_acceptors.clear();
    boost::system::error_code ec;
    auto v4 = Open(m_ioc, tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (!v4) {
      platform::SetIfWanted(error, DescribeBindError(ec, "127.0.0.1", port));
      return false;
    }
    m_port = v4->local_endpoint().port();
    m_acceptors.push_back(std::move(v4));
    auto v6 = Open(m_ioc, tcp::endpoint(net::ip::address_v6::loopback(), m_port), ec);
    if (v6) {
      m_acceptors.push_back(std::move(v6));
      return true;
    }
    // No IPv6 loopback on this computer: 127.0.0.1 alone.
    if (ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available) return true;
    if (ec == net::error::address_in_use && port == 0) continue;
    platform::SetIfWanted(error, DescribeBindError(ec, "::1", m_port));
    return false;
  }
  platform::SetIfWanted(error, "agent: no port was free on both 127.0.0.1 and ::1");
  return false;
}

bool AgentServer::Adopt(InheritedSockets inherited, std::chrono::seconds idleExit, std::string* error) {
  m_acceptors.clear();
  for (InheritedSocket& socket : inherited.sockets) {
    auto acceptor = std::make_unique<tcp::acceptor>(m_ioc);
    boost::system::error_code ec;
    acceptor->assign(socket.v6 ? tcp::v6() : tcp::v4(), socket.fd.Get(), ec);
    if (ec) {
      platform::SetIfWanted(error, "agent: cannot serve the socket systemd passed as descriptor " +
                                       std::to_string(socket.fd.Get()) + ": " + ec.message());
      return false;
    }
    // The acceptor owns it from here.
    socket.fd.Release();
    m_acceptors.push_back(std::move(acceptor));
  }
  m_port = inherited.port;
  m_idleExit = idleExit;
  return true;
}

void AgentServer::Serve() {
  m_questions.Begin();
  for (auto& acceptor : m_acceptors) Accept(*acceptor);
  net::signal_set signals(m_ioc, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) Stop();
  });
  if (m_idleExit.count() > 0) {
    m_idleSince = std::chrono::steady_clock::now();
    WatchIdleness(IdleCheckPeriod());
  }
  // The one line a starter waits for: from here on connections are accepted.
  std::fprintf(stderr, "listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(m_port));
  std::fflush(stderr);
  // The io thread's wall: a handler that throws is reported, and serving goes on.
  for (;;) {
    try {
      m_ioc.run();
      break;
    } catch (const std::exception& e) {
      Complain(std::string("agent: a connection's handler failed: ") + e.what());
    }
  }
  ReleasePages();
}

void AgentServer::Accept(tcp::acceptor& acceptor) {
  ++m_acceptsUnderWay;
  acceptor.async_accept(net::make_strand(m_ioc), [this, &acceptor](boost::system::error_code ec, tcp::socket socket) {
    // Stopping on a signal drops what still comes; winding down for idleness serves it.
    if (!ec && !m_stopping) Welcome(std::move(socket));
    if (!AcceptEnded() || ec == net::error::operation_aborted) return;
    if (ec) return AcceptAgainLater(acceptor);
    Accept(acceptor);
  });
}

void AgentServer::AcceptAgainLater(tcp::acceptor& acceptor) {
  ++m_acceptsUnderWay;
  auto timer = std::make_shared<net::steady_timer>(m_ioc, kAcceptRetry);
  timer->async_wait([this, &acceptor, timer](const boost::system::error_code&) {
    if (AcceptEnded()) Accept(acceptor);
  });
}

bool AgentServer::AcceptEnded() {
  --m_acceptsUnderWay;
  if (m_stopping) return false;
  if (!m_windingDown) return true;
  if (m_acceptsUnderWay == 0) FinishWindingDown();
  return false;
}

void AgentServer::Welcome(tcp::socket socket) {
  m_idleSince.reset();
  // Over either cap the connection is closed at once, unread: it holds no descriptor
  // that the agent's own pages and files need.
  boost::system::error_code peerError;
  const tcp::endpoint peer = socket.remote_endpoint(peerError);
  std::unique_ptr<WaitingConnections::Slot> slot;
  if (!peerError) slot = WaitingConnections::Enter(m_waiting, peer.address().to_string());
  if (!slot) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto session = std::make_shared<HttpSession>(std::move(socket), *this, std::move(slot));
  Track(session);
  session->Start();
}

std::chrono::steady_clock::duration AgentServer::IdleCheckPeriod() const {
  return std::max<std::chrono::steady_clock::duration>(kLeastIdleCheckPeriod, m_idleExit / 4);
}

void AgentServer::WatchIdleness(std::chrono::steady_clock::duration after) {
  m_idleTimer.expires_after(after);
  m_idleTimer.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !m_stopping) CheckIdleness();
  });
}

void AgentServer::CheckIdleness() {
  const auto now = std::chrono::steady_clock::now();
  // Idle from the first check that sees it so: a connection that ended between two checks
  // is not counted as gone before it was.
  if (!Idle())
    m_idleSince.reset();
  else if (!m_idleSince)
    m_idleSince = now;
  else if (now - *m_idleSince >= m_idleExit)
    return WindDown();
  auto next = IdleCheckPeriod();
  if (m_idleSince) next = std::min(next, *m_idleSince + m_idleExit - now);
  WatchIdleness(next);
}

bool AgentServer::Idle() {
  // A page's control lives on while its batches run; those that have ended are joined here.
  std::erase_if(m_pages, [](const std::shared_ptr<PageControl>& p) { return p->Ended(); });
  std::erase_if(m_connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
  return m_pages.empty() && m_connections.empty();
}

void AgentServer::WindDown() {
  // The listening sockets stay open: an accept the kernel has already completed still
  // reaches its handler, and its connection is served.
  m_windingDown = true;
  boost::system::error_code ignored;
  for (auto& acceptor : m_acceptors) acceptor->cancel(ignored);
  if (m_acceptsUnderWay == 0) FinishWindingDown();
}

void AgentServer::FinishWindingDown() {
  m_windingDown = false;
  if (!Idle()) {
    // A connection came after all: serve on as before.
    m_idleSince.reset();
    for (auto& acceptor : m_acceptors) Accept(*acceptor);
    return WatchIdleness(IdleCheckPeriod());
  }
  // Connections not accepted wait in systemd's copy of the sockets, which starts the agent
  // again for them.
  const std::string line = "agent: idle for " + std::to_string(m_idleExit.count()) +
                           " s, so it exits; systemd starts it again for the next connection";
  core::CDiagLog().WriteLine(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  m_ioc.stop();
}

void AgentServer::Track(std::weak_ptr<Connection> connection) {
  std::erase_if(m_connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
  m_connections.push_back(std::move(connection));
}

bool AgentServer::HasRoomForPage() {
  std::size_t pages = 0;
  for (const auto& weak : m_connections)
    if (auto c = weak.lock(); c && c->IsPage()) ++pages;
  return pages < kMaxPages;
}

std::shared_ptr<PageControl> AgentServer::StartPage() {
  // Threads of pages that have gone are joined here, at once: they have ended.
  std::erase_if(m_pages, [](const std::shared_ptr<PageControl>& p) { return p->Ended(); });
  auto page = std::make_shared<PageControl>(m_pageFolder);
  m_pages.push_back(page);
  return page;
}

void AgentServer::Admit(const std::string& origin, std::function<void(bool)> done) {
  if (origin.empty()) {
    core::CDiagLog().WriteLine("agent: a handshake without an origin refused");
    return done(false);
  }
  const auto& allowed = m_settings->AllowedOrigins;
  // Read at every handshake: an origin revoked meanwhile is asked about again.
  if (IsAgentOrigin(origin, m_port) || std::find(allowed.begin(), allowed.end(), origin) != allowed.end() ||
      trust::IsApproved(origin)) {
    core::CDiagLog().WriteLine("agent: a page of " + origin + " connects");
    return done(true);
  }
  if (!IsNameableOrigin(origin)) {
    core::CDiagLog().WriteLine("agent: a handshake from an origin that cannot be approved refused");
    return done(false);
  }
  m_questions.Ask(origin, std::move(done));
}

void AgentServer::Stop() {
  m_stopping = true;
  m_idleTimer.cancel();
  boost::system::error_code ignored;
  for (auto& acceptor : m_acceptors) acceptor->close(ignored);
  // Questions still open are left to their threads; nobody waits for their answers.
  m_questions.Close();
  for (const auto& weak : m_connections)
    if (auto c = weak.lock()) c->Shutdown();
  m_connections.clear();
}

void AgentServer::ReleasePages() {
  for (auto& page : m_pages) page->Release();
  // Each waits for its batches; the pages are released side by side, then joined.
  m_pages.clear();
}

}  // namespace quor::host::agent
