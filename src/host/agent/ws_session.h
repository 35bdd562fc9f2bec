#pragma once
// One page's WebSocket, served by its control's thread: each text message is answered there
// on the spot, and answers and events are written in the order they were made.
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "host/agent/agent_server.h"
#include "host/agent/message_budget.h"

namespace quor::host::agent {

// The close code a page of a refused origin gets right after its handshake: a browser tells
// a page nothing of an HTTP refusal, but it does pass on a close code.
constexpr std::uint16_t kOriginRefused = 4403;

class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  // `socket` runs on `page`'s context, or, with no page, on the io thread, and the page is
  // then refused once its handshake is done: with kOriginRefused when `originRefused`, else
  // as a page no thread could be started for.
  WsSession(tcp::socket socket, AgentServer& server, PageControl* page, bool originRefused = false);
  ~WsSession() override;

  // Completes the handshake the HTTP session has admitted, on the socket's own thread.
  void Start(boost::beast::http::request<boost::beast::http::string_body> upgrade);
  // From the io thread.
  void Shutdown() override;
  // A page until it has gone; its last handlers may live on until its control thread ends.
  bool IsPage() const override { return !m_gone.load(); }

  // For the page's control thread, also while a call holds it (a prompt waits for the
  // person, and nothing runs the socket's handlers). When nothing else is being written or
  // read, the socket takes the text at once, in one system call, and what it cannot take
  // yet is written as it drains; otherwise the text waits its turn.
  void Send(const std::string& text);

 private:
  void OnAccept(boost::beast::error_code ec);
  void ReadNext();
  // Reads on once the budget has room for `bytes` more of the message.
  void ReadMore(std::size_t bytes);
  void OnRead(boost::beast::error_code ec);
  void OnMessage();
  // Whether nothing of the stream's is being written or read, so that bytes may go
  // straight to the socket.
  bool StreamIsFree() const { return m_accepted && !m_reading && !m_pinging && m_outbox.empty(); }
  void WriteDirect(const std::string& text);
  void WriteFront();
  void OnWrite(boost::beast::error_code ec);
  void WatchIdleness();
  void CheckIdleness();
  void CloseWith(boost::beast::websocket::close_code code);
  void Gone();

  boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
  AgentServer& m_server;
  // The page whose context the socket runs on; it outlives this session. Null: no page.
  PageControl* const m_page;
  const bool m_originRefused;
  std::shared_ptr<MessageBudget> m_budget;
  // The message being read, straight into the text the session parses: no second copy.
  std::string m_message;
  std::optional<boost::asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> m_in;
  // What the budget has given this message so far.
  std::size_t m_charged = 0;
  // Drops a page that does not answer the agent's close in time.
  boost::asio::steady_timer m_closeDeadline;
  // Looks, rarely, whether the page has sent anything since the last look.
  boost::asio::steady_timer m_idleCheck;
  // Answers and events not yet written; the one at the front is being written. When
  // m_frontIsFramed, the front is the rest of frames the socket took only part of.
  std::deque<std::string> m_outbox;
  bool m_frontIsFramed = false;
  // The close to start once those frames are written.
  std::optional<boost::beast::websocket::close_code> m_closeAfterWrite;
  // A frame (a message, a ping or a pong) has come since the last look.
  bool m_heard = false;
  bool m_pinged = false;
  bool m_pinging = false;
  bool m_accepted = false;
  bool m_reading = false;
  bool m_closing = false;
  // Read by the io thread, which counts pages.
  std::atomic<bool> m_gone{false};
};

}  // namespace quor::host::agent
