#include "batch/batch_progress.h"

#include "core/worker_notify.h"

namespace quor::batch {

namespace {
constexpr std::uint64_t kUnit = 1024;
}

BatchProgress::BatchProgress(platform::WindowHandle window, const CBatchQueues::Snapshot& batch) : m_window(window) {
  for (const auto& file : batch.files) m_total += file->m_dwInSize / kUnit;
  for (const auto& text : batch.strings) m_total += text->m_dwInLength / kUnit;
}

std::uint32_t BatchProgress::Percentage() const {
  std::uint64_t percent = m_total == 0 ? 100 : m_done * 100 / m_total;
  return percent >= 100 ? 99 : static_cast<std::uint32_t>(percent);
}

void BatchProgress::Report() {
  std::uint32_t percent = Percentage();
  if (percent != m_lastPosted) Post(percent);
}

void BatchProgress::Post(std::uint32_t value) {
  m_lastPosted = value;
  core::PostWorkerNotify(m_window, core::WORKER_PROGRESS, value);
}

}  // namespace quor::batch
