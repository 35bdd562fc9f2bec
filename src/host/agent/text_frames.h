#pragma once
// A text message as the frames a server's WebSocket writes for it without compression: one
// frame, or, when the stream fragments, frames of its write buffer's size; held as buffers
// that one system call writes, the text itself not copied.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quor::host::agent {

class TextFrames {
 public:
  // `fragment` 0: one frame. `text` must outlive the frames.
  TextFrames(std::string_view text, std::size_t fragment);
  TextFrames(const TextFrames&) = delete;
  TextFrames& operator=(const TextFrames&) = delete;

  const std::vector<boost::asio::const_buffer>& Buffers() const { return m_buffers; }
  std::size_t Size() const { return m_size; }
  // The bytes from `offset` on: what is left once a write took only part.
  std::string From(std::size_t offset) const;

 private:
  // Every frame's header; reserved whole, so the buffers into it stay valid.
  std::string m_headers;
  std::vector<boost::asio::const_buffer> m_buffers;
  std::size_t m_size = 0;
};

}  // namespace quor::host::agent
