// WebSocket frames from a page, as the agent's session reads them: the handshake it has
// admitted, then messages with the same cap, each read once the last was taken, until the
// stream closes or fails.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "fuzz_support.h"
#include "host/rpc/rpc_session.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

http::request<http::string_body> Handshake() {
  http::request<http::string_body> req(http::verb::get, "/rpc", 11);
  req.set(http::field::host, "127.0.0.1:28199");
  req.set(http::field::origin, "http://127.0.0.1:28199");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Several frames of a message or two; a frame's declared length, not its bytes here, is
  // what meets the session's cap.
  if (size > 64 * 1024) return 0;
  boost::asio::io_context ioc;
  beast::test::stream page(ioc);
  websocket::stream<beast::test::stream> ws(ioc);
  ws.next_layer().connect(page);
  ws.next_layer().append(quor::fuzz::AsText(data, size));
  ws.next_layer().close_remote();  // after the frames the page has gone
  ws.read_message_max(quor::host::rpc::kMaxRequestBytes);

  beast::flat_buffer buffer;
  std::function<void(beast::error_code)> readNext = [&](beast::error_code ec) {
    if (ec) return;
    ws.async_read(buffer, [&](beast::error_code readEc, std::size_t) {
      if (readEc) return;
      // A text message is what the session answers; the agent closes on a binary one.
      if (ws.got_text()) beast::buffers_to_string(buffer.data());
      buffer.clear();
      readNext({});
    });
  };
  ws.async_accept(Handshake(), [&](beast::error_code ec) { readNext(ec); });
  ioc.run();
  return 0;
}
