// The bridge's own threads (workers, accept loop, waiting room), each with a
// stack of a size the bridge chooses instead of whatever the host's threads
// get by default: a Windows program reserves what its executable says
// (1 MiB with the usual tools), a POSIX one takes its stack limit. The
// interface is std::thread's, so the owners use it as they would that one.
//
// kBridgeThreadStack is the reservation: 2 MiB. The bridge's own deepest use
// of it, measured by the stack-depth tests, is under 100 KiB: a route pattern
// matching a path at the path bound takes 82 KiB (97 KiB unoptimised under
// ThreadSanitizer), the handlers of bodies nested a million deep and of host
// documents 10,000 deep under 8 KiB. The rest, over 1.9 MiB, is left to the
// host's SDK functions, which run on the workers and were written for the
// host's own 1 MiB threads. On Windows the size is a reservation (pages are
// committed as the stack grows), on POSIX a mapping whose pages are touched
// only as it grows.
//
// Threads: a BridgeThread is created, joined and detached by its owner's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quorvel {

constexpr std::size_t kBridgeThreadStack = 2u * 1024u * 1024u;

class BridgeThread {
 public:
  BridgeThread() noexcept;
  // Runs `run` on a new thread with a stack of `stackBytes`; throws
  // std::system_error when the system refuses the thread (std::bad_alloc
  // when memory is short). An exception that leaves `run` ends that thread
  // only, never the process (the bridge lives in the host's): `run` itself
  // should catch what it can go on from.
  explicit BridgeThread(std::function<void()> run, std::size_t stackBytes = kBridgeThreadStack);
  // A thread still joinable here ends the process (std::terminate), as with
  // std::thread: its owner must join or detach it first.
  ~BridgeThread();
  BridgeThread(BridgeThread&& other) noexcept;
  BridgeThread& operator=(BridgeThread&& other) noexcept;
  BridgeThread(const BridgeThread&) = delete;
  BridgeThread& operator=(const BridgeThread&) = delete;

  bool joinable() const noexcept { return native_ != nullptr; }
  // Waits for the thread to end; afterwards not joinable. Throws
  // std::system_error when not joinable or when called from the thread itself.
  void join();
  // Lets the thread run on alone; afterwards not joinable.
  void detach();

 private:
  struct Native;  // the platform's handle, in BridgeThread_posix/_win32.cpp
  std::unique_ptr<Native> native_;
};

}  // namespace quorvel
