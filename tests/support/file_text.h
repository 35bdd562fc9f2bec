#pragma once
// A file's bytes and mode as tests look at them.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quor::test {

// The whole file, or empty text when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  const std::string text = ReadText(p);
  return {text.begin(), text.end()};
}

// Replaces the file's content; false when it could not all be written.
inline bool WriteText(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

inline bool WriteBytes(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  return WriteText(p, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The permission bits of the entry itself (a link's own, not its target's); ~0 when missing.
inline unsigned FileMode(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

}  // namespace quor::test
