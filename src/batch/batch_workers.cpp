#include "batch/batch_workers.h"

#include <algorithm>
#include <system_error>

namespace quor::batch {

namespace {

// The BatchWorkers whose thread this is; null on any other thread.
thread_local BatchWorkers* t_owner = nullptr;

}  // namespace

void HandOverBatchFailure(bool succeeded) {
  std::optional<platform::Failure> noted = platform::TakeNotedFailure();
  if (succeeded || !t_owner) return;
  if (!noted) noted = platform::Failure{"failed", "the batch failed"};
  std::lock_guard lock(t_owner->m_lock);
  t_owner->m_failure = std::move(noted);
}

std::optional<platform::Failure> BatchWorkers::TakeFailure() {
  std::lock_guard lock(m_lock);
  std::optional<platform::Failure> failure = std::move(m_failure);
  m_failure.reset();
  return failure;
}

BatchWorkers::~BatchWorkers() {
  std::lock_guard lock(m_lock);
  for (Worker& w : m_workers) w.thread.join();
}

bool BatchWorkers::Start(std::function<void()> work) {
  std::lock_guard lock(m_lock);
  // Threads that have returned are joined here, so a long session keeps only live ones.
  std::erase_if(m_workers, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  try {
    // Room first: once the thread runs, nothing may throw before it is kept.
    m_workers.reserve(m_workers.size() + 1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, work = std::move(work), done]() noexcept {
      t_owner = this;
      try {
        work();
      } catch (...) {
      }
      done->store(true);
    });
    m_workers.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool BatchWorkers::AnyRunning() const {
  std::lock_guard lock(m_lock);
  return std::any_of(m_workers.begin(), m_workers.end(), [](const Worker& w) { return !w.done->load(); });
}

}  // namespace quor::batch
