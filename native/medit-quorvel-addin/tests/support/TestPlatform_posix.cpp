#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include "support/TestPlatform.h"

namespace quorvel::testing {

void withThreadStackLimit(std::size_t bytes, const std::function<void()>& run) {
  rlimit saved{};
  ::getrlimit(RLIMIT_STACK, &saved);
  rlimit small = saved;
  small.rlim_cur = bytes;
  ::setrlimit(RLIMIT_STACK, &small);
  run();
  ::setrlimit(RLIMIT_STACK, &saved);
}

bool appendWholeLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(line.size());
}

SocketHandle openStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void closeSocket(SocketHandle sock) {
  if (sock != kNoSocket) ::close(sock);
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool enableSocketOption(SocketHandle sock, int option) {
  int yes = 1;
  return ::setsockopt(sock, SOL_SOCKET, option, &yes, sizeof(yes)) == 0;
}

bool sendEachWriteAtOnce(SocketHandle sock) {
  int yes = 1;
  return ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes)) == 0;
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int waitReadable(SocketHandle sock, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd watched{sock, POLLIN, 0};
    const int ready = ::poll(&watched, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
  }
}

long sendBytes(SocketHandle sock, const char* bytes, std::size_t count) {
  while (true) {
    const ssize_t sent = ::send(sock, bytes, count, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

long receiveBytes(SocketHandle sock, char* into, std::size_t capacity) {
  while (true) {
    const ssize_t got = ::recv(sock, into, capacity, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

std::vector<std::pair<std::string, int>> portSharingOptions() {
  return {{"SO_REUSEPORT", SO_REUSEPORT}, {"SO_REUSEADDR", SO_REUSEADDR}};
}

std::vector<in_addr> nonLoopbackAddresses() {
  std::vector<in_addr> addresses;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return addresses;
  for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) != 127) addresses.push_back(address);
  }
  ::freeifaddrs(interfaces);
  return addresses;
}

std::optional<std::filesystem::path> systemCommonAppDataFolder() { return std::nullopt; }

MachineWideLock::MachineWideLock(const std::string&) {}

MachineWideLock::~MachineWideLock() = default;

bool unloadLeavesBridgeRunning() { return false; }

int ansiCodePage() { return 0; }

void setUtf8EnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void shutdownSending(SocketHandle sock) { ::shutdown(sock, SHUT_WR); }

std::size_t openHandleCount() {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count > 0 ? count - 1 : 0;  // without the one the listing holds
}

}  // namespace quorvel::testing
