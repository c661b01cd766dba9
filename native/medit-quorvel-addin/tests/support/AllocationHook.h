// A test build's view of the heap: the test binary that links
// AllocationHook.cpp has its global operator new and delete replaced, so
// that a test can count what code really allocates and make an allocation
// fail on purpose. Nothing is counted or failed until a test asks; a binary
// that links this module pays a 16-byte header per allocation and a few
// relaxed atomic operations.
//
// Counting: a Counter collects the bytes allocated while it is watching
// (live now, peak, blocks), on the threads it was told to watch: the
// calling thread only, or every thread except the calling one (the code
// under test running on its own threads). A block is charged to the counter
// that watched its allocation and discharged when it is freed, on whichever
// thread. Bytes are counted as the allocator's blocks cost them: the size
// asked for, rounded up to 16, plus 16 for the block's own header.
//
// Failing: failAllocation(n, scope) makes the n-th allocation (1 = the next)
// made on the chosen threads from now throw std::bad_alloc, once; the
// nothrow forms return nullptr instead.
//
// Threads: any. One Counter watches at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::testing {

enum class Threads {
  kThisOne,     // the thread that starts the counter or arms the failure
  kAllButThis,  // every thread except that one
};

class AllocationCounter {
 public:
  // Starts watching the given threads; stops at destruction.
  explicit AllocationCounter(Threads threads);
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Bytes allocated while watching and not freed yet.
  std::int64_t live() const;
  // The most live bytes at any moment while watching (or since resetPeak()).
  std::int64_t peak() const;
  void resetPeak();
  // Blocks allocated while watching.
  std::uint64_t blocks() const;
  // Stops counting new blocks (frees of counted ones still count).
  void pause();
  void resume();
};

// Arms a failure of the `nth` allocation on `threads` from now (see above).
void failAllocation(std::uint64_t nth, Threads threads);
// Disarms it; true when the armed failure has happened.
bool disarmFailure();
// True when an armed failure has happened (and it is still armed).
bool failureHappened();

}  // namespace quorvel::testing
