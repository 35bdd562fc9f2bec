#pragma once
// The threads of the engine's batches. The engine owns them and joins every one before it
// goes, so a worker never outlives the queues, the cipher or the window it reports to.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/worker_notify.h"
#include "platform/config/settings.h"
#include "platform/os/failure.h"
#include "platform/os/window.h"

namespace quor::batch {

// Called by a worker once its batch has ended, before the page hears of the end: when the
// batch failed, what the worker's thread noted (or a plain "failed") becomes the last failure
// of the BatchWorkers that runs the thread; when it succeeded, the note is dropped.
void HandOverBatchFailure(bool succeeded);

// A batch worker's wall. Posts `started` first, so that it comes before anything else the
// worker posts; runs `run` with `settings` pinned on this thread; then, however `run` ended,
// calls `finish` (which lets the next batch start) and posts `ended` last: 0 when `run`
// returned true, 1 when it returned false or threw. Out of memory in the middle of a batch
// fails the batch, not the process. `finish` must not throw.
template <typename Run, typename Finish>
void RunBatchWorker(platform::WindowHandle window, core::WorkerCode started, core::WorkerCode ended,
                    const std::shared_ptr<const platform::Settings>& settings, Run&& run, Finish&& finish) {
  bool succeeded = false;
  try {
    core::PostWorkerNotify(window, started, 0);
    platform::SettingsPin pin(settings);
    succeeded = run();
  } catch (...) {
  }
  finish();
  HandOverBatchFailure(succeeded);
  core::PostWorkerNotify(window, ended, succeeded ? 0 : 1);
}

class BatchWorkers {
 public:
  BatchWorkers() = default;
  ~BatchWorkers();
  BatchWorkers(const BatchWorkers&) = delete;
  BatchWorkers& operator=(const BatchWorkers&) = delete;

  // Runs `work` on a thread of its own; false when no thread could be made. `work` must
  // report its own failures: anything it throws is swallowed, never the process's end.
  bool Start(std::function<void()> work);
  // True while some worker has not yet returned.
  bool AnyRunning() const;
  // Why the last batch that failed failed, and clears it; nothing when none has.
  std::optional<platform::Failure> TakeFailure();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  friend void HandOverBatchFailure(bool succeeded);

  mutable std::mutex m_lock;
  std::vector<Worker> m_workers;
  std::optional<platform::Failure> m_failure;
};

}  // namespace quor::batch
