// Every limit and deadline of the bridge's connection layer, and the memory
// bound they give, in one place. The layer's modules take their figures from
// here; ConnectionSettings carries the few that tests may lower (the cap,
// the deadlines and the head budget) so that slow cases take seconds instead of minutes.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace quorvel {

// ---- a request's shape ----

// The longest request head (empty lines before it, request line and header
// lines up to the empty line): a longer one is answered 431.
inline constexpr std::size_t kHeadLimit = 32768;
// The longest request line with its CRLF, the HTTP library's own limit: a
// longer one is answered 414 as soon as it is seen.
inline constexpr std::size_t kRequestLineLimit = 8192;
// The longest header line with its CRLF, as received and as the library is
// given it (a kept value's '%' is written as "%25"): a longer one is 400.
inline constexpr std::size_t kFieldLineLimit = CPPHTTPLIB_HEADER_MAX_LENGTH;
// The largest request body after chunked decoding: a larger one is answered
// 413. The largest real body, a big case's file list, is far smaller; JSON
// bodies nested a million deep (some 6 MB) must still reach the routes.
inline constexpr std::size_t kBodyLimit = 8u * 1024u * 1024u;
// The longest chunk-size line (size, extensions and CRLF) of a chunked body.
inline constexpr std::size_t kChunkLineLimit = 4096;
// Bytes a chunked body may spend on its chunk-size lines and trailer fields.
inline constexpr std::size_t kChunkFramingAllowance = 65536;
// The most bytes a request may take on the wire: more, still incomplete, is
// answered 413.
inline constexpr std::size_t kRequestWireLimit = kHeadLimit + kBodyLimit + kChunkFramingAllowance;

// ---- time ----

// A connection without a byte of a request for this long is closed, as the
// library closes an idle keep-alive connection.
inline constexpr int kIdleTimeoutMs = CPPHTTPLIB_KEEPALIVE_TIMEOUT_SECOND * 1000;
// A request of which nothing more has come for this long is answered 400.
inline constexpr int kReadTimeoutMs = CPPHTTPLIB_READ_TIMEOUT_SECOND * 1000;
// The whole head must have come within this time of its first byte (nginx's
// client_header_timeout and Node's headersTimeout are 60 s too); past it 400.
inline constexpr int kHeadDeadlineMs = 60000;
// The body must have come within this time of the head's end, plus one second
// for every kBodyMinBytesPerSecond of its length; past it 400. A client that
// sends a byte every 100 ms gets 600 bytes of body in the grace alone; a
// body at the limit may take 9 minutes.
inline constexpr int kBodyGraceMs = 60000;
inline constexpr std::size_t kBodyMinBytesPerSecond = 16384;
// Each wait for room to write more of an answer, the library's own.
inline constexpr int kWriteTimeoutMs = CPPHTTPLIB_WRITE_TIMEOUT_SECOND * 1000;
// At the unload, answers still being written get this long from the stop's
// start to be read by their peers; a write that would wait beyond it is cut
// (the connection closes with the answer unfinished). The unload is then no
// longer than the requests in flight plus this.
inline constexpr int kUnloadWriteGraceMs = 2000;
// After the last answer: how long and how much a lingering close drains.
inline constexpr int kLingeringCloseMs = 2000;
inline constexpr std::size_t kLingeringCloseBytes = 65536;
// How long a worker waits for the first request of a new connection, or the
// next request of one it has just answered, before it gives the connection
// to the waiting room: a busy client sends within this time.
inline constexpr int kWorkerLingerMs = 3;
// How often a request that waits for its share of the budget asks again.
inline constexpr int kBudgetRetryMs = 50;
// After a failed wait on the connections: long enough not to spin, short
// enough to go unnoticed.
inline constexpr int kPauseAfterFailedWaitMs = 10;
// The first bytes of an answer are gathered (on the worker's stack) up to
// this size and sent at once: a small answer's header and body go out in one
// send, not two.
inline constexpr std::size_t kAnswerGatherBytes = 4096;
// Requests served on one connection, the library's keep-alive count: the
// last answer closes.
inline constexpr std::size_t kRequestsPerConnection = CPPHTTPLIB_KEEPALIVE_MAX_COUNT;

// ---- connections and memory ----

// The most connections open at once. At the cap a new connection makes room
// by having the waiting room close one of its guests, in this order: a
// lingering close, then connections none of whose requests has passed the
// Host and Bearer checks (idle ones, then those whose request is coming),
// then connections authorized on an earlier request (idle, then coming),
// each kind longest waiting first. Never closed for room: a connection a
// worker holds, one whose request has passed the checks, and an idle one
// (new, or just answered) within kIdleGraceMs of beginning to wait: its
// client's request is likely on its way. While the closings are on their way
// up to kEvictionSlack more connections may be open; the accept loop waits
// for room beyond that, or while nothing can be closed yet (up to
// kWaitForRoomMs).
// When nothing can be closed for room within that time, the new connection
// is closed at once, before any byte of its request is read, and the client
// may try again.
inline constexpr std::size_t kMaxConnections = 2048;
inline constexpr std::size_t kEvictionSlack = 64;
inline constexpr int kIdleGraceMs = 100;
inline constexpr int kWaitForRoomMs = 1000;
// What one connection may buffer without a share of the budget: a whole head
// and a small body; it is read in pieces of kReceivePiece.
inline constexpr std::size_t kConnectionAllowance = kHeadLimit + 16384;
inline constexpr std::size_t kReceivePiece = 16384;
// What serving a body costs beyond its bytes on the wire, per byte: the
// library's copy of it and the bridge's decoded copy of a chunked body (each
// a string grown by appending: up to twice its size) and the document the
// route parses from it (nlohmann::json: up to 37 times the text, measured
// for arrays nested a million deep; 40 counted). A Content-Length body is
// served to the library straight from the connection's buffer.
inline constexpr std::size_t kCopiesPerBodyByte = 2 + 2 + 40;
// The budget that every request with a body takes its share of once it has
// passed the front door, and holds until it is served: its wire bytes beyond
// the allowance plus kCopiesPerBodyByte for each byte of body. A request
// waits, unread, while its share is not free. It holds one request at the
// body limit (so any body the limit admits can be served).
inline constexpr std::size_t kBodyBudget =
    kRequestWireLimit - kConnectionAllowance + kCopiesPerBodyByte * kBodyLimit;
