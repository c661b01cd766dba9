/*
 * Opens silent and trickling connections, then starts one thread that feeds the trickling ones
 * until an atomic flag ends it. The flag is set and the thread joined before the slow sockets are
 * read or destroyed.
 */
#include "reliability/IdlePeers.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace quorvel::testing {
namespace {

constexpr char kSlowRequestLine[] = "GET /health HTTP/1.1\r\n";

}  // namespace

IdlePeers::IdlePeers(int port, int idle, int slow) {
  for (int i = 0; i < idle; ++i) idle_.push_back(std::make_unique<RawConnection>(port));
  for (int i = 0; i < slow; ++i) slow_.push_back(std::make_unique<RawConnection>(port));
  slowSender_ = std::thread([this] { sendSlowly(); });
}

IdlePeers::~IdlePeers() {
  ending_ = true;
  if (slowSender_.joinable()) slowSender_.join();
}

int IdlePeers::closedWithin(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  int closed = 0;
  ending_ = true;  // a slow peer's byte must not race the read of its close
  if (slowSender_.joinable()) slowSender_.join();
  for (auto* peers : {&idle_, &slow_}) {
    for (const auto& peer : *peers) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      // At least 1 ms, so peers late in the order are still checked after earlier ones used up the
      // deadline.
      if (peer->receiveUntilClosed(std::max(left, std::chrono::milliseconds(1)))) ++closed;
    }
  }
  return closed;
}

void IdlePeers::sendSlowly() {
  const std::string line = kSlowRequestLine;
  // The position wraps, so the line repeats with no empty line between and the head never ends.
  for (std::size_t at = 0; !ending_; at = (at + 1) % line.size()) {
    for (const auto& peer : slow_) peer->send(line.substr(at, 1));
    // Twenty 50 ms naps make the second between bytes, so a join waits about one nap.
    for (int tick = 0; tick < 20 && !ending_; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace quorvel::testing
