// The HTTP library's server, used for what it does with one request: parse
// it, route it to the handlers installed on it, write the answer. Sockets,
// threads and keep-alive are the bridge's own (ConnectionFlow); this class
// only opens the library's request processing and its settings to them.
#pragma once

#include <httplib.h>

#include <cstddef>

#include "server/connections/ConnectionStream.h"

namespace quorvel {

class RequestProcessor : public httplib::Server {
 public:
  // Bodies over kBodyLimit are answered 413 (see RequestFraming).
  RequestProcessor();

  // Reads one request from `stream` and writes its answer. `lastOnConnection`
  // makes the answer say "Connection: close"; `peerAskedClose` is set when
  // the request asked for the close itself. `admitted`: the connection
  // layer's front door has let this very head through (see
  // servingAdmittedHead). False when the connection failed or ended before a
  // request came.
  bool serveOne(httplib::Stream& stream, bool lastOnConnection, bool admitted,
                bool& peerAskedClose);

  // For the handlers: true while serveOne serves, on the calling thread, a
  // head the front door admitted, whose checks need not run again.
  static bool servingAdmittedHead();
};

}  // namespace quorvel