// A request whose share is larger than this gives the memory it freed back
// to the system once it is served (see MemoryRelease.h).
inline constexpr std::size_t kLargeRequestShare = kCopiesPerBodyByte * kConnectionAllowance;
// Bodies larger than this are served one at a time (each takes more than
// half the budget): measured here, 40 bodies of 4 MiB nested two million
// deep grew the host by 598 MiB two at a time, 462 MiB one at a time.
inline constexpr std::size_t kLargeBodySize = kBodyLimit / 4;
// ---- heads: what peers without the token can make the host hold ----

// The most kept field lines (Host, Authorization, Quorvel-Challenge) one
// head may have; one more is answered 431 (Accept-Encoding lines are folded
// into a few weights as they come, whatever their number). Each is a
// node of the library's field map and a line of the canonical head; a client
// sends each of them once.
inline constexpr std::size_t kKeptFieldLimit = 16;
// What a connection may buffer of a head on its own, before its front door
// has decided: the desktop application's heads (a few hundred bytes, a few
// KiB with a long token) fit. A longer head takes a share of the head budget
// for every further kHeadPiece it may buffer, and is not read from while none
// is left (its deadlines still run).
inline constexpr std::size_t kHeadAllowance = 4096;
inline constexpr std::size_t kHeadPiece = 4096;
// What a head costs per byte received, at most: the bytes (1), the
// canonical head (a kept '%' is written as three bytes, the text sized to
// its length, within 512 bytes counted in the state: 3), the kept values (1)
// and the head alone handed to the library for a refusal (3).
inline constexpr std::size_t kCopiesPerHeadByte = 8;
// What each kept field line costs beyond its bytes: a node of the field map
// and the blocks of its two strings (measured: under 200 bytes).
inline constexpr std::size_t kKeptFieldOverhead = 256;
// What an open connection costs however little it sends: its state, the job
// that hands it to a worker and its allocator blocks (measured: under 2 KiB).
inline constexpr std::size_t kConnectionState = 4096;
// Everything one connection whose front door has not let it through can
// make the host hold without a share: every connection of a peer without the
// token.
inline constexpr std::size_t kGuestMemory =
    kConnectionState + kCopiesPerHeadByte * kHeadAllowance + kKeptFieldLimit * kKeptFieldOverhead;
// The budget that heads longer than kHeadAllowance share, charged
// kCopiesPerHeadByte for each byte they may buffer beyond it (so some 4 MiB
// of such heads at once).
inline constexpr std::size_t kHeadBudget = 32u * 1024u * 1024u;
// What a worker holds while the library reads one head (its line buffer, its
// own field map and the text), for the bound: counted for up to
// kBoundWorkers workers (the library starts one per core less one, at least
// eight).
inline constexpr std::size_t kWorkerHeadMemory = 4 * kHeadLimit;
inline constexpr std::size_t kBoundWorkers = 64;
// Everything peers without the token can make the host hold, whatever they
// send and however many connections they open: every connection at its own
// allowance, the head budget, and the workers reading heads.
inline constexpr std::size_t kNoTokenMemoryBytes =
    (kMaxConnections + kEvictionSlack) * kGuestMemory + kHeadBudget +
    kBoundWorkers * kWorkerHeadMemory;
static_assert(kNoTokenMemoryBytes <= 128u * 1024u * 1024u,
              "peers without the token must not grow the host by more than 128 MiB");

// ---- the whole bound ----

// What one open connection past its front door may hold without a share of
// the body budget: its buffer (kConnectionAllowance), the canonical head
// (at most kHeadLimit, moved into the request the library is given; the kept
// values are dropped once the front door has decided) and its state.
inline constexpr std::size_t kConnectionMemory =
    kConnectionAllowance + kHeadLimit + kConnectionState;
// Everything peers can make the host hold for their requests, whatever they
// send: every open connection's own memory, the head budget, the workers
// reading heads and the budget for bodies. The answers the routes build are
// not counted (they are bounded by the host's documents, not by what a peer
// sends).
inline constexpr std::size_t kMemoryBoundBytes =
    (kMaxConnections + kEvictionSlack) * kConnectionMemory + kHeadBudget +
    kBoundWorkers * kWorkerHeadMemory + kBodyBudget;

// The settings a bridge runs with: the figures above unless a test lowers
// them.
struct ConnectionSettings {
  std::size_t maxConnections = kMaxConnections;
  int idleTimeoutMs = kIdleTimeoutMs;
  int readTimeoutMs = kReadTimeoutMs;
  int headDeadlineMs = kHeadDeadlineMs;
  int bodyGraceMs = kBodyGraceMs;
  std::size_t bodyMinBytesPerSecond = kBodyMinBytesPerSecond;
  std::size_t headBudgetBytes = kHeadBudget;
};

}  // namespace quorvel
