#include "server/connections/ConnectionFlow.h"

#include <utility>

#include "server/connections/RequestFraming.h"

namespace quorvel {
namespace {

// How long a worker waits for the first request of a new connection, or the
// next request of a connection it has just answered, before it gives the
// connection to the waiting room. A busy client sends within this time.
constexpr int kLingerMs = 3;

}  // namespace

ConnectionFlow::ConnectionFlow(socket_t listener, RequestProcessor& processor, std::size_t workers)
    : listener_(listener),
      processor_(processor),
      limits_(processor.connectionLimits()),
      workers_(workers),
      waitingRoom_([this](std::unique_ptr<Connection> c) { handOver(std::move(c)); },
                   limits_.keepAliveTimeoutMs, limits_.timeouts.readMs, budget_,
                   limits_.answerHeaders),
      acceptLoop_(listener, stopSignal_.handle(), [this](socket_t sock) { admit(sock); }) {}

ConnectionFlow::~ConnectionFlow() { stop(); }

void ConnectionFlow::start() {
  net::makeNonBlocking(listener_);
  try {
    waitingRoom_.start();
    acceptLoop_.start();
  } catch (...) {
    stop();
    throw;
  }
}

void ConnectionFlow::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  stopSignal_.raise();
  acceptLoop_.join();
  waitingRoom_.finish();
  workers_.shutdown();
}

void ConnectionFlow::abandon() {
  stopped_ = true;
  acceptLoop_.abandon();
  waitingRoom_.abandon();
  workers_.abandon();
}

void ConnectionFlow::admit(socket_t sock) {
  net::prepareConnection(sock);
  if (openConnections_ >= kMaxConnections) {
    net::closeConnection(sock);
    return;
  }
  // A new connection's request is usually on its way: a worker lingers for
  // it as after an answer, which spares the hop through the waiting room.
  dispatch(std::make_unique<Connection>(sock, limits_.timeouts, stopSignal_.handle(),
                                        limits_.maxRequests, openConnections_),
           false);
}

void ConnectionFlow::handOver(std::unique_ptr<Connection> connection) {
  dispatch(std::move(connection), true);
}

void ConnectionFlow::dispatch(std::unique_ptr<Connection> connection, bool requestReady) {
  // std::function needs a copyable job: the connection rides in a shared box.
  auto box = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
  workers_.enqueue([this, box, requestReady] {
    std::unique_ptr<Connection> owned = std::move(*box);
    if (requestReady || lingerForNextRequest(*owned)) serve(*owned);
    letGo(std::move(owned));
  });
}

void ConnectionFlow::letGo(std::unique_ptr<Connection> connection) {
  if (stopping_) {
    closeWithoutLinger(std::move(connection));
  } else if (connection->requestsLeft > 0) {
    waitingRoom_.park(std::move(connection));
  } else {
    waitingRoom_.closeLingering(std::move(connection));
  }
}

void ConnectionFlow::serve(Connection& connection) {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  ConnectionStream& stream = connection.stream;
  for (;;) {
    FramedRequest& request = connection.request;
    const bool last = connection.requestsLeft == 1 || stopping_ || request.closeAfter;
    // A peer that sent its body without waiting still gets the interim answer.
    if (request.expectsContinue && !connection.continueSent &&
        stream.write(kContinue.data(), kContinue.size()) < 0) {
      connection.requestsLeft = 0;
      return;
    }
    bool peerAskedClose = false;
    stream.beginRequest(std::move(request.text));
    const bool served = processor_.serveOne(stream, last, peerAskedClose);
    stream.endRequest(request.consumed);
    connection.request = FramedRequest{};
    connection.progress = ChunkProgress{};
    connection.continueSent = false;
    connection.share.release();
    --connection.requestsLeft;
    if (!served || peerAskedClose || last) {
      connection.requestsLeft = 0;  // closes when the worker lets go
      return;
    }
    if (!lingerForNextRequest(connection)) return;
  }
}

bool ConnectionFlow::lingerForNextRequest(Connection& connection) {
  ConnectionStream& stream = connection.stream;
  if (stream.buffered().empty() && !stream.waitForBytes(kLingerMs)) {
    return false;
  }
  if (!stream.takeAvailable(connection.readLimit())) {
    connection.requestsLeft = 0;
    return false;
  }
  if (stream.buffered().empty()) return false;
  // Anything but a whole request is the waiting room's to handle.
  FramedRequest framed = frameRequest(stream.buffered(), &connection.progress);
  if (framed.outcome != Framing::kReady) return false;
  connection.request = std::move(framed);
  return true;
}

}  // namespace quorvel
