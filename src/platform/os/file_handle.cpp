#include "platform/os/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/out_param.h"

namespace quor::platform {

bool UniqueFd::Reset() {
  if (m_fd < 0) return true;
  bool ok = ::close(m_fd) == 0;
  m_fd = -1;
  return ok;
}

bool ReadExactly(int fd, std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, into + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

UniqueFd OpenRegularFile(const std::string& fsPath, struct stat* status) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer; the status
  // check then refuses anything that is not a regular file.
  return OnlyRegularFile(UniqueFd(::open(fsPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)), status);
}

UniqueFd OnlyRegularFile(UniqueFd fd, struct stat* status) {
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  SetIfWanted(status, st);
  return fd;
}

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                                         FileProblem* problem) {
  FileProblem ignored;
  FileProblem& why = WantedOr(problem, ignored);
  why = FileProblem::None;
  struct stat st {};
  UniqueFd fd = OpenRegularFile(path.string(), &st);
  if (!fd.Valid()) {
    // Tell a missing file from one that is there but is no regular file.
    struct stat any {};
    if (::stat(path.c_str(), &any) != 0)
      why = errno == ENOENT || errno == ENOTDIR ? FileProblem::Missing : FileProblem::Unreadable;
    else
      why = S_ISREG(any.st_mode) ? FileProblem::Unreadable : FileProblem::NotRegular;
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    why = FileProblem::TooLarge;
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  if (!ReadExactly(fd.Get(), bytes.data(), bytes.size())) {
    why = FileProblem::Unreadable;
    return std::nullopt;
  }
  return bytes;
}

std::string DescribeFileProblem(FileProblem problem, std::size_t maxBytes) {
  switch (problem) {
    case FileProblem::None: return "was read";
    case FileProblem::Missing: return "does not exist";
    case FileProblem::NotRegular: return "is not a regular file (a directory, FIFO or device)";
    case FileProblem::TooLarge: return "is larger than " + std::to_string(maxBytes) + " bytes";
    case FileProblem::Unreadable: return "cannot be read";
  }
  return "cannot be read";
}

}  // namespace quor::platform
