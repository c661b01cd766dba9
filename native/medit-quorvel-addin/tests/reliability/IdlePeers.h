// Peers that hold connections to the bridge without finishing a request:
// idle ones that send nothing, and slow ones that send one byte of a request
// line per second (from a thread of their own) for as long as they live.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "reliability/RawHttp.h"

namespace quorvel::testing {

class IdlePeers {
 public:
  // Opens `idle` + `slow` connections to 127.0.0.1:port; throws when the
  // bridge does not accept one.
  IdlePeers(int port, int idle, int slow);
  ~IdlePeers();
  IdlePeers(const IdlePeers&) = delete;
  IdlePeers& operator=(const IdlePeers&) = delete;

  // How many of the connections the bridge has closed within `deadline`
  // (waiting for each in turn).
  int closedWithin(std::chrono::milliseconds deadline);

 private:
  void sendSlowly();

  std::vector<std::unique_ptr<RawConnection>> idle_;
  std::vector<std::unique_ptr<RawConnection>> slow_;
  std::atomic<bool> ending_{false};
  std::thread slowSender_;
};

}  // namespace quorvel::testing
