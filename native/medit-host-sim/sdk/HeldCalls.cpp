/*
 * Holding threads wait on one condition variable with the flag as predicate, so a spurious wakeup
 * does not end a hold early.
 */
#include "HeldCalls.h"

namespace medit_sim {

void HeldCalls::hold(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait_for(lock, duration, [this] { return !open_; });
}

void HeldCalls::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  released_.notify_all();
}

void HeldCalls::reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
}

}  // namespace medit_sim
