#include "server/connections/ConnectionFlow.h"

#include <chrono>
#include <new>
#include <utility>

#include "server/connections/MemoryRelease.h"

namespace quorvel {
ConnectionFlow::ConnectionFlow(socket_t listener, RequestProcessor& processor,
                               FrontDoorCheck frontDoor, std::size_t workers,
                               ConnectionSettings settings)
    : listener_(listener),
      processor_(processor),
      settings_(settings),
      intake_(std::move(frontDoor), budget_, settings),
      workers_(workers),
      waitingRoom_([this](std::unique_ptr<Connection> c) { handOver(std::move(c)); }, intake_),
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
  writeCutOff_.cutAfter(std::chrono::milliseconds(kUnloadWriteGraceMs));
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
  if (!makeRoom()) {
    // Nothing can make room: closed before a byte of its request is read,
    // so the client may try again.
    net::closeConnection(sock);
    return;
  }
  // Once constructed, the connection owns the socket (a failure below closes
  // it); when there is no memory for it, nothing does yet.
  std::unique_ptr<Connection> connection(new (std::nothrow) Connection(  // NOLINT
      sock, StreamTimeouts{settings_.readTimeoutMs, kWriteTimeoutMs}, stopSignal_.handle(),
      kRequestsPerConnection, openConnections_, &writeCutOff_));
  if (!connection) {
    net::closeConnection(sock);
    throw std::bad_alloc();
  }
  intake_.beginWaiting(*connection, Connection::Clock::now());
  // A new connection's request is usually on its way: a worker lingers for
  // it as after an answer, which spares the hop through the waiting room.
  dispatch(std::move(connection), false);
}

bool ConnectionFlow::makeRoom() {
  const std::size_t cap = settings_.maxConnections;
  const auto giveUpAt =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitForRoomMs);
  for (;;) {
    // Connections the room is asked to close are not counted against the
    // cap: they are on their way out.
    const std::size_t open = openConnections_;
    if (open >= cap + waitingRoom_.evictionsPending() && !waitingRoom_.claimEviction()) {
      // Nothing the room could close now: wait for a connection to end or a
      // new one to pass its grace, then turn this one away.
      if (stopping_ || std::chrono::steady_clock::now() >= giveUpAt) return false;
      pauseForRoom();
      continue;
    }
    if (open < cap + kEvictionSlack) return true;
    // Beyond the slack: the room's closings have not caught up yet.
    if (stopping_ || std::chrono::steady_clock::now() >= giveUpAt) return false;
    pauseForRoom();
  }
}

void ConnectionFlow::pauseForRoom() {
  net::WaitEntry stop{};
  stop.fd = stopSignal_.handle();
  stop.events = POLLIN;
  net::waitForSockets(&stop, 1, 1);
}

void ConnectionFlow::handOver(std::unique_ptr<Connection> connection) {
  dispatch(std::move(connection), true);
}

void ConnectionFlow::dispatch(std::unique_ptr<Connection> connection, bool requestReady) {
  // std::function needs a copyable job: the connection rides in a shared box.
  auto box = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
  workers_.enqueue([this, box, requestReady] {
    std::unique_ptr<Connection> owned = std::move(*box);
    bool gone = false;
    if (requestReady || lingerForNextRequest(*owned, gone)) serve(*owned);
    if (gone) {
      closeWithoutLinger(std::move(owned));
      return;
    }
    letGo(std::move(owned));
  });
}

void ConnectionFlow::letGo(std::unique_ptr<Connection> connection) {
  if (stopping_) {
    closeWithoutLinger(std::move(connection));
  } else if (connection->requestsLeft > 0) {
    waitingRoom_.park(std::move(connection));
  } else if (connection->lingerAtClose) {
    waitingRoom_.closeLingering(std::move(connection));
  } else {
    closeWithoutLinger(std::move(connection));
  }
}

bool ConnectionFlow::unreadBytesMayFollow(Connection& connection) {
  if (connection.serveLeavesUnread) return true;
  // A whole request was read: only bytes already sent after it (a next
  // request) call for a lingering close, as nginx closes.
  ConnectionStream& stream = connection.stream;
  if (!stream.takeAvailable(kConnectionAllowance)) return false;
  return !stream.buffered().empty() && !stream.peerClosed();
}

void ConnectionFlow::serve(Connection& connection) {
  ConnectionStream& stream = connection.stream;
  for (;;) {
    const bool last = connection.requestsLeft == 1 || stopping_ || connection.serveClose;
    const std::string_view body = connection.serveWithBody
                                      ? connection.framing.ready().body(stream.buffered())
                                      : std::string_view();
    bool peerAskedClose = false;
    char gatherer[kAnswerGatherBytes];
    stream.beginRequest(std::move(connection.serveHead), body, gatherer, sizeof(gatherer));
    const bool answered =
        processor_.serveOne(stream, last, connection.frontDoorChecked, peerAskedClose);
    const bool served = stream.finishAnswer() && answered;
    stream.endRequest(connection.serveConsumed);
    const bool large = connection.share.bytes() > kLargeRequestShare;
    const bool closing = !served || peerAskedClose || last;
    if (closing) connection.lingerAtClose = served && unreadBytesMayFollow(connection);

    connection.startNextRequest();
    if (large) platform::releaseFreedMemory();
    intake_.beginWaiting(connection, Connection::Clock::now());
    --connection.requestsLeft;
    if (closing) {
      connection.requestsLeft = 0;  // closes when the worker lets go
      return;
    }
    bool gone = false;
    if (!lingerForNextRequest(connection, gone)) {
      if (gone) connection.requestsLeft = 0;
      return;
    }
  }
}

bool ConnectionFlow::lingerForNextRequest(Connection& connection, bool& gone) {
  ConnectionStream& stream = connection.stream;
  if (stream.buffered().empty() && !stream.waitForBytes(kWorkerLingerMs)) return false;
  switch (intake_.examine(connection, Connection::Clock::now())) {
    case Intake::kServe:
      return true;
    case Intake::kGone:
      gone = true;
      return false;
    case Intake::kWait:
      break;
  }
  return false;
}

}  // namespace quorvel
