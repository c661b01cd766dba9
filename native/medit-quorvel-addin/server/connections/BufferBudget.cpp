#include "server/connections/BufferBudget.h"

namespace quorvel {

bool BufferBudget::take(std::size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

void BufferBudget::give(std::size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  left_ += bytes;
}

bool BudgetShare::acquire(BufferBudget& budget, std::size_t bytes) {
  if (budget_ != nullptr) return true;
  if (!budget.take(bytes)) return false;
  budget_ = &budget;
  bytes_ = bytes;
  return true;
}

bool BudgetShare::resize(BufferBudget& budget, std::size_t bytes) {
  if (budget_ == nullptr) return bytes == 0 || acquire(budget, bytes);
  if (bytes > bytes_) {
    if (!budget_->take(bytes - bytes_)) return false;
  } else {
    budget_->give(bytes_ - bytes);
  }
  bytes_ = bytes;
  if (bytes_ == 0) budget_ = nullptr;
  return true;
}

void BudgetShare::release() {
  if (budget_ == nullptr) return;
  budget_->give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace quorvel
