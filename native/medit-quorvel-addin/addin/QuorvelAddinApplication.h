// The add-in's one application object, the implementation of the host's
// add-in application class. It owns the local bridge and makes sure it runs:
// every getInstance call and the command "ConnectQuorvel" start it unless a
// start attempt has already begun and not failed.
//
// Threads: getInstance, the command and destruction run on host threads. The
// started flag alone serialises start attempts; the server pointer is touched
// only behind it and by the destructor. Route handlers never touch this object.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "addin/MeditSdk.h"
#include "server/HttpServer.h"

namespace quorvel {

class QuorvelAddinApplication : public medit::MeditAddinApplication {
 public:
  QuorvelAddinApplication();
  ~QuorvelAddinApplication() override;

  // "ConnectQuorvel" (ASCII case ignored) starts the bridge if needed and
  // shows the outcome in a host message box; returns false only when the
  // start failed. Any other name returns true and does nothing.
  bool executeCommand(const std::string& commandName) override;

  // Always false; reads nothing.
  bool hostQuery() override;

  // Starts the bridge unless a start attempt has already begun and not
  // failed. True when it was already started or has just been started; false
  // when this attempt failed (the object is then ready for another attempt):
  // the bind was refused, or the build has no fallback token and neither the
  // environment nor the token file gave one.
  bool ensureServer();

 private:
  std::unique_ptr<HttpServer> server_;
  std::atomic<bool> started_{false};
};

}  // namespace quorvel
