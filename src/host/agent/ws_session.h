#pragma once
// One page's WebSocket: its text messages go to its control's thread one at a time, its
// answers and events come back in the order they were made.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>

#include "host/agent/agent_server.h"

namespace quor::host::agent {

class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  // `socket` has the connection's strand as its executor.
  WsSession(tcp::socket socket, AgentServer& server);

  // Completes the handshake the HTTP session has admitted; then the page gets its control.
  void Start(boost::beast::http::request<boost::beast::http::string_body> upgrade);
  void Shutdown() override;
  bool IsPage() const override { return true; }

 private:
  void OnAccept(boost::beast::error_code ec);
  void ReadNext();
  void OnRead(boost::beast::error_code ec);
  void Send(std::string text);
  void WriteFront();
  void OnWrite(boost::beast::error_code ec);
  void CloseWith(boost::beast::websocket::close_code code);
  void Gone();

  boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
  AgentServer& m_server;
  boost::beast::flat_buffer m_buffer;
  // Answers and events not yet written; the one at the front is being written.
  std::deque<std::string> m_outbox;
  std::shared_ptr<PageControl> m_page;
  std::shared_ptr<WsSession> m_whileHandling;
  bool m_accepted = false;
  bool m_reading = false;
  bool m_handling = false;  // a message is with the control's thread
  bool m_closing = false;
};

}  // namespace quor::host::agent
