#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "server/connections/BridgeThread.h"

namespace quorvel {

struct BridgeThread::Native {
  HANDLE handle;
  unsigned id;
};

namespace {

unsigned __stdcall runThread(void* task) noexcept {
  const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(task));
  try {
    (*run)();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a thread's failure ends that thread only
  }
  return 0;
}

}  // namespace

// The parts every platform shares, kept beside the handle they need whole.
BridgeThread::BridgeThread() noexcept = default;

BridgeThread::BridgeThread(BridgeThread&& other) noexcept = default;

BridgeThread& BridgeThread::operator=(BridgeThread&& other) noexcept {
  if (joinable()) std::terminate();  // as std::thread: the running thread would be lost
  native_ = std::move(other.native_);
  return *this;
}

BridgeThread::~BridgeThread() {
  if (joinable()) std::terminate();
}

BridgeThread::BridgeThread(std::function<void()> run, std::size_t stackBytes) {
  auto task = std::make_unique<std::function<void()>>(std::move(run));
  unsigned id = 0;
  // The C runtime's thread start (its per-thread state set up), with the size
  // taken as the stack's reservation rather than its first commitment.
  const std::uintptr_t handle =
      _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), runThread, task.get(),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "thread not started");
  static_cast<void>(task.release());  // the thread owns it now
  native_ = std::make_unique<Native>(Native{reinterpret_cast<HANDLE>(handle), id});
}

void BridgeThread::join() {
  if (!native_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  if (native_->id == GetCurrentThreadId()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  if (WaitForSingleObject(native_->handle, INFINITE) != WAIT_OBJECT_0) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "thread not joined");
  }
  CloseHandle(native_->handle);
  native_.reset();
}

void BridgeThread::detach() {
  if (!native_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  CloseHandle(native_->handle);
  native_.reset();
}

}  // namespace quorvel
