// The waiting room when its wait fails. POSIX only: the failure is provoked
// with EINVAL, by lowering the descriptor limit below the number of
// connections waiting.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "server/connections/WaitingRoom.h"
#include "support/TestPlatform.h"

namespace quorvel {
namespace {

using testing::processCpuSeconds;

TEST(WaitingRoom, AFailingWaitIsCountedAndWaitedOutWithoutSpinning) {
  net::WakeSignal stop;
  BufferBudget budget(1 << 20);
  std::atomic<std::size_t> open{0};
  ConnectionSettings settings;
  settings.idleTimeoutMs = settings.readTimeoutMs = 60000;
  RequestIntake intake([](const httplib::Headers&) { return true; }, budget, settings);
  WaitingRoom room([](std::unique_ptr<Connection>) {}, intake);
  room.start();
  std::vector<int> peers;
  const auto connection = [&] {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    net::makeNonBlocking(ends[0]);
    peers.push_back(ends[1]);
    return std::make_unique<Connection>(ends[0], StreamTimeouts{5000, 5000}, stop.handle(), 5,
                                        open);
  };
  for (int i = 0; i < 64; ++i) room.park(connection());
  std::unique_ptr<Connection> last = connection();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all of them waited on
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 32;  // fewer than the room waits on: poll fails with EINVAL
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  room.park(std::move(last));  // wakes the room into a wait that fails
  const double cpuBefore = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = processCpuSeconds() - cpuBefore;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_GT(room.failedWaits(), 0u) << "no wait failed: the test proves nothing";
  // A spinning room takes a whole core; a 10 ms pause costs next to nothing.
  EXPECT_LT(cpu, 0.3);
  room.finish();
  EXPECT_EQ(open.load(), 0u);
  for (const int peer : peers) ::close(peer);
}

}  // namespace
}  // namespace quorvel
