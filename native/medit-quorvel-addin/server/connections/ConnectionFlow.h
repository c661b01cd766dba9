// How accepted connections move through the bridge: the accept loop takes
// them in, the waiting room holds those without a request ready, the workers
// serve ready requests one after another and, between keep-alive requests,
// give the connection back to the waiting room. A worker first lingers a
// few milliseconds for a new connection's first request and for the next
// request after an answer, which a busy client sends at once. An idle or slow
// peer therefore holds no worker, nor does a slow head or body: the waiting
// room gathers each request whole and the workers serve only whole requests.
// A connection that is to close after its answer closes at once (its sending
// side ended first, so that the peer reads the whole answer), unless bytes the
// bridge has not read may still come (a refused body, a request sent after
// it): that one goes back to the room for a lingering close. What is read is
// framed and decided in one place, the intake (RequestIntake), on whichever
// thread holds the connection. At the connection cap a new connection makes
// room by having the waiting room close one of its guests (the order is in ConnectionLimits.h); the
// accept loop waits for room while kEvictionSlack connections beyond the cap are open or no guest
// can be closed yet, and closes the new connection unread only when no room came within
// kWaitForRoomMs.
//
// stop(): raises the stop signal; the accept loop takes the connections
// already waiting and ends; every connection whose request has arrived is
// answered (with "Connection: close"), every other one is closed at once;
// an answer whose peer does not read it within kUnloadWriteGraceMs of the
// stop is cut; returns when the workers have finished. The unload therefore lasts about as
// long as the longest request in flight, however many peers sit idle.
//
// Threads: start, stop and abandon on the owner's thread; the rest runs on
// the accept loop's, the waiting room's and the workers' threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/connections/AcceptLoop.h"
#include "server/connections/ConnectionLimits.h"
#include "server/connections/RequestIntake.h"
#include "server/connections/RequestProcessor.h"
#include "server/connections/SocketPlatform.h"
#include "server/connections/WaitingRoom.h"
#include "server/connections/WorkerPool.h"

namespace quorvel {

class ConnectionFlow {
 public:
  // `listener`: bound and listening, not owned; `processor` serves the
  // requests and must outlive the flow; `frontDoor` tells which heads its
  // pre-routing handler lets through; `workers`: number of worker threads.
  ConnectionFlow(socket_t listener, RequestProcessor& processor, FrontDoorCheck frontDoor,
                 std::size_t workers, ConnectionSettings settings = {});
  ~ConnectionFlow();  // stop()
  ConnectionFlow(const ConnectionFlow&) = delete;
  ConnectionFlow& operator=(const ConnectionFlow&) = delete;

  // Starts the waiting room and the accept loop; throws std::system_error
  // when a thread cannot be created (nothing is left running then).
  void start();

  // See above. Later calls return at once.
  void stop();

  // For a process that is ending, whose other threads the system has already
  // ended: detaches every thread and waits for nothing. The flow must then
  // never be destroyed (its owner leaks it).
  void abandon();

  // Accepts that failed and were retried.
  std::uint64_t failedAccepts() const { return acceptLoop_.failedAccepts(); }
  // Waits of the waiting room that failed and were retried.
  std::uint64_t failedWaits() const { return waitingRoom_.failedWaits(); }
  // Connections closed to make room for new ones at the cap.
  std::uint64_t evictions() const { return waitingRoom_.evictions(); }
  // Connections open now (accepted and not yet closed).
  std::size_t openConnections() const { return openConnections_; }

 private:
  void admit(socket_t sock);
  // At the cap: has the waiting room close a connection for a new one, or
  // waits (up to kWaitForRoomMs) for one it could close; false when none
  // came, or at the stop.
  bool makeRoom();
  void pauseForRoom();
  // For a connection about to close after its answer: true when bytes the
  // bridge has not read may still come (its close then lingers).
  static bool unreadBytesMayFollow(Connection& connection);
  void handOver(std::unique_ptr<Connection> connection);
  // Queues the connection for a worker, which serves it at once when its
  // request is ready and otherwise lingers for it first.
  void dispatch(std::unique_ptr<Connection> connection, bool requestReady);
  void serve(Connection& connection);
  // After a worker's turn: the connection waits for its next request, closes
  // lingering after its last answer, or closes at once.
  void letGo(std::unique_ptr<Connection> connection);
  // After an answer, or for a new connection: true when the connection's
  // next request is ready for this worker; false when it should wait in the
  // room (or has ended: `gone` set).
  bool lingerForNextRequest(Connection& connection, bool& gone);

  socket_t listener_;
  RequestProcessor& processor_;
  ConnectionSettings settings_;
  net::WakeSignal stopSignal_;
  WriteCutOff writeCutOff_;
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
  std::atomic<std::size_t> openConnections_{0};
  BufferBudget budget_{kBodyBudget};
  RequestIntake intake_;
  WorkerPool workers_;
  WaitingRoom waitingRoom_;
  AcceptLoop acceptLoop_;
};

}  // namespace quorvel
