/*
 * Each worker loops taking the oldest job from a queue under one mutex and runs it unlocked; the
 * shutdown flag, guarded by the same mutex, settles whether a new job is queued or run by its
 * caller.
 */
#include "server/connections/WorkerPool.h"

#include <utility>

namespace quorvel {
namespace {

void runSafely(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a job's failure ends that job only
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so the workers already started are
    // joined here.
    shutdown();
    throw;
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!shuttingDown_) {
      jobs_.push_back(std::move(job));
      jobsWaiting_.notify_one();
      return;
    }
  }
  // Reached only when the job was not moved into the queue; the lock is released, so the job may
  // itself call enqueue().
  runSafely(job);
}

void WorkerPool::shutdown() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that no worker can miss the wake-up between testing the condition and
    // sleeping.
    shuttingDown_ = true;
  }
  jobsWaiting_.notify_all();
  for (BridgeThread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::abandon() {
  for (BridgeThread& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
  threads_.clear();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobsWaiting_.wait(lock, [this] { return shuttingDown_ || !jobs_.empty(); });
      // An empty queue here means shutdown; while jobs remain, workers keep taking them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    runSafely(job);
  }
}

}  // namespace quorvel
