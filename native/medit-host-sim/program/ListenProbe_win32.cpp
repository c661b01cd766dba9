#include <winsock2.h>
#include <ws2tcpip.h>

#include "ListenProbe.h"

namespace medit_host {
namespace {

// Winsock for the probes of this process, started once and never ended: the
// add-in's own start of Winsock is counted apart from it.
bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// A connection under way on a non-blocking socket: waits for it to be
// established or refused (Windows reports a refusal in the except set).
bool connectedWithin(SOCKET sock, std::chrono::milliseconds wait) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock, &writable);
  FD_SET(sock, &failed);
  timeval limit{};
  limit.tv_sec = static_cast<long>(wait.count() / 1000);
  limit.tv_usec = static_cast<long>((wait.count() % 1000) * 1000);
  if (select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
  return FD_ISSET(sock, &writable) != 0 && FD_ISSET(sock, &failed) == 0;
}

}  // namespace

bool acceptsConnection(int port, std::chrono::milliseconds wait) {
  if (!winsockReady()) return false;
  // Not inherited by programs that the add-in may start.
  const SOCKET sock = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (sock == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  bool accepted = false;
  if (ioctlsocket(sock, FIONBIO, &nonBlocking) == 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    accepted = connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!accepted && WSAGetLastError() == WSAEWOULDBLOCK) accepted = connectedWithin(sock, wait);
  }
  closesocket(sock);
  return accepted;
}

}  // namespace medit_host
