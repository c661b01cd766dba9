// Fuzz target: the bridge's front door. Arbitrary bytes on a connection to a
// running bridge (on the demo workstation) never crash it or stop it serving:
// after every input, an authorized request on a new connection is answered.
//
// Input: the bytes, sent as they are; the sending side then ends, so that the
// bridge reads end of input instead of waiting for more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "SimControl.h"
#include "server/HttpServer.h"

namespace {

using quorvel::fuzzing::require;

// The token is in the seed corpus, so inputs reach the routes.
constexpr char kToken[] = "fuzz-token-0123456789";

std::unique_ptr<quorvel::HttpServer> gBridge;
int gPort = 0;

// Waits until a connect that a signal interrupted has completed; libFuzzer's
// alarm (SIGALRM) interrupts a blocking connect now and then, and the
// connection goes on being made without it. Returns the connect's own error.
int finishInterruptedConnect(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 10000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

// A new connection to the bridge. A refused connection is the bridge's fault
// (nothing listens any more); any other failure is the client's own and is
// told apart, so that a failed run names its real cause.
int connectToBridge() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, std::string("client-side failure: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(gPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = errno == EINTR ? finishInterruptedConnect(fd) : errno;
  }
  require(error != ECONNREFUSED, "the bridge accepts connections (refused: nothing listens)");
  require(error == 0, std::string("client-side failure: connect: ") + std::strerror(error));
  return fd;
}

void sendAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the bridge closed the connection early: allowed
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads until the bridge closes; false when it keeps the connection open
// beyond `timeoutMs` (it has a read time-out of its own, 5 s).
bool readUntilClosed(int fd, int timeoutMs, std::string* received) {
  char buffer[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (received) received->append(buffer, static_cast<std::size_t>(n));
  }
}

// True when the bytes name the export route, percent-encoded or not: that
// route makes the folders a request names, anywhere on the disk.
bool reachesExport(const std::uint8_t* data, std::size_t size) {
  std::string decoded;
  decoded.reserve(size);
  const auto hex = [](std::uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '%' && i + 2 < size && hex(data[i + 1]) >= 0 && hex(data[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(data[i + 1]) * 16 + hex(data[i + 2]));
      i += 2;
    } else {
      decoded += static_cast<char>(data[i]);
    }
  }
  return decoded.find("export") != std::string::npos;
}

void expectStillServing() {
  const int fd = connectToBridge();
  const std::string request = std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                              "Authorization: Bearer " + kToken + "\r\nConnection: close\r\n\r\n";
  sendAll(fd, request.data(), request.size());
  std::string answer;
  require(readUntilClosed(fd, 10000, &answer), "the health answer comes and the bridge closes");
  ::close(fd);
  require(answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 &&
              answer.find(R"({"ok":true,"service":"medit-quorvel-addin"})") != std::string::npos,
          "the bridge still serves: " + answer.substr(0, 80));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string storage = (quorvel::fuzzing::sandbox() / "storage").string();
  medit_sim::loadWorkstation(medit_sim::demoWorkstationJson(), storage);
  medit_sim::writePresentFiles();
  gBridge = std::make_unique<quorvel::HttpServer>(0, kToken);
  gBridge->start();
  gPort = gBridge->boundPort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (reachesExport(data, size)) return 0;
  const int fd = connectToBridge();
  sendAll(fd, reinterpret_cast<const char*>(data), size);
  ::shutdown(fd, SHUT_WR);
  require(readUntilClosed(fd, 10000, nullptr), "the bridge closes the connection");
  ::close(fd);
  expectStillServing();
  return 0;
}
