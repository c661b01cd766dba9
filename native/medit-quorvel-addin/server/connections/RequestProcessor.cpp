/*
 * Carries the front door's verdict to the handlers in a per-thread flag that holds only while the
 * library processes one request.
 */
#include "server/connections/RequestProcessor.h"

#include "server/connections/RequestFraming.h"

namespace quorvel {
namespace {

// Separate for each thread, so requests served at the same time cannot see each other's verdict.
thread_local bool admittedHead = false;

// Sets admittedHead for one request, whatever way serving it ends.
class AdmittedHead {
 public:
  explicit AdmittedHead(bool admitted) { admittedHead = admitted; }
  // Resets to false instead of restoring an earlier value, so scopes must not nest on one thread.
  ~AdmittedHead() { admittedHead = false; }
  AdmittedHead(const AdmittedHead&) = delete;
  AdmittedHead& operator=(const AdmittedHead&) = delete;
};

}  // namespace

RequestProcessor::RequestProcessor() { set_payload_max_length(kBodyLimit); }

bool RequestProcessor::serveOne(httplib::Stream& stream, bool lastOnConnection, bool admitted,
                                bool& peerAskedClose) {
  // Must be a named object: a temporary would clear the flag before process_request runs.
  const AdmittedHead admittedWhileServed(admitted);
  return process_request(stream, lastOnConnection, peerAskedClose, nullptr);
}

bool RequestProcessor::servingAdmittedHead() { return admittedHead; }

}  // namespace quorvel
