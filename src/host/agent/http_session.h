#pragma once
// One HTTP connection: the served files, and the checks a WebSocket handshake passes before
// it becomes a page.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "host/agent/agent_server.h"

namespace quor::host::agent {

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  // `socket` has the connection's strand as its executor; `slot` counts it until it becomes
  // a page or ends.
  HttpSession(tcp::socket socket, AgentServer& server, std::unique_ptr<WaitingConnections::Slot> slot);

  void Start() { Read(); }
  void Shutdown() override;
  bool IsPage() const override { return false; }

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void Read();
  void OnRead(boost::beast::error_code ec);
  void Upgrade(Request request);
  void Admitted(bool accepted);
  void Reply(Response response);
  void Close();

  boost::beast::tcp_stream m_stream;
  AgentServer& m_server;
  std::unique_ptr<WaitingConnections::Slot> m_slot;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
  // The handshake waiting for its origin to be judged.
  std::optional<Request> m_upgrade;
};

}  // namespace quor::host::agent
