#include "server/connections/RequestIntake.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quorvel {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::size_t beyondAllowance(std::size_t wireSize) {
  return wireSize > kConnectionAllowance ? wireSize - kConnectionAllowance : 0;
}

// The share for a body, given the part of it that may be buffered.
// Marks `connection` to be served: the library reads `head` (and the
// framed body when `withBody`), then `consumed` bytes are dropped.
Intake serveAs(Connection& connection, std::string head, bool withBody, std::size_t consumed,
               bool close) {
  connection.serveHead = std::move(head);
  connection.serveWithBody = withBody;
  connection.serveConsumed = consumed;
  connection.serveClose = close;
  connection.serveReady = true;
  return Intake::kServe;
}

std::size_t shareWithWire(std::size_t wire, std::size_t bodySize) {
  const std::size_t share = wire + kCopiesPerBodyByte * bodySize;
  // Large bodies one at a time: the allocator keeps part of what one freed
  // while the next is parsed, so two at once grow the host beyond their sum.
  return bodySize > kLargeBodySize ? std::max(share, kBodyBudget / 2 + 1) : share;
}

}  // namespace

std::size_t bodyShare(std::size_t wireSize, std::size_t bodySize) {
  return shareWithWire(beyondAllowance(wireSize), bodySize);
}

RequestIntake::RequestIntake(FrontDoorCheck admits, BufferBudget& budget,
                             ConnectionSettings settings)
    : admits_(std::move(admits)),
      budget_(budget),
      headBudget_(settings.headBudgetBytes),
      settings_(settings) {}

void RequestIntake::beginWaiting(Connection& connection, Clock::time_point now) const {
  connection.since = now;
  connection.deadline = now + std::chrono::milliseconds(settings_.idleTimeoutMs);
}

Intake RequestIntake::examine(Connection& connection, Clock::time_point now) {
  if (connection.serveReady) return Intake::kServe;
  if (connection.starved || connection.headStarved) {
    if (!retryShare(connection, now)) {
      return now >= connection.deadline ? expire(connection) : Intake::kWait;
    }
    connection.lastByte = now;  // the read time-out runs again from here
  }
  if (!connection.frontDoorChecked && !holdHeadRoom(connection)) {
    return waitForShare(connection, now);
  }
  ConnectionStream& stream = connection.stream;
  const std::size_t before = stream.buffered().size();
  if (!stream.takeAvailable(connection.readLimit())) return Intake::kGone;
  std::string_view bytes = stream.buffered();
  if (bytes.empty()) return stream.peerClosed() ? Intake::kGone : Intake::kWait;  // still idle
  // Every byte counts against the head's limit and deadline, the empty lines
  // before a request line too; the framing looks at each byte once.
  if (connection.headBegan == Clock::time_point{}) connection.headBegan = now;
  if (bytes.size() > before || connection.lastByte == Clock::time_point{}) {
    connection.lastByte = now;
  }
  Framing framing = connection.framing.look(bytes);
  if (framing == Framing::kHead) {
    // The front door decides before any byte of the body is waited for.
    if (!admits_(connection.framing.head().fields)) return serveHeadAlone(connection);
    connection.framing.forgetFields();
    connection.frontDoorChecked = true;
    connection.authorized = true;
    connection.bodyBegan = now;
    const RequestHead& head = connection.framing.head();
    if (!head.chunked && !head.bodyTooLarge && head.contentLength > 0) {
      const std::size_t length = static_cast<std::size_t>(head.contentLength);
      const std::size_t wire = connection.framing.wireSize();
      if (!holdShare(connection, bodyShare(wire, length), beyondAllowance(wire))) {
        return waitForShare(connection, now);
      }
    }
    // A body that the head's room cut short may now be read further.
    if (head.bodyExpected() && bytes.size() >= connection.headRoom &&
        !stream.takeAvailable(connection.readLimit())) {
      return Intake::kGone;
    }
    bytes = stream.buffered();
    framing = connection.framing.look(bytes);
  }
  switch (framing) {
    case Framing::kReady:
      return serveReady(connection);
    case Framing::kRefused:
      return serveRefusal(connection, connection.framing.status());
    default:
      return waitForMore(connection, framing);
  }
}

Intake RequestIntake::waitForMore(Connection& connection, Framing framing) {
  ConnectionStream& stream = connection.stream;
  const bool requestBegun = connection.framing.requestBegun();
  if (stream.peerClosed()) {
    // Ended inside a request; after empty lines alone, ended while idle.
    return requestBegun ? serveRefusal(connection, 400) : Intake::kGone;
  }
  const bool headComplete = connection.framing.headComplete();
  // A head that has filled all the room a head may have and still not ended.
  if (!headComplete && stream.buffered().size() > kHeadLimit) return serveRefusal(connection, 431);
  if (headComplete && connection.framing.head().chunked &&
      stream.buffered().size() >= connection.readLimit()) {
    // A chunked body beyond what it may buffer: its length is not known, so
    // its share grows with what has come, room for as much again each time
    // (made exact once it is whole).
    const std::size_t has = stream.buffered().size();
    const std::size_t room =
        std::min(std::max(2 * has, has + kConnectionAllowance), kRequestWireLimit);
    const std::size_t wire = beyondAllowance(room);
    const std::size_t body = std::min(room - connection.framing.head().end, kBodyLimit);
    if (!holdShare(connection, shareWithWire(wire, body), wire)) {
      return waitForShare(connection, Clock::now());
    }
  }
  if (framing == Framing::kAwaitContinue && !connection.continueSent) {
    if (!stream.sendNow(kContinue)) return Intake::kGone;
    connection.continueSent = true;
  }
  connection.deadline = requestDeadline(connection);
  return Intake::kWait;
}

