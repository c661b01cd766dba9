/*
 * Shares out a fixed number of bytes among holders, in ticket order. BudgetShare keeps one
 * holder's bytes and ticket and calls BufferBudget, which does the counting under its mutex. A
 * refused take() returns at once instead of blocking, so the caller has to ask again.
 */
#include "server/connections/BufferBudget.h"

namespace quorvel {

bool BufferBudget::take(std::size_t bytes, std::uint64_t& ticket) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bool fits = bytes <= left_;
  // With 100 left and the oldest waiter wanting 80, a request for 20 passes and one for 30 joins
  // the line.
  if (fits && !waiters_.empty() && waiters_.begin()->first != ticket) {
    // Someone waits before it: only beside the whole of the oldest's need.
    fits = left_ - bytes >= waiters_.begin()->second;
  }
  if (fits) {
    left_ -= bytes;
    if (ticket != 0) waiters_.erase(ticket);
    ticket = 0;
    return true;
  }
  if (ticket == 0) ticket = ++lastTicket_;
  waiters_[ticket] = bytes;
  return false;
}

void BufferBudget::give(std::size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  left_ += bytes;
  ++generation_;
}

void BufferBudget::forget(std::uint64_t& ticket) {
  if (ticket == 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  waiters_.erase(ticket);
  ticket = 0;
  ++generation_;
}

bool BudgetShare::acquire(BufferBudget& budget, std::size_t bytes) {
  if (held()) return true;
  return resize(budget, bytes);
}

bool BudgetShare::resize(BufferBudget& budget, std::size_t bytes) {
  if (budget_ != nullptr && budget_ != &budget) release();
  budget_ = &budget;
  if (bytes > bytes_) {
    // Only the growth is asked for: going from 10 to 30 bytes takes 20.
    if (!budget.take(bytes - bytes_, ticket_)) return false;
  } else {
    budget.forget(ticket_);
    if (bytes < bytes_) budget.give(bytes_ - bytes);
  }
  bytes_ = bytes;
  return true;
}

void BudgetShare::release() {
  if (budget_ == nullptr) return;
  budget_->forget(ticket_);
  if (bytes_ > 0) budget_->give(bytes_);
  bytes_ = 0;
  budget_ = nullptr;
}

}  // namespace quorvel
