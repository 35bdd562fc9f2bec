#pragma once
// The engine's two batch queues, in the order items were added, with one lock over both
// lists and over the results in their items. A batch works on a snapshot taken when it
// starts: the page may add to or clear the queues meanwhile without disturbing it, and
// what it adds waits for the next batch.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/batch_items.h"
#include "core/item_list.h"

namespace quor::batch {

class CBatchQueues {
 public:
  // The most a queue holds: the page counts and indexes items with 16-bit numbers.
  static constexpr std::int32_t kMaxItems = 32767;

  struct Snapshot {
    std::vector<std::shared_ptr<CBatchFile>> files;
    std::vector<std::shared_ptr<CBatchString>> strings;
  };

  CBatchQueues() = default;
  CBatchQueues(const CBatchQueues&) = delete;
  CBatchQueues& operator=(const CBatchQueues&) = delete;

  // False when the item is refused (CBatchFile::SetInput through `files`) or its queue is full.
  bool AddFile(const std::string& path, const platform::FileScope& files);
  bool AddString(const std::string& text);
  // Empties the string queue, then the file queue.
  void Clear();

  std::int16_t FileCount() const;
  std::int16_t StringCount() const;
  // Results at a position; empty text, or 0, outside the queue.
  std::string FileOutPath(std::int32_t index) const;
  std::uint64_t FileOutSize(std::int32_t index) const;
  std::string EncString(std::int32_t index) const;

  Snapshot Take() const;
  // Held by a worker while it writes results into items.
  [[nodiscard]] std::unique_lock<std::mutex> LockResults() const { return std::unique_lock(m_lock); }

 private:
  mutable std::mutex m_lock;
  core::CItemList<CBatchFile, std::shared_ptr<CBatchFile>> m_fileQueue;
  core::CItemList<CBatchString, std::shared_ptr<CBatchString>> m_stringQueue;
};

}  // namespace quor::batch
