// The bridge's shared allowance of memory for large request bodies: every
// connection may buffer a small amount on its own, a request beyond that
// needs a share of this budget, and while the budget is spent such a
// connection is simply not read from. The memory that peers can make the host
// hold is therefore bounded for the whole bridge, not only per connection.
//
// Threads: any; a share is taken and given back by whichever thread holds
// the connection.
#pragma once

#include <cstddef>
#include <mutex>

namespace quorvel {

class BufferBudget {
 public:
  explicit BufferBudget(std::size_t bytes) : left_(bytes) {}

  // Takes `bytes` from the budget; false (and nothing taken) when fewer are
  // left.
  bool take(std::size_t bytes);
  // Gives back what take() gave.
  void give(std::size_t bytes);

 private:
  std::mutex mutex_;
  std::size_t left_;
};

// One connection's share of a budget, given back when it is released or
// destroyed.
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
  // it back; false (and the share unchanged) when the budget has too little.
  bool resize(BufferBudget& budget, std::size_t bytes);
  void release();
  bool held() const { return budget_ != nullptr; }
  std::size_t bytes() const { return bytes_; }

 private:
  BufferBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace quorvel
