/*
 * Keeps a loopback port occupied with a listening socket from construction until release, which
 * the destructor also calls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "LoopbackPort.h"

namespace medit_sim::testing {

HeldLoopbackPort::HeldLoopbackPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // The port stays 0, so bind lets the kernel choose one and getsockname writes it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const int sock = static_cast<int>(socket_);
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(sock, 8) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // No destructor runs after a constructor throws, so the socket is closed here.
    release();
    throw std::runtime_error("cannot hold a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

HeldLoopbackPort::~HeldLoopbackPort() { release(); }

void HeldLoopbackPort::release() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
  // A second release, such as the destructor's, then closes nothing.
  socket_ = -1;
}

int freeLoopbackPort() { return HeldLoopbackPort().port(); }

}  // namespace medit_sim::testing
