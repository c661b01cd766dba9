// The bridge's worker threads: a fixed number of threads that run queued jobs
// (the serving of one connection's ready requests) in the order they came.
//
// shutdown() lets every job queued so far run to its end before the threads
// are joined, so a connection handed over with its request is answered even
// while the bridge stops. abandon() is for a process that is ending, whose
// threads the system has already ended: it detaches them and waits for
// nothing; the pool must then never be destroyed (its owner leaks it).
//
// The workers have stacks of kBridgeThreadStack (BridgeThread.h).
//
// The workers have stacks of kBridgeThreadStack (BridgeThread.h).
//
// Threads: enqueue from any thread; shutdown and abandon from the owner's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "server/connections/BridgeThread.h"

namespace quorvel {

class WorkerPool {
 public:
  // Starts `threads` workers; throws std::system_error when the system
  // refuses a thread.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; after shutdown() has begun the job runs on the calling
  // thread instead, so that nothing handed over is dropped. A job that throws
  // ends, its worker goes on.
  void enqueue(std::function<void()> job);

  // Runs every queued job, then joins the workers. Later calls return at once.
  void shutdown();

  // Detaches the workers without waiting (see above).
  void abandon();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable jobsWaiting_;
  std::deque<std::function<void()>> jobs_;
  bool shuttingDown_ = false;
  std::vector<BridgeThread> threads_;
};

}  // namespace quorvel
