#include "host/agent/text_frames.h"

#include <algorithm>

namespace quor::host::agent {

namespace {

constexpr unsigned char kFinal = 0x80;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kContinuation = 0x0;
// The longest header of a server's frame: two bytes and a 64-bit length.
constexpr std::size_t kMaxHeader = 10;

void AppendHeader(std::string& out, unsigned char first, std::size_t length) {
  out.push_back(static_cast<char>(first));
  int lengthBytes = 0;
  if (length <= 125) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xffff) {
    out.push_back(static_cast<char>(126));
    lengthBytes = 2;
  } else {
    out.push_back(static_cast<char>(127));
    lengthBytes = 8;
  }
  for (int i = lengthBytes - 1; i >= 0; --i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
}

}  // namespace

TextFrames::TextFrames(std::string_view text, std::size_t fragment) : m_size(text.size()) {
  const std::size_t step = fragment == 0 ? std::max<std::size_t>(text.size(), 1) : fragment;
  const std::size_t frames = std::max<std::size_t>(1, (text.size() + step - 1) / step);
  m_headers.reserve(frames * kMaxHeader);
  m_buffers.reserve(2 * frames);
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(step, text.size() - offset);
    const std::size_t start = m_headers.size();
    const bool last = offset + length == text.size();
    AppendHeader(m_headers, static_cast<unsigned char>((last ? kFinal : 0) | (offset == 0 ? kText : kContinuation)),
                 length);
    m_buffers.emplace_back(m_headers.data() + start, m_headers.size() - start);
    if (length > 0) m_buffers.emplace_back(text.data() + offset, length);
    m_size += m_headers.size() - start;
    offset += length;
  } while (offset < text.size());
}

std::string TextFrames::From(std::size_t offset) const {
  std::string rest;
  rest.reserve(m_size - std::min(offset, m_size));
  for (const auto& buffer : m_buffers) {
    const auto* data = static_cast<const char*>(buffer.data());
    if (offset >= buffer.size()) {
      offset -= buffer.size();
      continue;
    }
    rest.append(data + offset, buffer.size() - offset);
    offset = 0;
  }
  return rest;
}

}  // namespace quor::host::agent
