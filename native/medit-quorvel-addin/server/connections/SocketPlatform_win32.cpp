/*
 * Gives the bridge the same socket calls on Winsock, where errors come from WSAGetLastError and
 * lengths are ints. An interrupted call is reported as nothing to do now, so the caller waits
 * again instead of a retry here. The wake-up signal is one socket used as both ends: raise()
 * queues a datagram on it and drain() empties that queue.
 */
#include <chrono>
#include <stdexcept>

#include "server/connections/SocketPlatform.h"

namespace quorvel::net {
namespace {

bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

}  // namespace

int waitForSockets(WaitEntry* entries, std::size_t count, int timeoutMs) {
  const int ready = ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
  return ready == SOCKET_ERROR ? -1 : ready;
}

AcceptResult acceptConnection(socket_t listener, socket_t& accepted) {
  accepted = ::accept(listener, nullptr, nullptr);
  if (accepted != INVALID_SOCKET) return AcceptResult::kAccepted;
  // WSAECONNRESET (a connection reset before it was taken), WSAEMFILE,
  // WSAENOBUFS and the rest are failures of this one accept.
  return isWouldBlock(::WSAGetLastError()) ? AcceptResult::kNoneWaiting : AcceptResult::kFailed;
}

void makeNonBlocking(socket_t sock) {
  u_long yes = 1;
  ::ioctlsocket(sock, FIONBIO, &yes);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

void prepareConnection(socket_t sock) {
  makeNonBlocking(sock);
  BOOL yes = TRUE;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

IoResult receiveSome(socket_t sock, char* buffer, std::size_t size) {
  // The length is an int here, so one call moves at most 1 GiB; with a 3 GiB buffer the caller has
  // to call again for the rest.
  const int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  const int n = ::recv(sock, buffer, chunk, 0);
  if (n > 0) return {Io::kDone, static_cast<std::size_t>(n)};
  if (n == 0) return {Io::kClosed, 0};
  return {isWouldBlock(::WSAGetLastError()) ? Io::kWouldBlock : Io::kFailed, 0};
}

IoResult sendSome(socket_t sock, const char* bytes, std::size_t size) {
  const int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  const int n = ::send(sock, bytes, chunk, 0);
  if (n >= 0) return {Io::kDone, static_cast<std::size_t>(n)};
  return {isWouldBlock(::WSAGetLastError()) ? Io::kWouldBlock : Io::kFailed, 0};
}

void endSending(socket_t sock) { ::shutdown(sock, SD_SEND); }

void closeConnection(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

// WSAPoll waits on sockets only: the signal is a UDP socket on the loopback
// address that sends itself a datagram.
WakeSignal::WakeSignal() {
  const socket_t sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (sock == INVALID_SOCKET) throw std::runtime_error("cannot create a wake-up socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  // Port 0 lets the system choose, and getsockname reads the chosen port. Connecting the socket to
  // it gives send() its target and keeps out datagrams from other addresses. A throwing
  // constructor runs no destructor, so a failure closes the socket here.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::closesocket(sock);
    throw std::runtime_error("cannot create a wake-up socket");
  }
  makeNonBlocking(sock);
  readEnd_ = sock;
  writeEnd_ = sock;
}

// Both ends are the same socket, so it is closed once.
WakeSignal::~WakeSignal() { ::closesocket(readEnd_); }

void WakeSignal::raise() {
  const char byte = 1;
  ::send(writeEnd_, &byte, 1, 0);
}

void WakeSignal::drain() {
  char bytes[64];
  // Each receive takes one datagram: after three raises the fourth call finds none and fails, as
  // the socket is non-blocking.
  while (::recv(readEnd_, bytes, sizeof(bytes), 0) > 0) {
  }
}

}  // namespace quorvel::net