RequestIntake::Clock::time_point RequestIntake::requestDeadline(
    const Connection& connection) const {
  if (connection.headBegan == Clock::time_point{}) return connection.deadline;  // still idle
  const Clock::time_point readBy =
      connection.lastByte + std::chrono::milliseconds(settings_.readTimeoutMs);
  const Clock::time_point wholeBy =
      connection.framing.headComplete()
          ? bodyDeadline(connection)
          : connection.headBegan + std::chrono::milliseconds(settings_.headDeadlineMs);
  const Clock::time_point by = std::min(readBy, wholeBy);
  // Empty lines alone do not make a connection less idle.
  if (!connection.framing.requestBegun()) {
    return std::min(by, connection.since + std::chrono::milliseconds(settings_.idleTimeoutMs));
  }
  return by;
}

void RequestIntake::noteRefused(Connection& connection) const {
  connection.refusedAt = connection.headStarved ? headBudget_.generation() : budget_.generation();
  connection.deadline = requestDeadline(connection);
}

Intake RequestIntake::waitForShare(Connection& connection, Clock::time_point now) {
  noteRefused(connection);
  return now >= connection.deadline ? expire(connection) : Intake::kWait;
}

bool RequestIntake::retryShare(Connection& connection, Clock::time_point now) {
  if (now >= connection.deadline && connection.headBegan != Clock::time_point{} &&
      peerWaits(connection)) {
    // Its peer is not silent: only the bridge has not read what it sent.
    connection.lastByte = now;
    connection.deadline = requestDeadline(connection);
  }
  const BufferBudget& budget = connection.headStarved ? headBudget_ : budget_;
  if (budget.generation() == connection.refusedAt) return false;  // nothing freed since
  const bool held = connection.headStarved
                        ? holdHeadRoom(connection)
                        : holdShare(connection, connection.shareWanted, connection.wireWanted);
  if (!held) noteRefused(connection);
  return held;
}

bool RequestIntake::peerWaits(Connection& connection) {
  const std::size_t has = connection.stream.buffered().size();
  const std::size_t wire = connection.framing.wireSize();
  const bool whole = connection.framing.ready().consumed > 0 || (wire > 0 && has >= wire);
  return whole || connection.stream.hasUnreadBytes();
}

bool RequestIntake::holdHeadRoom(Connection& connection) {
  // Room for the next piece of the head, and for one byte beyond the head
  // limit at most (which tells a head too long).
  const std::size_t has = connection.stream.buffered().size();
  const std::size_t room = std::max(kHeadAllowance, std::min(has + kHeadPiece, kHeadLimit + 1));
  if (room <= connection.headRoom) return true;
  if (!connection.headShare.resize(headBudget_, kCopiesPerHeadByte * (room - kHeadAllowance))) {
    connection.headStarved = connection.starved = true;
    return false;
  }
  connection.headRoom = room;
  connection.headStarved = connection.starved = false;
  return true;
}

RequestIntake::Clock::time_point RequestIntake::bodyDeadline(const Connection& connection) const {
  const RequestHead& head = connection.framing.head();
  // A chunked body is held to the rate by what has come of it so far.
  const std::size_t length = head.chunked ? connection.stream.buffered().size() - head.end
                                          : static_cast<std::size_t>(head.contentLength);
  const auto perRate = std::chrono::milliseconds(
      length * 1000 / std::max<std::size_t>(settings_.bodyMinBytesPerSecond, 1));
  return connection.bodyBegan + std::chrono::milliseconds(settings_.bodyGraceMs) + perRate;
}

bool RequestIntake::holdShare(Connection& connection, std::size_t bytes, std::size_t wire) {
  if (connection.share.resize(budget_, bytes)) {
    connection.wireShare = wire;
    connection.starved = false;
    return true;
  }
  connection.starved = true;
  connection.shareWanted = bytes;
  connection.wireWanted = wire;
  return false;
}

Intake RequestIntake::serveReady(Connection& connection) {
  ReadyRequest& ready = connection.framing.ready();
  if (ready.bodySize > 0) {
    // The share becomes exact: the body's size is known now.
    const std::size_t wire = connection.share.held() ? connection.wireShare : 0;
    if (!holdShare(connection, shareWithWire(wire, ready.bodySize), wire)) {
      return waitForShare(connection, Clock::now());
    }
  }
  return serveAs(connection, std::move(ready.head), ready.bodySize > 0, ready.consumed,
                 ready.closeAfter);
}

Intake RequestIntake::serveHeadAlone(Connection& connection) {
  const RequestHead& head = connection.framing.head();
  // A body that is never read leaves the connection's framing in doubt, so
  // the answer closes; a request without one ends with its head, and the
  // connection may go on (a client proves the bridge on a connection with a
  // request the front door refuses, then sends the token on it).
  connection.serveLeavesUnread = head.bodyExpected();
  return serveAs(connection, connection.framing.headAlone(), false, head.end,
                 head.bodyExpected() || head.closeAfter);
}

Intake RequestIntake::serveRefusal(Connection& connection, int status) {
  connection.share.release();
  connection.wireShare = 0;
  connection.starved = false;
  connection.serveLeavesUnread = !connection.stream.peerClosed();
  // What the head buffered stays until the refusal is served: its share is
  // kept, but it waits for no more.
  connection.headShare.stopWaiting();
  connection.headStarved = false;
  return serveAs(connection, refusalRequest(status), false, connection.stream.buffered().size(),
                 true);
}

Intake RequestIntake::expire(Connection& connection) {
  // No request begun (nothing, or empty lines alone): nothing to answer.
  if (!connection.framing.requestBegun()) return Intake::kGone;
  return serveRefusal(connection, 400);
}

}  // namespace quorvel
