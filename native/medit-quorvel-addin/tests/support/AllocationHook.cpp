#include "support/AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace quorvel::testing {
namespace {

// Each block begins with this header, 16 bytes so that the block stays
// aligned for any fundamental type.
struct alignas(16) Header {
  std::size_t size;
  std::uint32_t counted;  // 1: charged to the counter
  std::uint32_t magic;
};
constexpr std::uint32_t kMagic = 0x51a11c0d;

std::atomic<bool> counting{false};
std::atomic<bool> countingPaused{false};
std::atomic<Threads> countedThreads{Threads::kThisOne};
std::atomic<std::thread::id> counterThread{};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::uint64_t> blockCount{0};

std::atomic<bool> failureArmed{false};
std::atomic<Threads> failingThreads{Threads::kThisOne};
std::atomic<std::thread::id> failureThread{};
std::atomic<std::int64_t> untilFailure{0};
std::atomic<bool> failed{false};

bool watched(Threads threads, const std::atomic<std::thread::id>& chosen) {
  const bool same = std::this_thread::get_id() == chosen.load(std::memory_order_relaxed);
  return threads == Threads::kThisOne ? same : !same;
}

std::int64_t cost(std::size_t size) {
  return static_cast<std::int64_t>(((size + 15) & ~std::size_t{15}) + 16);
}

bool shouldFail() {
  if (!failureArmed.load(std::memory_order_relaxed)) return false;
  if (!watched(failingThreads.load(std::memory_order_relaxed), failureThread)) return false;
  if (untilFailure.fetch_sub(1) != 1) return false;
  failed = true;
  return true;
}

void* allocate(std::size_t size) noexcept {
  if (shouldFail()) return nullptr;
  void* raw = std::malloc(sizeof(Header) + size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<Header*>(raw);
  header->size = size;
  header->magic = kMagic;
  header->counted = 0;
  if (counting.load(std::memory_order_relaxed) && !countingPaused.load(std::memory_order_relaxed) &&
      watched(countedThreads.load(std::memory_order_relaxed), counterThread)) {
    header->counted = 1;
    const std::int64_t now = liveBytes.fetch_add(cost(size)) + cost(size);
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    ++blockCount;
  }
  return header + 1;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->counted != 0) liveBytes -= cost(header->size);
  header->magic = 0;
  std::free(header);
}

void* allocateOrThrow(std::size_t size) {
  void* block = allocate(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

AllocationCounter::AllocationCounter(Threads threads) {
  counterThread = std::this_thread::get_id();
  countedThreads = threads;
  liveBytes = 0;
  peakBytes = 0;
  blockCount = 0;
  countingPaused = false;
  counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

std::int64_t AllocationCounter::live() const { return liveBytes; }
std::int64_t AllocationCounter::peak() const { return peakBytes; }
void AllocationCounter::resetPeak() { peakBytes = liveBytes.load(); }
std::uint64_t AllocationCounter::blocks() const { return blockCount; }
void AllocationCounter::pause() { countingPaused = true; }
void AllocationCounter::resume() { countingPaused = false; }

void failAllocation(std::uint64_t nth, Threads threads) {
  failureArmed = false;
  failureThread = std::this_thread::get_id();
  failingThreads = threads;
  untilFailure = static_cast<std::int64_t>(nth);
  failed = false;
  failureArmed = true;
}

bool disarmFailure() {
  failureArmed = false;
  return failed;
}

bool failureHappened() { return failed; }

}  // namespace quorvel::testing

// The replaced global forms. Over-aligned forms are left to the library
// (nothing in the bridge asks for them).
void* operator new(std::size_t size) { return quorvel::testing::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return quorvel::testing::allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return quorvel::testing::allocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return quorvel::testing::allocate(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { quorvel::testing::release(block); }
void operator delete[](void* block) noexcept { quorvel::testing::release(block); }
void operator delete(void* block, std::size_t) noexcept { quorvel::testing::release(block); }
void operator delete[](void* block, std::size_t) noexcept { quorvel::testing::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  quorvel::testing::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  quorvel::testing::release(block);
}
