/*
 * Configures, queries and closes a listening socket through direct system calls, with the Windows
 * or POSIX variant chosen at compile time.
 */
#include "server/connections/ListenSocket.h"

namespace quorvel {

void applyExclusiveBindOptions(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

int localPort(socket_t sock) {
  // Large enough for either address family; ss_family then tells which layout to read.
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) {
    // The port is stored in network byte order: bytes 0x1F 0x90 give 8080.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return -1;
}

void widenListenQueue(socket_t sock) { ::listen(sock, SOMAXCONN); }

void closeListenSocket(socket_t sock) {
#ifdef _WIN32
  closesocket(sock);
#else
  close(sock);
#endif
}

}  // namespace quorvel
