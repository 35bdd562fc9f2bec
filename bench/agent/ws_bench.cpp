// The two ends of the agent benchmark, on Boost.Beast as the agent itself is:
//   ws_bench echo                 a loopback WebSocket echo server; prints its port
//   ws_bench client PORT ORIGIN FILE
//                                 sends each line of FILE as one text message to
//                                 ws://127.0.0.1:PORT/rpc, one outstanding at a time, and
//                                 prints the seconds it took; a JSON-RPC notification that
//                                 comes between answers is skipped.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

int Echo() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread([s = std::move(socket)]() mutable {
      try {
        websocket::stream<tcp::socket> ws(std::move(s));
        ws.accept();
        beast::flat_buffer buffer;
        for (;;) {
          ws.read(buffer);
          ws.text(ws.got_text());
          ws.write(buffer.data());
          buffer.consume(buffer.size());
        }
      } catch (const std::exception&) {
        // The client went: this connection is done.
      }
    }).detach();
  }
}

int Client(const std::string& port, const std::string& origin, const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);

  asio::io_context io;
  tcp::resolver resolver(io);
  websocket::stream<tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
  ws.handshake("127.0.0.1:" + port, "/rpc");
  ws.text(true);
  beast::flat_buffer buffer;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& line : lines) {
    ws.write(asio::buffer(line));
    for (;;) {
      buffer.consume(buffer.size());
      ws.read(buffer);
      std::string answer = beast::buffers_to_string(buffer.data());
      // An event notification has a method and no id; an answer (or the echo) has the id.
      if (answer.find("\"id\"") != std::string::npos) break;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  beast::error_code ec;
  ws.close(websocket::close_code::normal, ec);
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "echo") return Echo();
    if (argc == 5 && std::string(argv[1]) == "client") return Client(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ws_bench: %s\n", e.what());
    return 1;
  }
  std::fputs("usage: ws_bench echo | ws_bench client PORT ORIGIN FILE\n", stderr);
  return 2;
}
