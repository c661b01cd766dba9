// Loopback TCP ports for the host program's tests: a port held by a listening
// socket of the test's own, as another program would hold the bridge's port.
// The socket is never inherited by a program that the test starts. One
// implementation per platform (LoopbackPort_posix.cpp, LoopbackPort_win32.cpp).
#pragma once

#include <cstdint>

namespace medit_sim::testing {

class HeldLoopbackPort {
 public:
  // Listens on 127.0.0.1 on a port that the system chooses. Throws
  // std::runtime_error when the system refuses.
  HeldLoopbackPort();
  HeldLoopbackPort(const HeldLoopbackPort&) = delete;
  HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;
  ~HeldLoopbackPort();

  int port() const { return port_; }
  // Closes the socket: the port is free again.
  void release();

 private:
  std::intptr_t socket_;
  int port_ = 0;
};

// A loopback port that was free a moment ago (held and released).
int freeLoopbackPort();

}  // namespace medit_sim::testing
