// The browser agent's HTTP requests: the head and body as its session reads them from a
// connection (one after another while they keep it alive), then the Host check, the upgrade
// test, the target's lookup and, for a handshake, the Origin checks.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "host/agent/origin_check/host_origin_check.h"
#include "host/assets/assets.h"
#include "host/trust/origin_approval.h"

namespace beast = boost::beast;
namespace http = beast::http;
using namespace quor::host::agent;

namespace {

// The agent's default port, which the seeds' Host and Origin headers name.
constexpr std::uint16_t kPort = 28199;
// As the session sets it.
constexpr std::uint64_t kMaxBodyBytes = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few requests with heads near the parser's 8 KiB limit and a body over the session's.
  if (size > 96 * 1024) return 0;
  boost::asio::io_context ioc;
  beast::test::stream connection(ioc, quor::fuzz::AsText(data, size));
  connection.close_remote();  // the page sends nothing more: the end of input is the end
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    beast::error_code ec;
    http::read(connection, buffer, parser, ec);
    if (ec) break;
    http::request<http::string_body> request = parser.release();
    const bool hostOk = IsAgentHost(request[http::field::host], kPort);
    const std::string_view target = request.target();
    if (hostOk && beast::websocket::is_upgrade(request)) {
      const std::string origin(request[http::field::origin]);
      if (!IsAgentOrigin(origin, kPort) && !quor::host::trust::IsApproved(origin)) IsNameableOrigin(origin);
    } else if (hostOk) {
      quor::host::assets::Find(target);
    }
    if (!request.keep_alive()) break;
  }
  return 0;
}
