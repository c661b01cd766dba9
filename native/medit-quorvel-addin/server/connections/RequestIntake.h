// What the bridge does with the bytes a connection has received, in one
// place for the waiting room and the workers alike: it reads what the socket
// holds, frames it on from where the last look stopped, lets the front door
// decide as soon as the head is whole (before any byte of the body is waited
// for, budgeted or invited), takes the request's share of the budget, sends
// "100 Continue" once the request may go on, and says when the request is to
// be served. Every answer, refusals included, is then written by the HTTP
// library on a worker: a request the front door refuses is served as its head
// alone (the library's pre-routing handler refuses it with the usual bytes),
// and every refusal of the connection layer as a refusal request (see
// refusalRequest).
//
// Deadlines (ConnectionSettings): an idle connection closes after the idle
// time-out (empty lines alone leave it idle, though they count against the
// head's limit and deadline); a request begun must go on within the read time-out of its last
// byte, its head must be whole within the head deadline of its first byte,
// and its body within the body grace plus one second per minimum rate of its
// length from the head's end; past any of them, 400. A request that waits
// for its share (of the head budget for a long head, of the body budget for
// a body) is held to the same deadlines; the read time-out then runs only
// while its peer is silent (nothing unread in the socket, the request not
// whole in the buffer).
//
// Memory: before its front door has decided, a connection reads at most
// kHeadAllowance bytes on its own and each further kHeadPiece with a share of
// the head budget (kCopiesPerHeadByte per byte); a request with a body takes
// a share of the body budget (bodyShare), a chunked one a share that grows
// with what has come of it, room for as much again each time. Shares are
// given in the order asked for (see BufferBudget).
//
// Threads: one connection is examined by one thread at a time (whichever
// holds it); the budget is shared.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>

#include "server/connections/BufferBudget.h"
#include "server/connections/ConnectionLimits.h"
#include "server/connections/ConnectionStream.h"

namespace quorvel {

enum class Intake {
  kWait,   // nothing to serve yet; wait for bytes (or the share) until the deadline
  kServe,  // a worker is to serve what the connection holds (serveReady)
  kGone,   // the connection has ended, or ended between requests: close it
};

// True when the front door lets a request with these fields through.
using FrontDoorCheck = std::function<bool(const httplib::Headers&)>;

class RequestIntake {
 public:
  using Clock = std::chrono::steady_clock;

  // `budget` must outlive the intake.
  RequestIntake(FrontDoorCheck admits, BufferBudget& budget, ConnectionSettings settings);

  // Reads what the socket holds (unless the connection waits for its share),
  // frames it and decides; sets the connection's deadline when it is to wait.
  Intake examine(Connection& connection, Clock::time_point now);

  // For a connection past its deadline: a request begun is refused 400
  // (kServe); an idle connection is kGone.
  Intake expire(Connection& connection);

  // Marks the connection as waiting from `now` for its next request.
  void beginWaiting(Connection& connection, Clock::time_point now) const;

  const ConnectionSettings& settings() const { return settings_; }

 private:
  Intake serveRefusal(Connection& connection, int status);
  Intake serveHeadAlone(Connection& connection);
  Intake serveReady(Connection& connection);
  // Makes the connection's share `bytes`, of which `wire` may be buffered;
  // false (the connection then starved) when the budget has too little.
  bool holdShare(Connection& connection, std::size_t bytes, std::size_t wire);
  // Before the front door: room for the next piece of the head; false (the
  // connection then starved) when the head budget has too little.
  bool holdHeadRoom(Connection& connection);
  // For a starved connection: true once it holds the share it waited for.
  bool retryShare(Connection& connection, Clock::time_point now);
  // A share was refused: the connection waits under its deadlines.
  void noteRefused(Connection& connection) const;
  Intake waitForShare(Connection& connection, Clock::time_point now);
  // True when what keeps the request from coming is the bridge, not its
  // peer: its bytes wait unread, or it is whole.
  static bool peerWaits(Connection& connection);
  Intake waitForMore(Connection& connection, Framing framing);
  // The earliest of the request's deadlines (idle: the one it has).
  Clock::time_point requestDeadline(const Connection& connection) const;
  Clock::time_point bodyDeadline(const Connection& connection) const;

  FrontDoorCheck admits_;
  BufferBudget& budget_;
  BufferBudget headBudget_;
  ConnectionSettings settings_;
};

// The share of the budget a body of `bodySize` needs whose request takes
// `wireSize` bytes on the wire: its wire bytes beyond the allowance and
// kCopiesPerBodyByte for each byte of body; a body over kLargeBodySize takes
// more than half the budget, so that such bodies are served one at a time.
std::size_t bodyShare(std::size_t wireSize, std::size_t bodySize);

}  // namespace quorvel
