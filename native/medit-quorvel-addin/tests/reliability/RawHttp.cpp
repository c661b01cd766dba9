/*
 * Opens a blocking-style exchange over a loopback socket and finds where an HTTP answer ends in
 * the bytes that come back. Received bytes that no caller has taken yet wait in pending_, which
 * the reading methods share and look at before the socket. Both receive methods turn their
 * deadline into one fixed end time, so an answer trickling in cannot extend the wait. The same
 * length calculation serves receiving and parsing, so both agree on what a complete answer is.
 */
#include "reliability/RawHttp.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quorvel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so a passed end time becomes a wait of 0 ms, never a negative one.
std::chrono::milliseconds remaining(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// The length of a complete answer at the start of `bytes`, or 0.
std::size_t completeAnswerLength(const std::string& bytes) {
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  std::size_t bodyLength = 0;
  // Keeps the CR LF of the last header line, so the search for a line end in the loop finds one
  // for every line.
  const std::string head = bytes.substr(0, headEnd + 2);
  for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
    const std::size_t lineEnd = head.find("\r\n", line);
    const std::string header = head.substr(line, lineEnd - line);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      // Header names are case-insensitive; only ASCII letters are folded, whatever the locale.
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (name == "content-length")
        bodyLength = std::strtoul(header.c_str() + colon + 1, nullptr, 10);
    }
    line = lineEnd + 2;
  }
  // With "HTTP/1.1 200 OK" and "Content-Length: 2", headEnd is 34 and the total 34 + 4 + 2 = 40.
  // Without a Content-Length the answer ends with its head.
  const std::size_t total = headEnd + 4 + bodyLength;
  return bytes.size() >= total ? total : 0;
}

}  // namespace

RawConnection::RawConnection(int port) : sock_(openStreamSocket()) {
  const sockaddr_in address = loopbackAddress(port);
  if (sock_ == kNoSocket ||
      ::connect(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    closeSocket(sock_);
    sock_ = kNoSocket;
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawConnection::~RawConnection() { closeSocket(sock_); }

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One call may take only part of the bytes; the loop goes on from the first unsent one.
    const long n = sendBytes(sock_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void RawConnection::finishSending() { shutdownSending(sock_); }

void RawConnection::sendEachAtOnce() { sendEachWriteAtOnce(sock_); }

bool RawConnection::waitForBytes(std::chrono::milliseconds deadline) {
  return !pending_.empty() || waitReadable(sock_, deadline) > 0;
}

std::optional<std::string> RawConnection::receiveUntilClosed(std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  std::string received = std::move(pending_);
  pending_.clear();
  char buffer[65536];
  for (;;) {
    // On a timeout the bytes gathered so far are dropped, pending ones included.
    if (waitReadable(sock_, remaining(end)) <= 0) return std::nullopt;
    const long n = receiveBytes(sock_, buffer, sizeof(buffer));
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
      // Bytes after the first answer stay for the next call.
      pending_.erase(0, length);
      return answer;
    }
    // Unlike receiveUntilClosed, a timeout here keeps the partial answer in pending_.
    if (waitReadable(sock_, remaining(end)) <= 0) return std::nullopt;
    const long n = receiveBytes(sock_, buffer, sizeof(buffer));
    if (n <= 0) return std::exchange(pending_, std::string());  // closed, or reset
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<RawAnswer> parseAnswer(const std::string& bytes) {
  const std::size_t length = completeAnswerLength(bytes);
  if (length == 0 || bytes.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  RawAnswer answer;
  // The status follows the nine characters of "HTTP/1.1 " checked above.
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
