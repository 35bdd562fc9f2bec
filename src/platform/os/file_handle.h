#pragma once
// One owner for a file descriptor, and the one way the component opens a file a caller
// named for reading: only a regular file opens, and never by blocking. A FIFO, a device
// or a directory would make an operation wait or read for ever.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      m_fd = o.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes now; false when the close reported an error (a write that did not land).
  bool Reset();

 private:
  int m_fd = -1;
};

// Reads exactly `count` bytes from the descriptor into `into`; false on an error or when the
// file ends sooner.
bool ReadExactly(int fd, std::uint8_t* into, std::size_t count);
// Writes all of `bytes` to the descriptor; false on an error (errno says which; EIO when the
// descriptor took nothing).
bool WriteAll(int fd, std::string_view bytes);

// Opens `fsPath` (a file-system path, UTF-8) read-only if it is a regular file; an invalid
// handle otherwise. `status`, when given, receives the file's status.
UniqueFd OpenRegularFile(const std::string& fsPath, struct stat* status = nullptr);
// `fd` when it is open on a regular file (its status in *status, when given); else an invalid
// handle, `fd` closed.
UniqueFd OnlyRegularFile(UniqueFd fd, struct stat* status = nullptr);

// Why a file could not be read whole.
enum class FileProblem { None, Missing, NotRegular, TooLarge, Unreadable };

// The content of a regular file of at most `maxBytes`; nullopt for anything else (missing,
// a directory, a FIFO or device, too large, unreadable), with the cause in *problem.
// Never blocks on a special file and never reads more than `maxBytes`.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                                         FileProblem* problem = nullptr);

// A sentence for a person: "is not a regular file", "is larger than 1048576 bytes", ...
std::string DescribeFileProblem(FileProblem problem, std::size_t maxBytes);

}  // namespace quor::platform
