// Every thread of the connection layer survives its own failures: an
// allocation made to fail (support/AllocationHook) at each point of taking in,
// gathering and serving a request, one at a time, on the layer's threads (the
// accept loop, the waiting room, the workers). Each time that connection is
// answered or closed, never left open; the layer then answers a fresh request,
// and at the end no descriptor is left open. The routes answer plain text:
// the failures are those of the layer and of the HTTP library.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/RawHttp.h"
#include "server/connections/ConnectionFlow.h"
#include "server/connections/ListenSocket.h"
#include "support/AllocationHook.h"
#include "support/TestPlatform.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RawConnection;
using testing::Threads;

// The connection layer on a port of its own, with routes that answer text.
class PlainBridge {
 public:
  PlainBridge() : listener_(testing::openStreamSocket()) {
    processor_.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    processor_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    const sockaddr_in address = testing::loopbackAddress(0);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 64) != 0) {
      throw std::runtime_error("no listening socket");
    }
    port_ = localPort(listener_);
    flow_ = std::make_unique<ConnectionFlow>(
        listener_, processor_, [](const httplib::Headers&) { return true; }, 4);
    flow_->start();
  }
  ~PlainBridge() {
    flow_.reset();
    testing::closeSocket(listener_);
  }
  PlainBridge(const PlainBridge&) = delete;
  PlainBridge& operator=(const PlainBridge&) = delete;
  int port() const { return port_; }

 private:
  RequestProcessor processor_;
  testing::SocketHandle listener_;
  int port_ = 0;
  std::unique_ptr<ConnectionFlow> flow_;
};

int freshPing(int port) {
  RawConnection connection(port);
  connection.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::optional<std::string> answer = connection.receiveOneAnswer(seconds(5));
  const std::optional<testing::RawAnswer> parsed =
      answer ? testing::parseAnswer(*answer) : std::nullopt;
  return parsed ? parsed->status : 0;
}

// Sends `request` in two pieces (so that the waiting room gathers it as well
// as a worker) and waits for the layer to close the connection.
bool answeredOrClosed(int port, const std::string& request) {
  RawConnection connection(port);
  connection.send(request.substr(0, request.size() / 2));
  std::this_thread::sleep_for(milliseconds(5));
  connection.send(request.substr(request.size() / 2));
  return connection.receiveUntilClosed(seconds(4)).has_value();
}

TEST(ThreadFailures, AnAllocationFailingAnywhereInARequestClosesThatConnectionOnly) {
  const std::size_t handlesBefore = testing::openHandleCount();
  {
    PlainBridge bridge;
    const int port = bridge.port();
    ASSERT_EQ(freshPing(port), 200);
    const std::vector<std::string> requests = {
        "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n" +
            std::string(20000, 'b') +
            "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "GET /ping HTTP/1.1\r\n" + std::string(9000, 'x') + "\r\n\r\n",  // refused: 400
    };
    for (const std::string& request : requests) {
      std::uint64_t allocations = 0;
      {
        testing::AllocationCounter counted(Threads::kAllButThis);
        ASSERT_TRUE(answeredOrClosed(port, request));
        allocations = counted.blocks();
      }
      SCOPED_TRACE(request.substr(0, 40));
      for (std::uint64_t nth = 1; nth <= allocations + 2; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
        testing::failAllocation(nth, Threads::kAllButThis);
        EXPECT_TRUE(answeredOrClosed(port, request));
        testing::disarmFailure();
        ASSERT_EQ(freshPing(port), 200);
      }
    }
  }
  // Every connection closed: the descriptors are back to what they were.
  EXPECT_LE(testing::openHandleCount(), handlesBefore);
}

}  // namespace
}  // namespace quorvel
