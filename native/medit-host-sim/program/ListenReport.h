// With --report-listening: tells, after each call that may start the bridge,
// whether something of this process now listens on the port the add-in is
// configured with, as an event that a test script can wait for:
//   {"event":"listening","port":N}
//   {"event":"not-listening","port":N,"reason":R}
// R is "taken" (another program accepted connections on the port before the
// call, so the add-in's bind could not have it), "no-answer" (nothing accepts
// connections there within a second after the call: the bind failed, or the
// add-in did not start the bridge) or "not-a-port" (the configured value is
// outside 1-65535, which cannot be probed; with 0 the system may have given
// the bridge a port that nobody is told).
//
// The stand-in learns the port as the add-in does, from MEDIT_LOCAL_PORT
// (which it passes through untouched), and probes 127.0.0.1 with connections
// that send nothing. Once "listening" has been reported nothing more is
// probed or printed: the add-in never stops its bridge before the unload.
#pragma once

#include <optional>
#include <string>

#include "EventWriter.h"

namespace medit_host {

// The port that the add-in reads from MEDIT_LOCAL_PORT's `text` (nothing:
// not set): the number that std::stoi reads in base 10 (leading white space
// skipped, an optional sign, the digits up to the first other character),
// 38420 when there is none or it does not fit in 32 bits.
int configuredBridgePort(const std::optional<std::string>& text);

class ListenReport {
 public:
  explicit ListenReport(int port) : port_(port) {}

  // Before a call that may start the bridge: notes whether another program
  // accepts connections on the port already.
  void beforeCall();

  // After that call: prints the event, unless "listening" was printed before.
  void afterCall(EventWriter& events);

 private:
  int port_;
  bool takenBefore_ = false;
  bool listening_ = false;
};

}  // namespace medit_host
