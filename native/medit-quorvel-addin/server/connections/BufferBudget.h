// A shared allowance of memory for what requests buffer beyond their own
// small allowance (long heads, large bodies): a request beyond it needs a
// share of the budget, and while none is left such a connection is simply not
// read from. The memory that peers can make the host hold is therefore
// bounded for the whole bridge, not only per connection.
//
// Shares are given in the order they were asked for: a share that does not
// fit makes its holder a waiter, and while waiters wait, a later request gets
// a share only when what is left holds it beside the whole of the oldest
// waiter's need. A small request thus passes a large one that waits only when
// it leaves room for it, and never takes what a waiting one needs; the
// oldest waiter is served as soon as the shares before it are given back.
//
// Threads: any; a share is taken and given back by whichever thread holds
// the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace quorvel {

class BufferBudget {
 public:
  explicit BufferBudget(std::size_t bytes) : left_(bytes) {}

  // Takes `bytes` for the waiter `ticket` (0: not waiting yet): true when
  // taken (the ticket is then 0 again). False when they do not fit or a
  // waiter before it needs them; the ticket then holds its place in line
  // until the next take() or forget().
  bool take(std::size_t bytes, std::uint64_t& ticket);
  // Gives back what take() gave.
  void give(std::size_t bytes);
  // Leaves the line (a waiter that gave up or ended); sets `ticket` to 0.
  void forget(std::uint64_t& ticket);
  // Changes each time bytes are given back or a waiter leaves: a waiter need
  // not ask again before it changes.
  std::uint64_t generation() const { return generation_; }

 private:
  std::mutex mutex_;
  std::size_t left_;
  std::uint64_t lastTicket_ = 0;
  std::map<std::uint64_t, std::size_t> waiters_;  // ticket (in order) -> bytes wanted
  std::atomic<std::uint64_t> generation_{0};
};

// One connection's share of a budget, given back when it is released or
// destroyed; while it waits for more, it holds its place in the budget's line.
class BudgetShare {
 public:
  BudgetShare() = default;
  ~BudgetShare() { release(); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // Takes `bytes` from `budget` unless a share is held already; true when
  // the share is held afterwards.
  bool acquire(BufferBudget& budget, std::size_t bytes);
  // Makes the share `bytes`, taking the difference from `budget` or giving
  // it back; false (and the share unchanged, its place in line kept) when
  // the budget cannot give it now.
  bool resize(BufferBudget& budget, std::size_t bytes);
  // Gives the share back and leaves the line.
  void release();
  // Leaves the line, keeping what is held.
  void stopWaiting() {
    if (budget_ != nullptr) budget_->forget(ticket_);
  }
  bool held() const { return bytes_ > 0; }
  std::size_t bytes() const { return bytes_; }

 private:
  BufferBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
  std::uint64_t ticket_ = 0;  // its place in line while it waits
};

}  // namespace quorvel
