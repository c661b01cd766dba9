#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ListenProbe.h"

namespace medit_host {
namespace {

// A connection under way on a non-blocking socket: waits for it to be
// established or refused.
bool connectedWithin(int sock, std::chrono::milliseconds wait) {
  pollfd entry{sock, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof(error);
  return ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

bool acceptsConnection(int port, std::chrono::milliseconds wait) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted =
      ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (!accepted && (errno == EINPROGRESS || errno == EINTR)) accepted = connectedWithin(sock, wait);
  ::close(sock);
  return accepted;
}

}  // namespace medit_host
