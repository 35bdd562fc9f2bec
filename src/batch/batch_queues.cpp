#include "batch/batch_queues.h"

namespace quor::batch {

bool CBatchQueues::AddFile(const std::string& path, const platform::FileScope& files) {
  auto item = std::make_shared<CBatchFile>();
  if (!item->SetInput(path, files)) return false;
  std::lock_guard lock(m_lock);
  return m_fileQueue.Count() < kMaxItems && m_fileQueue.Append(std::move(item));
}

bool CBatchQueues::AddString(const std::string& text) {
  auto item = std::make_shared<CBatchString>();
  item->SetInput(text);
  std::lock_guard lock(m_lock);
  return m_stringQueue.Count() < kMaxItems && m_stringQueue.Append(std::move(item));
}

void CBatchQueues::Clear() {
  std::lock_guard lock(m_lock);
  m_stringQueue.RemoveAll();
  m_fileQueue.RemoveAll();
}

std::int16_t CBatchQueues::FileCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<std::int16_t>(m_fileQueue.Count());
}

std::int16_t CBatchQueues::StringCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<std::int16_t>(m_stringQueue.Count());
}

std::string CBatchQueues::FileOutPath(std::int32_t index) const {
  std::lock_guard lock(m_lock);
  const CBatchFile* item = m_fileQueue.ItemAt(index);
  return item ? item->m_strOutPath : std::string();
}

std::uint64_t CBatchQueues::FileOutSize(std::int32_t index) const {
  std::lock_guard lock(m_lock);
  const CBatchFile* item = m_fileQueue.ItemAt(index);
  return item ? item->m_dwOutSize : 0;
}

std::string CBatchQueues::EncString(std::int32_t index) const {
  std::lock_guard lock(m_lock);
  const CBatchString* item = m_stringQueue.ItemAt(index);
  return item ? item->m_strEncData : std::string();
}

CBatchQueues::Snapshot CBatchQueues::Take() const {
  std::lock_guard lock(m_lock);
  Snapshot s;
  s.files.assign(m_fileQueue.begin(), m_fileQueue.end());
  s.strings.assign(m_stringQueue.begin(), m_stringQueue.end());
  return s;
}

}  // namespace quor::batch
