/*
 * Runs a callable on a POSIX thread with a chosen stack size. The constructor moves the callable
 * to the heap, and startThread() passes its address to runThread(), which destroys it when the run
 * ends. native_ is set only while the thread must still be joined or detached; join(), detach(),
 * the destructor and move assignment all go by it.
 */
#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "server/connections/BridgeThread.h"

namespace quorvel {

struct BridgeThread::Native {
  pthread_t id;
};

namespace {

void* runThread(void* task) noexcept {
  const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(task));
  try {
    (*run)();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a thread's failure ends that thread only
  }
  return nullptr;
}

int startThread(pthread_t& id, std::size_t stackBytes, std::function<void()>* task) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  // A size the system rejects skips the creation and is returned as the error. The attributes are
  // destroyed either way, as a running thread no longer needs them.
  error = pthread_attr_setstacksize(&attributes, stackBytes);
  if (error == 0) error = pthread_create(&id, &attributes, runThread, task);
  pthread_attr_destroy(&attributes);
  return error;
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
  pthread_t id{};
  const int error = startThread(id, stackBytes, task.get());
  if (error != 0) throw std::system_error(error, std::generic_category(), "thread not started");
  // Released only after a successful start: until then a throw must still free the callable here,
  // and afterwards a second owner would delete it twice.
  static_cast<void>(task.release());  // the thread owns it now
  native_ = std::make_unique<Native>(Native{id});
}

void BridgeThread::join() {
  if (!native_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  if (pthread_equal(native_->id, pthread_self()) != 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  const int error = pthread_join(native_->id, nullptr);
  // Thrown before native_ is reset, so after a failed join the object still counts as joinable.
  if (error != 0) throw std::system_error(error, std::generic_category(), "thread not joined");
  native_.reset();
}

void BridgeThread::detach() {
  if (!native_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  pthread_detach(native_->id);
  native_.reset();
}

}  // namespace quorvel
