#pragma once
// A batch's progress in units of 1024 bytes, reported to the control's window as a
// percentage. Kept in 64 bits, so no count of files or sizes can wrap it.
#include <cstdint>

#include "batch/batch_queues.h"
#include "platform/os/window.h"
#include "symm/progress_sink.h"

namespace quor::batch {

class BatchProgress {
 public:
  // The total: per queued file its size / 1024 and per text its length / 1024, each
  // rounded down on its own.
  BatchProgress(platform::WindowHandle window, const CBatchQueues::Snapshot& batch);

  void AddUnits(std::uint64_t units) { m_done += units; }
  // done * 100 / total, 100 for a total of 0; never more than 99, since 100 means done.
  std::uint32_t Percentage() const;
  // Posts the percentage. One equal to the last posted is left out: the control keeps only
  // the latest value, so a repeat changes nothing but costs a message per 1024 bytes.
  void Report();
  // Posts `value` as it is: 0 when a batch begins, 100 when it has succeeded.
  void Post(std::uint32_t value);

 private:
  platform::WindowHandle m_window;
  std::uint64_t m_total = 0;
  std::uint64_t m_done = 0;
  std::int64_t m_lastPosted = -1;
};

// The encryption batch's report from EncryptFile: one unit per 1024-byte piece written.
class ProgressSink final : public symm::ProgressSink {
 public:
  explicit ProgressSink(BatchProgress& progress) : m_progress(progress) {}
  void PieceWritten() override {
    m_progress.AddUnits(1);
    m_progress.Report();
  }

 private:
  BatchProgress& m_progress;
};

}  // namespace quor::batch
