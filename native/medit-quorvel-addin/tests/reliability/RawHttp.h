// Reliability tests' raw HTTP client: bytes written to the bridge's socket as
// they are, and everything the bridge sends back until it closes the
// connection, so that tests can send what no well-behaved client sends and see
// exactly how the bridge answers. Every read waits at most a generous deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/TestPlatform.h"

namespace quorvel::testing {

// One TCP connection to 127.0.0.1:port, closed at destruction.
class RawConnection {
 public:
  // Connects; throws std::runtime_error when the bridge does not accept.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Writes all of `bytes`; false when the bridge has closed or reset the
  // connection before taking them.
  bool send(const std::string& bytes);

  // From now on each send goes out at once, as a piece of its own.
  void sendEachAtOnce();

  // Waits up to `deadline` for the bridge to send something (not read yet).
  bool waitForBytes(std::chrono::milliseconds deadline);

  // Ends the sending direction: the bridge reads end of input.
  void finishSending();

  // Everything received until the bridge closes the connection, a reset
  // (counted as a close), or `deadline`; nothing when the deadline passed with
  // the connection still open.
  std::optional<std::string> receiveUntilClosed(
      std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // Receives until one whole answer (head and Content-Length body) has come,
  // and returns it; when the bridge closes the connection first, returns what
  // came before the close. Nothing when `deadline` passes first.
  std::optional<std::string> receiveOneAnswer(
      std::chrono::milliseconds deadline = std::chrono::seconds(30));

 private:
  SocketHandle sock_ = kNoSocket;
  std::string pending_;
};

// The parts of one HTTP answer as received.
struct RawAnswer {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
};

// Parses the first answer of `bytes`; nothing when the bytes do not begin
// with a complete answer with a Content-Length.
std::optional<RawAnswer> parseAnswer(const std::string& bytes);

// "GET <target> HTTP/1.1" with Host 127.0.0.1, the given Authorization value
// (none when empty) and Connection: close.
std::string getRequest(const std::string& target, const std::string& authorization);

}  // namespace quorvel::testing
