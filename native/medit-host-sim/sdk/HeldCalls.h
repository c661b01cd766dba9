// Calls held by a workstation's hang rules: an SDK call that a rule holds
// waits here until the rule's time runs out or the host starts to unload the
// add-in, whichever comes first. The host program releases every held call
// before it unloads the add-in, because the add-in's stop waits for the host
// calls in flight, and unloading must not wait for a rule's whole time.
//
// All functions may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace medit_sim {

class HeldCalls {
 public:
  // Blocks the calling thread for `duration`, or until release() is called;
  // returns at once after release() until reopen().
  void hold(std::chrono::milliseconds duration);

  // Ends every hold now and lets no call be held from now on.
  void release();

  // Lets calls be held again (a new workstation was loaded).
  void reopen();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = true;
};

}  // namespace medit_sim
