// When the bytes gathered on a connection are enough for a worker to take it:
// the HTTP library reads a request's head byte by byte, waiting for each one,
// so a worker given a connection too early is held by a slow peer.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// Beyond this many bytes without a complete head a worker takes the
// connection anyway and the library reads (and limits) the rest itself.
constexpr std::size_t kHeadGatherLimit = 16384;

// True when `bytes` (the start of a request) hold its whole head (request
// line and header lines up to the empty line), or a request line that the
// library answers without reading the headers (not "<method> <target>
// HTTP/1.x", or too long), or kHeadGatherLimit bytes.
bool headReadyForWorker(std::string_view bytes);

}  // namespace quorvel
