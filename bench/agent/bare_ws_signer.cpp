// The floor for a page's call through the agent: a loopback WebSocket server on Boost.Beast,
// as the agent is, that answers every text message with its signature (PemSigner: one key
// and one context per connection) in an answer of the agent's own shape and size,
// {"id":N,"jsonrpc":"2.0","result":"<Base64 signature>"}. A connection per thread, so that
// N pages sign on N threads as they do through the agent. Prints its port.
// Usage: bare_ws_signer KEY.pem
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "loopback_server.h"
#include "support/pem_signer.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void Serve(tcp::socket socket, const std::string& keyFile) {
  try {
    quor::bench::PemSigner signer(keyFile);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    ws.text(true);
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      std::string_view request(static_cast<const char*>(buffer.data().data()), buffer.size());
      std::string answer = quor::bench::JsonRpcAnswer(request, quor::bench::Base64(signer.Sign(request)));
      buffer.consume(buffer.size());
      ws.write(asio::buffer(answer));
    }
  } catch (const std::exception&) {
    // The page went: this connection is done.
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_ws_signer KEY.pem\n");
    return 2;
  }
  try {
    std::string keyFile = argv[1];
    quor::bench::PemSigner check(keyFile);
    quor::bench::ServeLoopback([keyFile](tcp::socket socket) { Serve(std::move(socket), keyFile); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_ws_signer: %s\n", e.what());
    return 1;
  }
}
