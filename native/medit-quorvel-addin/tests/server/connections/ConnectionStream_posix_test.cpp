// How a connection's stream writes an answer: gathered while it fits, so that
// a small answer goes out in one send, and in the order written whatever the
// sizes; and the addresses it tells the library. POSIX only: the peer is the
// other end of a socket pair or of a loopback connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/connections/ConnectionStream.h"

namespace quorvel {
namespace {

struct StreamPair {
  net::WakeSignal stop;
  int peer = -1;
  ConnectionStream* stream = nullptr;

  StreamPair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    net::makeNonBlocking(ends[0]);
    peer = ends[1];
    stream = new ConnectionStream(ends[0], StreamTimeouts{1000, 1000}, stop.handle());
  }
  ~StreamPair() {
    delete stream;
    if (peer >= 0) ::close(peer);
  }
  // What the peer can read now, without waiting.
  std::string received() const {
    std::string bytes;
    char piece[4096];
    for (;;) {
      const ssize_t n = ::recv(peer, piece, sizeof(piece), MSG_DONTWAIT);
      if (n <= 0) return bytes;
      bytes.append(piece, static_cast<std::size_t>(n));
    }
  }
};

TEST(ConnectionStream, AnAnswerIsSentInTheOrderWrittenWhetherItFitsTheGathererOrNot) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string beforeFinish;  // what the peer has before finishAnswer
  };
  const std::string large(40, 'x');
  const Case cases[] = {
      {"head and body that fit", {"HTTP/1.1 200 OK\r\n\r\n", "body"}, ""},
      {"exactly the gatherer's size", {std::string(16, 'h'), std::string(16, 'b')}, ""},
      {"a body too large for what is left", {"head\r\n", large}, "head\r\n" + large},
      // Once a piece has gone out, the rest follows it at once.
      {"a piece too large, then small ones", {large, "a", "b"}, large + "ab"},
      {"an empty write", {"", "h"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPair pair;
    char gatherer[32];
    pair.stream->beginRequest("GET / HTTP/1.1\r\n\r\n", {}, gatherer, sizeof(gatherer));
    std::string all;
    for (const std::string& piece : c.writes) {
      EXPECT_EQ(pair.stream->write(piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      all += piece;
    }
    EXPECT_EQ(pair.received(), c.beforeFinish);
    EXPECT_TRUE(pair.stream->finishAnswer());
    EXPECT_EQ(c.beforeFinish + pair.received(), all);
    // Once finished, nothing is gathered any more: a write goes out at once.
    EXPECT_EQ(pair.stream->write("z", 1), 1);
    EXPECT_EQ(pair.received(), "z");
    pair.stream->endRequest(0);
  }
}

TEST(ConnectionStream, AGatheredAnswerToAPeerThatHasGoneFailsWhenSent) {
  StreamPair pair;
  char gatherer[64];
  pair.stream->beginRequest("GET / HTTP/1.1\r\n\r\n", {}, gatherer, sizeof(gatherer));
  EXPECT_EQ(pair.stream->write("answer", 6), 6);
  ::close(pair.peer);
  pair.peer = -1;
  EXPECT_FALSE(pair.stream->finishAnswer());
}

// What the library reads on every request: the same addresses each time, as
// the system tells them, also once the peer has gone.
TEST(ConnectionStream, TellsBothEndsAddressesOnEveryAsk) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  sockaddr_in clientAddress{};
  length = sizeof(clientAddress);
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);
  net::WakeSignal stop;
  ConnectionStream stream(::accept(listener, nullptr, nullptr), StreamTimeouts{1000, 1000},
                          stop.handle());
  for (int ask = 0; ask < 3; ++ask) {
    SCOPED_TRACE(ask);
    std::string ip;
    int port = 0;
    stream.get_remote_ip_and_port(ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, ntohs(clientAddress.sin_port));
    stream.get_local_ip_and_port(ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, ntohs(address.sin_port));
    if (ask == 1) ::close(client);
  }
  ::close(listener);
}

}  // namespace
}  // namespace quorvel
