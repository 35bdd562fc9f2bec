// The two ends of the agent benchmark, on Boost.Beast as the agent itself is:
//   ws_bench echo                 a loopback WebSocket echo server; prints its port
//   ws_bench client PORT ORIGIN FILE [PAGES [LAST_ANSWER_FILE]]
//                                 PAGES connections (1 by default), each on a thread of its
//                                 own, send each line of FILE as one text message to
//                                 ws://127.0.0.1:PORT/rpc, one outstanding at a time; a
//                                 JSON-RPC notification that comes between answers is
//                                 skipped. Each page's first call is made before the clock
//                                 starts. Prints the seconds of the rest (all pages at once),
//                                 the slowest page's connection and first call, and the size
//                                 of one page's last answer, which goes to LAST_ANSWER_FILE.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <latch>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_server.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

[[noreturn]] void Echo() {
  quor::bench::ServeLoopback([](tcp::socket socket) {
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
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
  });
}

// One page: a connection of its own that makes its first call untimed, waits for every
// other page to have made theirs, then makes the rest one outstanding at a time.
struct Page {
  double firstSeconds = 0;
  std::string lastAnswer;
  std::string failure;
};

void RunPage(const std::string& port, const std::string& origin, const std::vector<std::string>& lines,
             std::latch& ready, std::latch& go, Page& page) {
  bool counted = false;
  try {
    auto opened = std::chrono::steady_clock::now();
    asio::io_context io;
    tcp::resolver resolver(io);
    websocket::stream<tcp::socket> ws(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
    ws.handshake("127.0.0.1:" + port, "/rpc");
    ws.text(true);
    beast::flat_buffer buffer;
    auto call = [&](const std::string& line) {
      ws.write(asio::buffer(line));
      for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        // An event notification has a method and no id; an answer (or the echo) has the id.
        std::string_view answer(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (answer.find("\"id\"") != std::string_view::npos) break;
      }
    };
    call(lines.front());
    page.firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    counted = true;
    ready.count_down();
    go.wait();
    for (std::size_t i = 1; i < lines.size(); ++i) call(lines[i]);
    page.lastAnswer = beast::buffers_to_string(buffer.data());
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  } catch (const std::exception& e) {
    page.failure = e.what();
    if (!counted) ready.count_down();
  }
}

int Client(const std::string& port, const std::string& origin, const std::string& file, int pages,
           const char* lastAnswerFile) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  if (lines.size() < 2 || pages < 1) throw std::runtime_error(file + ": needs two lines or more, and one page or more");

  std::vector<Page> results(static_cast<std::size_t>(pages));
  std::latch ready(pages), go(1);
  std::vector<std::thread> threads;
  for (Page& page : results)
    threads.emplace_back(RunPage, std::cref(port), std::cref(origin), std::cref(lines), std::ref(ready), std::ref(go),
                         std::ref(page));
  ready.wait();
  auto start = std::chrono::steady_clock::now();
  go.count_down();
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double first = 0;
  for (const Page& page : results) {
    if (!page.failure.empty()) throw std::runtime_error(page.failure);
    first = std::max(first, page.firstSeconds);
  }
  if (lastAnswerFile) {
    std::ofstream out(lastAnswerFile, std::ios::trunc);
    if (!(out << results.front().lastAnswer << '\n'))
      throw std::runtime_error(std::string(lastAnswerFile) + ": cannot be written");
  }
  std::printf("%.6f %.6f %zu\n", seconds, first, results.front().lastAnswer.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "echo") Echo();
    if (argc >= 5 && argc <= 7 && std::string(argv[1]) == "client")
      return Client(argv[2], argv[3], argv[4], argc >= 6 ? std::atoi(argv[5]) : 1, argc == 7 ? argv[6] : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ws_bench: %s\n", e.what());
    return 1;
  }
  std::fputs("usage: ws_bench echo | ws_bench client PORT ORIGIN FILE [PAGES [LAST_ANSWER_FILE]]\n", stderr);
  return 2;
}
