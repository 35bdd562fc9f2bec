#include "host/agent/ws_session.h"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

#include "core/diag_log.h"
#include "host/agent/text_frames.h"
#include "host/rpc/rpc_session.h"

namespace quor::host::agent {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

// A page that stops answering the opening handshake is dropped after this.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// And one that does not answer the agent's close: the agent stops within seconds.
constexpr auto kCloseTimeout = std::chrono::seconds(2);
// Each message's first read, taken from the budget before a byte of it has come; the rest
// of a frame is taken in one piece once its header has said how long it is.
constexpr std::size_t kFirstRead = 64 * 1024;
// A page is pinged once it has sent nothing for one to two of these, and dropped after two
// to three: no timer is armed per message.
constexpr auto kIdleCheckPeriod = std::chrono::seconds(100);
// Texts up to this many bytes go straight to the socket when it is free: a few frames, as
// one system call's buffers.
constexpr std::size_t kDirectWriteMax = 64 * 1024;
// After a message this large the freed memory is handed back to the system.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;

}  // namespace

WsSession::WsSession(tcp::socket socket, AgentServer& server, PageControl* page, bool originRefused)
    : m_ws(std::move(socket)),
      m_server(server),
      m_page(page),
      m_originRefused(originRefused),
      m_budget(server.Budget()),
      m_closeDeadline(m_ws.get_executor()),
      m_idleCheck(m_ws.get_executor()) {}

WsSession::~WsSession() { m_budget->Release(this); }

void WsSession::Start(http::request<http::string_body> upgrade) {
  // Beast times the handshake and the close; an idle page is the session's own to find, as
  // Beast's idle timeout re-arms its timer for every read.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = kHandshakeTimeout;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  m_ws.set_option(timeout);
  m_ws.control_callback([this](websocket::frame_type, beast::string_view) { m_heard = true; });
  m_ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "quorapp-agent"); }));
  // Beast closes a longer message with 1009 itself, before reading its payload.
  m_ws.read_message_max(rpc::kMaxRequestBytes);
  // On the control's thread, as everything of the page is.
  if (m_page) m_page->ServeOrigin(std::string(upgrade[http::field::origin]));
  m_ws.async_accept(upgrade, beast::bind_front_handler(&WsSession::OnAccept, shared_from_this()));
}

void WsSession::OnAccept(beast::error_code ec) {
  if (ec) return Gone();  // no page
  m_accepted = true;
  // Closed before a message is read: the page learns only why.
  if (m_originRefused) return CloseWith(static_cast<websocket::close_code>(kOriginRefused));
  if (m_server.Stopping()) return CloseWith(websocket::close_code::going_away);
  if (!m_page) {
    Complain("agent: a page's control thread could not be started");
    return CloseWith(websocket::close_code::try_again_later);
  }
  if (!m_page->Failure().empty()) {
    Complain("agent: a page's control could not be made: " + m_page->Failure());
    return CloseWith(websocket::close_code::internal_error);
  }
  // Direct writes take what the socket can take now, and never wait on it.
  beast::get_lowest_layer(m_ws).socket().non_blocking(true, ec);
  if (ec) return Gone();
  m_page->Attach(this);
  WatchIdleness();
  ReadNext();
}

// One message at a time, and only once the answers to the last have been written: a page
// that sends faster than its control answers, or reads nothing back, waits in its socket,
// not in the agent's memory.
void WsSession::ReadNext() {
  if (m_closing || m_reading || !m_outbox.empty()) return;
  m_message = std::string();
  // Roomier than a message may be: Beast's own limit, with its close code, comes first.
  m_in.emplace(m_message, rpc::kMaxRequestBytes + kFirstRead);
  ReadMore(kFirstRead);
}

