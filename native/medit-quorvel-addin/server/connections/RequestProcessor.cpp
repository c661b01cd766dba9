#include "server/connections/RequestProcessor.h"

#include "server/connections/RequestFraming.h"

namespace quorvel {
RequestProcessor::RequestProcessor() { set_payload_max_length(kBodyLimit); }

bool RequestProcessor::serveOne(httplib::Stream& stream, bool lastOnConnection,
                                bool& peerAskedClose) {
  return process_request(stream, lastOnConnection, peerAskedClose, nullptr);
}

}  // namespace quorvel
