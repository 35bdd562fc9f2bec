#include "host/agent/http_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include "host/agent/origin_check/host_origin_check.h"
#include "host/agent/ws_session.h"
#include "host/assets/assets.h"

namespace quor::host::agent {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// A connection that has sent nothing, or only part of a request, for this long is closed:
// idle connections must not pile up until the agent has no descriptor left.
constexpr auto kIdleTimeout = std::chrono::seconds(10);
// An answer the peer takes longer than this to read ends its connection.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);
// GET needs no body; a handshake has none either.
constexpr std::uint64_t kMaxBodyBytes = 64 * 1024;

}  // namespace

HttpSession::HttpSession(tcp::socket socket, AgentServer& server, std::unique_ptr<WaitingConnections::Slot> slot)
    : m_stream(std::move(socket)), m_server(server), m_slot(std::move(slot)) {}

void HttpSession::Read() {
  m_parser.emplace();
  m_parser->body_limit(kMaxBodyBytes);
  m_stream.expires_after(kIdleTimeout);
  http::async_read(m_stream, m_buffer, *m_parser,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void HttpSession::OnRead(beast::error_code ec) {
  // The end of the connection, a timeout, or a request too large or malformed to answer.
  if (ec) return Close();
  Request request = m_parser->release();
  auto answer = [&](http::status status, std::string text) {
    Response response(status, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text) + "\n";
    response.keep_alive(request.keep_alive() && status == http::status::ok);
    return response;
  };
  // Two of either would let the checks below judge one and something else act on the
  // other.
  if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1)
    return Reply(answer(http::status::bad_request, "one Host and at most one Origin header"));
  // Before anything else: a page of another name that reached loopback through its DNS.
  if (!IsAgentHost(request[http::field::host], m_server.Port()))
    return Reply(answer(http::status::forbidden, "this agent answers only to 127.0.0.1, localhost and [::1]"));
  const std::string_view target = request.target();
  if (websocket::is_upgrade(request)) {
    if (target != "/rpc") return Reply(answer(http::status::not_found, "not found"));
    return Upgrade(std::move(request));
  }
  if (request.method() != http::verb::get) {
    Response response = answer(http::status::method_not_allowed, "only GET");
    response.set(http::field::allow, "GET");
    return Reply(std::move(response));
  }
  if (target == "/rpc") return Reply(answer(http::status::upgrade_required, "a WebSocket endpoint"));
  std::optional<assets::Asset> asset = assets::Find(target);
  if (!asset) return Reply(answer(http::status::not_found, "not found"));
  Response response = answer(http::status::ok, "");
  response.set(http::field::content_type, asset->contentType);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // No site may frame the agent's pages and trick a click on them.
  response.set("Content-Security-Policy", "frame-ancestors 'none'");
  response.set(http::field::x_frame_options, "DENY");
  if (target == "/quorapp.js") {
    response.body() = m_server.Client();
    // The client is public: pages of other origins import it, and their right to use the
    // agent is judged at the handshake.
    response.set(http::field::access_control_allow_origin, "*");
  } else {
    response.body() = std::string(asset->body);
  }
  Reply(std::move(response));
}

void HttpSession::Upgrade(Request request) {
  m_upgrade = std::move(request);
  std::string origin((*m_upgrade)[http::field::origin]);
  m_server.Admit(origin, [self = shared_from_this()](bool accepted) {
    net::post(self->m_stream.get_executor(), [self, accepted] { self->Admitted(accepted); });
  });
}

void HttpSession::Admitted(bool accepted) {
  auto refuse = [&](http::status status, const char* why) {
    Response response(status, m_upgrade->version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(why) + "\n";
    response.keep_alive(false);
    Reply(std::move(response));
  };
  if (!accepted) {
    // Accepted and closed at once with a code of its own, which the page can read (a
    // refused handshake looks to it the same as no agent at all).
    m_stream.expires_never();
    auto page = std::make_shared<WsSession>(m_stream.release_socket(), m_server, nullptr, true);
    m_server.Track(page);
    return page->Start(std::move(*m_upgrade));
  }
  if (m_server.Stopping()) return refuse(http::status::service_unavailable, "the agent is stopping");
  if (!m_server.HasRoomForPage()) return refuse(http::status::service_unavailable, "too many pages at once");
  m_stream.expires_never();
  // A page from here on, counted as one.
  m_slot.reset();
  std::shared_ptr<PageControl> control;
  try {
    control = m_server.StartPage();
  } catch (const std::exception& e) {
    Complain(std::string("agent: a page's control thread could not be started: ") + e.what());
  }
  tcp::socket socket = m_stream.release_socket();
  if (!control) {
    // Refused once its handshake is done, from here.
    auto page = std::make_shared<WsSession>(std::move(socket), m_server, nullptr);
    m_server.Track(page);
    return page->Start(std::move(*m_upgrade));
  }
  // The socket moves to the control's thread, which serves it from now on.
  const auto protocol = socket.local_endpoint().protocol();
  tcp::socket moved(control->Context(), protocol, socket.release());
  auto page = std::make_shared<WsSession>(std::move(moved), m_server, control.get());
  m_server.Track(page);
  control->Post([page, upgrade = std::move(*m_upgrade)]() mutable { page->Start(std::move(upgrade)); });
}

void HttpSession::Reply(Response response) {
  response.prepare_payload();
  auto shared = std::make_shared<Response>(std::move(response));
  m_stream.expires_after(kAnswerTimeout);
  http::async_write(m_stream, *shared, [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
    if (ec || !shared->keep_alive() || self->m_server.Stopping()) return self->Close();
    self->Read();
  });
}

void HttpSession::Close() {
  beast::error_code ec;
  m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

void HttpSession::Shutdown() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] { self->m_stream.close(); });
}

}  // namespace quor::host::agent
