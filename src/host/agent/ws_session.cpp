#include "host/agent/ws_session.h"

#include <boost/asio/post.hpp>

#include "engine/core/diag_log.h"
#include "host/rpc/rpc_session.h"

namespace quor::host::agent {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

// A page that stops answering a closing handshake is dropped after this.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// A buffer that held a large message gives its memory back afterwards.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

}  // namespace

WsSession::WsSession(tcp::socket socket, AgentServer& server, PageControl* page)
    : m_ws(std::move(socket)), m_server(server), m_page(page) {}

void WsSession::Start(http::request<http::string_body> upgrade) {
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeout.handshake_timeout = kHandshakeTimeout;
  m_ws.set_option(timeout);
  m_ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "quorapp-agent"); }));
  // Beast closes a longer message with 1009 itself, before reading its payload.
  m_ws.read_message_max(kMaxRequestBytes);
  m_ws.async_accept(upgrade, beast::bind_front_handler(&WsSession::OnAccept, shared_from_this()));
}

void WsSession::OnAccept(beast::error_code ec) {
  if (ec) return Gone();  // no page
  m_accepted = true;
  if (m_server.Stopping()) return CloseWith(websocket::close_code::going_away);
  if (!m_page) {
    Complain("agent: a page's control thread could not be started");
    return CloseWith(websocket::close_code::try_again_later);
  }
  if (!m_page->Failure().empty()) {
    Complain("agent: a page's control could not be made: " + m_page->Failure());
    return CloseWith(websocket::close_code::internal_error);
  }
  m_page->Attach(this);
  ReadNext();
}

// One message at a time, and only once the answers to the last have been written: a page
// that sends faster than its control answers, or reads nothing back, waits in its socket,
// not in the agent's memory.
void WsSession::ReadNext() {
  if (m_closing || m_reading || !m_outbox.empty()) return;
  m_reading = true;
  m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void WsSession::OnRead(beast::error_code ec) {
  m_reading = false;
  // An oversized message (1009) and a malformed frame (1002) Beast has closed already, with
  // its code; a page that closed or vanished ends the same way.
  if (ec) return Gone();
  if (m_closing) return;
  if (!m_ws.got_text()) {
    m_buffer.clear();
    return CloseWith(websocket::close_code::unknown_data);
  }
  std::string message = beast::buffers_to_string(m_buffer.data());
  m_buffer.clear();
  if (m_buffer.capacity() > kKeptBufferBytes) m_buffer.shrink_to_fit();
  // Answered here, on the control's thread; its answer is under way once this returns.
  m_page->Answer(std::move(message));
  ReadNext();
}

void WsSession::Send(const std::string& text) {
  if (m_closing) return;
  m_outbox.push_back(text);
  if (m_outbox.size() == 1) WriteFront();
}

void WsSession::WriteFront() {
  m_ws.text(true);
  m_ws.async_write(net::buffer(m_outbox.front()),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
}

void WsSession::OnWrite(beast::error_code ec) {
  if (ec) {
    m_outbox.clear();
    m_closing = true;
    return Gone();
  }
  m_outbox.pop_front();
  if (!m_outbox.empty()) return WriteFront();
  ReadNext();
}

void WsSession::CloseWith(websocket::close_code code) {
  if (m_closing) return;
  m_closing = true;
  m_ws.async_close(code, [self = shared_from_this()](beast::error_code) { self->Gone(); });
}

void WsSession::Gone() {
  m_closing = true;
  if (m_gone.exchange(true)) return;
  if (!m_page) return;
  if (m_accepted) engine::CDiagLog().WriteLine("agent: a page has gone");
  m_page->Gone();
}

void WsSession::Shutdown() {
  // A handshake still under way sees the server stopping when it completes.
  auto close = [self = shared_from_this()] {
    if (self->m_accepted) self->CloseWith(websocket::close_code::going_away);
  };
  if (m_page)
    m_page->Post(std::move(close));
  else
    net::post(m_ws.get_executor(), std::move(close));
}

}  // namespace quor::host::agent