void WsSession::ReadMore(std::size_t bytes) {
  if (m_closing || m_reading) return;
  const std::size_t wanted = m_in->size() + bytes;
  if (wanted > m_message.capacity()) {
    // The text grows to the frame's length at once, else (a message of many small frames)
    // doubles; what it holds is what the budget is charged.
    const std::size_t grown = std::max(wanted, std::min(2 * m_message.capacity(), rpc::kMaxRequestBytes));
    if (grown > m_charged) {
      // Woken from the thread that gave bytes back; the read goes on on this page's own.
      // The wait keeps the session, which has no read under way to keep it meanwhile.
      auto wake = [self = shared_from_this(), bytes] { self->m_page->Post([self, bytes] { self->ReadMore(bytes); }); };
      if (!m_budget->Take(this, grown - m_charged, std::move(wake))) return;
      m_charged = grown;
    }
    // Exactly that: the library's own growth could double past what the budget gave.
    std::string larger;
    larger.reserve(grown);
    larger.append(m_message);
    m_message.swap(larger);
  }
  m_reading = true;
  m_ws.async_read_some(*m_in, bytes,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void WsSession::OnRead(beast::error_code ec) {
  m_reading = false;
  // An oversized message (1009) and a malformed frame (1002) Beast has closed already, with
  // its code; a page that closed or vanished ends the same way.
  if (ec) return Gone();
  m_heard = true;
  if (m_closing) return;
  if (!m_ws.is_message_done()) {
    // The rest of this frame, or a first read's worth of the next one.
    const std::size_t room = rpc::kMaxRequestBytes - std::min(m_in->size(), rpc::kMaxRequestBytes);
    return ReadMore(std::max<std::size_t>(1, std::min(m_ws.read_size_hint(kFirstRead), room)));
  }
  if (!m_ws.got_text()) return CloseWith(websocket::close_code::unknown_data);
  OnMessage();
}

void WsSession::OnMessage() {
  m_in.reset();
  const std::size_t size = m_message.size();
  // Answered here, on the control's thread; its answer is under way once this returns, and
  // the message's text is gone.
  m_page->Answer(std::exchange(m_message, std::string()));
  m_budget->Release(this);
  m_charged = 0;
  if (size >= kTrimAfterBytes) ::malloc_trim(0);
  ReadNext();
}

void WsSession::Send(const std::string& text) {
  if (m_closing) return;
  // A call's answer finds the stream free; an event a batch worker raised, or a prompt
  // raised from the window's messages, may find a read under way.
  if (StreamIsFree() && text.size() <= kDirectWriteMax) return WriteDirect(text);
  m_outbox.push_back(text);
  if (m_outbox.size() == 1) WriteFront();
}

// The frames Beast would write for the text, byte for byte, but in one system call instead
// of one for each fragment, and with no completion to wait for.
void WsSession::WriteDirect(const std::string& text) {
  const TextFrames frames(text, m_ws.auto_fragment() ? m_ws.write_buffer_bytes() : 0);
  beast::error_code ec;
  std::size_t sent = beast::get_lowest_layer(m_ws).socket().write_some(frames.Buffers(), ec);
  if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
  if (ec) {
    m_closing = true;
    return Gone();
  }
  if (sent == frames.Size()) return;
  m_outbox.push_back(frames.From(sent));
  m_frontIsFramed = true;
  WriteFront();
}

void WsSession::WriteFront() {
  auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); };
  if (m_frontIsFramed) return net::async_write(beast::get_lowest_layer(m_ws), net::buffer(m_outbox.front()), done);
  m_ws.text(true);
  m_ws.async_write(net::buffer(m_outbox.front()), done);
}

void WsSession::OnWrite(beast::error_code ec) {
  if (ec) {
    m_outbox.clear();
    m_closing = true;
    return Gone();
  }
  m_outbox.pop_front();
  m_frontIsFramed = false;
  if (m_closeAfterWrite) {
    // Nothing more is written after the close.
    m_outbox.clear();
    return m_ws.async_close(*std::exchange(m_closeAfterWrite, std::nullopt),
                            [self = shared_from_this()](beast::error_code) { self->Gone(); });
  }
  if (!m_outbox.empty()) return WriteFront();
  ReadNext();
}

void WsSession::WatchIdleness() {
  m_idleCheck.expires_after(kIdleCheckPeriod);
  m_idleCheck.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->m_closing) self->CheckIdleness();
  });
}

// A page that has sent nothing for a period is pinged (a browser answers for its page);
// one still silent a period later is dropped.
void WsSession::CheckIdleness() {
  if (m_heard) {
    m_heard = false;
    m_pinged = false;
  } else if (m_pinged) {
    // The read under way fails, and the page has gone.
    return beast::get_lowest_layer(m_ws).close();
  } else {
    m_pinged = true;
    // Bytes still being written would be cut by a ping's; a page that does not drain them
    // is dropped all the same.
    if (m_outbox.empty()) {
      m_pinging = true;
      m_ws.async_ping({}, [self = shared_from_this()](beast::error_code) { self->m_pinging = false; });
    }
  }
  WatchIdleness();
}

void WsSession::CloseWith(websocket::close_code code) {
  if (m_closing) return;
  m_closing = true;
  m_budget->Release(this);
  m_closeDeadline.expires_after(kCloseTimeout);
  m_closeDeadline.async_wait([self = shared_from_this()](beast::error_code ec) {
    // Dropping the connection ends the close and any read under way, with an error.
    if (!ec) beast::get_lowest_layer(self->m_ws).close();
  });
  // Frames the socket took only part of go out whole before the close's own.
  if (m_frontIsFramed) {
    m_closeAfterWrite = code;
    return;
  }
  m_ws.async_close(code, [self = shared_from_this()](beast::error_code) { self->Gone(); });
}

void WsSession::Gone() {
  m_closing = true;
  m_closeDeadline.cancel();
  m_idleCheck.cancel();
  m_budget->Release(this);
  if (m_gone.exchange(true)) return;
  if (!m_page) return;
  if (m_accepted) core::CDiagLog().WriteLine("agent: a page has gone");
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
