#pragma once
// The threads of the engine's batches. The engine owns them and joins every one before it
// goes, so a worker never outlives the queues, the cipher or the window it reports to.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::batch {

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

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex m_lock;
  std::vector<Worker> m_workers;
};

}  // namespace quor::batch
