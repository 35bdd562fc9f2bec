// The frames the agent writes straight to a page's socket against those Beast itself writes
// for the same text: byte for byte, so that a page sees no difference between the two.
#include "host/agent/text_frames.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

namespace quor::host::agent {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A server's stream, its handshake done, whose every byte written the peer keeps unread.
class TextFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.next_layer().connect(peer);
    websocket::stream<beast::test::stream&> client(peer);
    client.async_handshake("localhost", "/rpc", [](beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    server.async_accept([](beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    ioc.run();
    peer.clear();
  }

  // What Beast writes for `text` with the stream's fragment settings.
  std::string BeastWrites(const std::string& text, bool fragment, std::size_t bufferBytes) {
    server.auto_fragment(fragment);
    server.write_buffer_bytes(bufferBytes);
    server.text(true);
    server.write(boost::asio::buffer(text));
    std::string written(peer.str());
    peer.clear();
    return written;
  }

  boost::asio::io_context ioc;
  beast::test::stream peer{ioc};
  websocket::stream<beast::test::stream> server{ioc};
};

std::string Text(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST_F(TextFramesTest, AreTheFramesBeastWrites) {
  // Each length's header form (7, 16 and 64 bits), and fragments cut at, around and past the
  // write buffer's size.
  const std::size_t sizes[] = {0, 1, 125, 126, 127, 1000, 4095, 4096, 4097, 8192, 65535, 65536, 70000};
  const struct {
    bool fragment;
    std::size_t bufferBytes;
  } settings[] = {{true, 4096}, {false, 4096}, {true, 1000}, {true, 200000}};
  for (const auto& setting : settings)
    for (std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << size << " bytes, fragments " << (setting.fragment ? setting.bufferBytes : 0));
      const std::string text = Text(size);
      const TextFrames frames(text, setting.fragment ? setting.bufferBytes : 0);
      const std::string expected = BeastWrites(text, setting.fragment, setting.bufferBytes);
      EXPECT_EQ(frames.Size(), expected.size());
      EXPECT_EQ(frames.From(0), expected);
      EXPECT_LE(frames.Buffers().size(), 2 * (size / std::max<std::size_t>(setting.bufferBytes, 1) + 1));
    }
}

// A write the socket took only part of goes on from the first byte it did not take, in a
// header, in the text, or at a border between the two.
TEST_F(TextFramesTest, TheRestOfAPartWriteStartsWhereTheSocketStopped) {
  const std::string text = Text(9000);
  const TextFrames frames(text, 4096);
  const std::string whole = frames.From(0);
  for (std::size_t offset : {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{4100}, std::size_t{4101},
                             std::size_t{4104}, whole.size() - 1, whole.size()})
    EXPECT_EQ(frames.From(offset), whole.substr(offset)) << offset;
}

}  // namespace
}  // namespace quor::host::agent
