/*
 * Wraps the library's thread pool so that each job holds a ledger ticket from before it is queued
 * until it has run. A waiter notes the next ticket number and sleeps until no lower one is open.
 */
#include "server/WorkerPool.h"

#include <functional>
#include <utility>

namespace quorvel {
namespace {

class LedgeredWorkerPool : public httplib::TaskQueue {
 public:
  explicit LedgeredWorkerPool(std::shared_ptr<ConnectionLedger> ledger)
      : ledger_(std::move(ledger)), pool_(CPPHTTPLIB_THREAD_POOL_COUNT) {}

  void enqueue(std::function<void()> job) override {
    // Opened before the job is queued, so that a wait beginning in between already counts it.
    const std::uint64_t ticket = ledger_->open();
    pool_.enqueue([ledger = ledger_, ticket, job = std::move(job)] {
      // Closed also when the job throws, or the stop would wait for ever.
      struct Closer {
        ConnectionLedger& ledger;
        std::uint64_t ticket;
        ~Closer() { ledger.close(ticket); }
      } closer{*ledger, ticket};
      job();
    });
  }

  void shutdown() override { pool_.shutdown(); }

 private:
  std::shared_ptr<ConnectionLedger> ledger_;
  httplib::ThreadPool pool_;
};

}  // namespace

std::uint64_t ConnectionLedger::open() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  open_.insert(ticket);
  return ticket;
}

void ConnectionLedger::close(std::uint64_t ticket) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(ticket);
  }
  closed_.notify_all();
}

void ConnectionLedger::waitForEarlierConnections() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t firstLater = nextTicket_;
  // The set is sorted, so its first ticket is the oldest one open: a wait begun when nextTicket_
  // was 5 goes on while {3, 6} are open and ends with {6}.
  closed_.wait(lock, [this, firstLater] { return open_.empty() || *open_.begin() >= firstLater; });
}

httplib::TaskQueue* newLedgeredWorkerPool(std::shared_ptr<ConnectionLedger> ledger) {
  return new LedgeredWorkerPool(std::move(ledger));
}

}  // namespace quorvel
