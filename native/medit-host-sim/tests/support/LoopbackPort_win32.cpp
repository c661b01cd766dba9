/*
 * Occupies a loopback port with a Winsock listening socket, opened through a helper that starts
 * Winsock first and closed by release.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "LoopbackPort.h"

namespace medit_sim::testing {
namespace {

SOCKET openListener() {
  // The static initializer calls WSAStartup once, at the first socket; if it fails, later calls
  // get INVALID_SOCKET without another try.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) return INVALID_SOCKET;
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

HeldLoopbackPort::HeldLoopbackPort() : socket_(static_cast<std::intptr_t>(openListener())) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  const auto sock = static_cast<SOCKET>(socket_);
  if (sock == INVALID_SOCKET ||
      bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(sock, 8) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The throw below skips the destructor, so a socket that failed to bind or listen is closed
    // here.
    release();
    throw std::runtime_error("cannot hold a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

HeldLoopbackPort::~HeldLoopbackPort() { release(); }

void HeldLoopbackPort::release() {
  const auto sock = static_cast<SOCKET>(socket_);
  if (sock != INVALID_SOCKET) closesocket(sock);
  socket_ = static_cast<std::intptr_t>(INVALID_SOCKET);
}

// The temporary lives until the port number has been read, then its destructor frees the port.
int freeLoopbackPort() { return HeldLoopbackPort().port(); }

}  // namespace medit_sim::testing
