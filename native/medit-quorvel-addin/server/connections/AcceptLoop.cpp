#include "server/connections/AcceptLoop.h"

#include <utility>

#include "server/connections/SocketPlatform.h"

namespace quorvel {
namespace {

// Long enough not to spin while the system is short of descriptors, short
// enough that a client hardly notices.
constexpr int kPauseAfterFailureMs = 10;
// Accepts in one go before the loop looks at the stop signal again.
constexpr std::size_t kAcceptBurst = 64;
// Connections accepted at the stop: the listen queue holds no more.
constexpr std::size_t kAcceptsAtStop = 1024;

}  // namespace

AcceptLoop::AcceptLoop(socket_t listener, socket_t stopHandle, Accepted accepted)
    : listener_(listener), stopHandle_(stopHandle), accepted_(std::move(accepted)) {}

AcceptLoop::~AcceptLoop() { join(); }

void AcceptLoop::start() {
  thread_ = BridgeThread([this] { run(); });
}

void AcceptLoop::join() {
  if (thread_.joinable()) thread_.join();
}

void AcceptLoop::abandon() {
  if (thread_.joinable()) thread_.detach();
}

void AcceptLoop::run() {
  for (;;) {
    net::WaitEntry entries[2] = {};
    entries[0].fd = listener_;
    entries[0].events = POLLIN;
    entries[1].fd = stopHandle_;
    entries[1].events = POLLIN;
    if (net::waitForSockets(entries, 2, -1) < 0) {
      pauseAfterFailure();
      continue;
    }
    if (entries[1].revents != 0) {
      acceptWaiting(kAcceptsAtStop);
      return;
    }
    if (entries[0].revents != 0 && !acceptWaiting(kAcceptBurst)) pauseAfterFailure();
  }
}

bool AcceptLoop::acceptWaiting(std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    socket_t sock = INVALID_SOCKET;
    switch (net::acceptConnection(listener_, sock)) {
      case net::AcceptResult::kAccepted:
        handOn(sock);
        break;
      case net::AcceptResult::kNoneWaiting:
        return true;
      case net::AcceptResult::kFailed:
        ++failedAccepts_;
        return false;
    }
  }
  return true;
}

void AcceptLoop::handOn(socket_t sock) {
  try {
    accepted_(sock);
  } catch (...) {
    // The callee owns the socket from the call on and has closed it: that
    // connection is lost (memory was short), the loop goes on.
    ++failedHandOns_;
  }
}

void AcceptLoop::pauseAfterFailure() {
  net::WaitEntry stop{};
  stop.fd = stopHandle_;
  stop.events = POLLIN;
  net::waitForSockets(&stop, 1, kPauseAfterFailureMs);
}

}  // namespace quorvel
