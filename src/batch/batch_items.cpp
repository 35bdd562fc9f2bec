#include "batch/batch_items.h"

#include "cert/cert_text.h"
#include "platform/files/piece_reader.h"
#include "platform/os/file_handle.h"

namespace quor::batch {

namespace {

// The size of the regular file at `path`, or nullopt.
std::optional<std::uint64_t> RegularFileSize(const std::string& path, const platform::FileScope& files) {
  struct stat status {};
  if (!files.OpenForReading(path, &status).Valid()) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

bool CBatchFile::SetInput(const std::string& path, const platform::FileScope& files) {
  m_strInPath = path;
  if (path.size() > cert::kMaxPathLength) return false;
  auto size = RegularFileSize(path, files);
  if (!size || *size > kMaxBatchFileSize) return false;
  m_dwInSize = *size;
  return true;
}

bool CBatchFile::SetOutput(const std::string& path) {
  m_strOutPath = path;
  if (path.size() > cert::kMaxPathLength) return false;
  auto size = RegularFileSize(path, *platform::FullPathScope());
  if (!size || *size > kMaxReportedSize) return false;
  m_dwOutSize = *size;
  return true;
}

}  // namespace quor::batch
