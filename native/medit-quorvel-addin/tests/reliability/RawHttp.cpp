#include "reliability/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quorvel::testing {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The length of a complete answer at the start of `bytes`, or 0.
std::size_t completeAnswerLength(const std::string& bytes) {
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  std::size_t bodyLength = 0;
  const std::string head = bytes.substr(0, headEnd + 2);
  for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
    const std::size_t lineEnd = head.find("\r\n", line);
    const std::string header = head.substr(line, lineEnd - line);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (name == "content-length")
        bodyLength = std::strtoul(header.c_str() + colon + 1, nullptr, 10);
    }
    line = lineEnd + 2;
  }
  const std::size_t total = headEnd + 4 + bodyLength;
  return bytes.size() >= total ? total : 0;
}

}  // namespace

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void RawConnection::finishSending() { ::shutdown(fd_, SHUT_WR); }

std::optional<std::string> RawConnection::receiveUntilClosed(std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  std::string received = std::move(pending_);
  pending_.clear();
  char buffer[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return received;  // closed, or reset
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> RawConnection::receiveOneAnswer(std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  char buffer[65536];
  for (;;) {
    if (const std::size_t length = completeAnswerLength(pending_)) {
      std::string answer = pending_.substr(0, length);
      pending_.erase(0, length);
      return answer;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::exchange(pending_, std::string());  // closed, or reset
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<RawAnswer> parseAnswer(const std::string& bytes) {
  const std::size_t length = completeAnswerLength(bytes);
  if (length == 0 || bytes.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  RawAnswer answer;
  answer.status = std::atoi(bytes.c_str() + 9);
  answer.head = bytes.substr(0, headEnd + 2);
  answer.body = bytes.substr(headEnd + 4, length - headEnd - 4);
  return answer;
}

std::string getRequest(const std::string& target, const std::string& authorization) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  return request + "Connection: close\r\n\r\n";
}

}  // namespace quorvel::testing
