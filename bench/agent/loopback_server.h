#pragma once
// The servers of the agent benchmark: a loopback port of their own, printed on standard
// output for the driver, and each connection served on a thread of its own until it goes.
#include <boost/asio.hpp>
#include <cstdio>
#include <thread>
#include <utility>

namespace quor::bench {

template <class Serve>
[[noreturn]] void ServeLoopback(Serve serve) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::printf("%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    boost::asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket)).detach();
  }
}

}  // namespace quor::bench
