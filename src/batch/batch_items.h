#pragma once
// The items of the two batch queues: a file and a text. What the page gave is fixed when the
// item is made, so a worker reads it freely; the results of an encryption batch are written
// by its worker and read by the page, both only under the queues' lock (batch_queues.h).
#include <cstdint>
#include <string>

#include "platform/files/page_files.h"

namespace quor::batch {

// The largest file AddFile takes: its encrypted form, at most one block longer, must still
// be reported by GetFileEncSize, a 32-bit signed number.
inline constexpr std::uint64_t kMaxBatchFileSize = 0x7FFFFFFFu - 8;
// The largest encrypted file a batch reports.
inline constexpr std::uint64_t kMaxReportedSize = 0x7FFFFFFFu;

class CBatchFile {
 public:
  virtual ~CBatchFile() = default;

  // Takes the path of a regular file of at most kMaxBatchFileSize bytes that `files` opens
  // and notes its size; false for a longer path, another kind of file (a FIFO or device would
  // block or never end) or one that does not open.
  bool SetInput(const std::string& path, const platform::FileScope& files);
  // Records the encrypted file (made by the batch itself, by full path) and its size; the path is kept even when the
  // file then proves unusable (missing, or larger than kMaxReportedSize), which gives false.
  bool SetOutput(const std::string& path);

  std::string m_strOutPath;  // empty until an encryption batch wrote the file
  std::string m_strInPath;
  std::uint64_t m_dwInSize = 0;
  std::uint64_t m_dwOutSize = 0;
};

class CBatchString {
 public:
  virtual ~CBatchString() = default;

  void SetInput(std::string text) {
    m_strInData = std::move(text);
    m_dwInLength = m_strInData.size();
  }

  std::string m_strInData;   // narrow text, as the page gave it
  std::string m_strEncData;  // empty until an encryption batch encrypted it
  std::uint64_t m_dwInLength = 0;
};

}  // namespace quor::batch
