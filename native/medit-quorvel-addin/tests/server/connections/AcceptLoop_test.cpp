#include "server/connections/AcceptLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/connections/ListenSocket.h"
#include "server/connections/SocketPlatform.h"
#include "support/TestEnvironment.h"
#include "support/TestPlatform.h"

namespace quorvel {
namespace {

using std::chrono::steady_clock;

template <typename Condition>
bool waitFor(Condition condition) {
  const auto giveUp = steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP socket that does not listen yet is reported ready and refuses every
// accept: the loop meets failed accepts as it meets them in trouble (out of
// descriptors, a connection reset before it was taken), and must go on until
// accepts succeed again.
TEST(AcceptLoop, FailedAcceptsAreRetriedUntilTheListenerAcceptsAgain) {
#ifdef _WIN32
  // Wine's WSAPoll does not report such a socket ready, and its accept takes
  // a connection reset before it was accepted as Linux does: no accept can be
  // made to fail there.
  GTEST_SKIP() << "no accept failure can be provoked under Wine";
#endif
  const testing::SocketHandle listener = testing::openStreamSocket();
  net::makeNonBlocking(listener);
  net::WakeSignal stop;
  std::atomic<int> accepted{0};
  AcceptLoop loop(listener, stop.handle(), [&accepted](socket_t sock) {
    ++accepted;
    net::closeConnection(sock);
  });
  loop.start();
  EXPECT_TRUE(waitFor([&loop] { return loop.failedAccepts() >= 3; }))
      << "no accept failed: the test proves nothing";

  const sockaddr_in address = testing::loopbackAddress(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const int port = localPort(listener);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(testing::canConnect(port));
  EXPECT_TRUE(waitFor([&accepted] { return accepted.load() >= 1; }));

  stop.raise();
  loop.join();
  testing::closeSocket(listener);
}

}  // namespace
}  // namespace quorvel
