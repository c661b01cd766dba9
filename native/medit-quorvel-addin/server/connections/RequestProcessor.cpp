/*
 * Opens the HTTP library's processing of a single request to the bridge and gives out the
 * library's settings with time-outs in milliseconds.
 */
#include "server/connections/RequestProcessor.h"

#include "server/connections/RequestFraming.h"

#include <utility>

namespace quorvel {
namespace {

// Whole milliseconds, the rest dropped: 5 s and 250900 us give 5250.
int toMs(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

}  // namespace

RequestProcessor::RequestProcessor() { set_payload_max_length(kBodyLimit); }

bool RequestProcessor::serveOne(httplib::Stream& stream, bool lastOnConnection,
                                bool& peerAskedClose) {
  return process_request(stream, lastOnConnection, peerAskedClose, nullptr);
}

ConnectionLimits RequestProcessor::connectionLimits() const {
  return ConnectionLimits{keep_alive_max_count_, toMs(keep_alive_timeout_sec_, 0),
                          StreamTimeouts{toMs(read_timeout_sec_, read_timeout_usec_),
                                         toMs(write_timeout_sec_, write_timeout_usec_)},
                          answerHeaders_};
}

// Hides the library's method of the same name, so it has to be called through this type: a call
// through httplib::Server leaves answerHeaders_ as it was.
void RequestProcessor::set_default_headers(httplib::Headers headers) {
  answerHeaders_ = headers;
  httplib::Server::set_default_headers(std::move(headers));
}

}  // namespace quorvel
