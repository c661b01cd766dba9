// The local bridge server: bound to 127.0.0.1 only, its requests parsed and
// routed by the HTTP library, its connections accepted, held and served by
// the bridge's own ConnectionFlow (accept loop, waiting room, workers), so
// that idle or slow peers hold no worker and cannot delay the unload.
//
// Ownership: HttpServer owns the library server and the flow; it is always
// held by std::unique_ptr and never copied or moved, because the request
// handlers refer to it by address. stop() (also run by the destructor)
// returns only once every thread of the flow has ended, so no handler of this
// server still runs after.
//
// Threads: construction, start(), stop(), abandon() and destruction run on
// the host's thread. Request handlers run on the worker threads, several at a
// time; they read only the token and the port, which never change.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/connections/ConnectionLimits.h"
#include "server/connections/RequestProcessor.h"

namespace quorvel {

class ConnectionFlow;

class HttpServer {
 public:
  // Stores the settings and creates the library server; nothing is bound yet.
  // `connections`: the connection layer's cap and deadlines (tests lower
  // them).
  HttpServer(int port, std::string token, ConnectionSettings connections = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Installs the route table, binds 127.0.0.1:port and starts the accept
  // loop. Throws std::runtime_error("bind 127.0.0.1:<port> failed") when the
  // system refuses the bind, and std::system_error when a thread cannot be
  // created. Called at most once per object.
  void start();

  // Stops listening; answers every request that had arrived, closes every
  // other connection at once, and returns when the last answer is written.
  // Only the first call after a successful bind has an effect; every other
  // call returns at once.
  void stop();

  // For a process that is ending, whose other threads the system has already
  // ended (process exit on Windows): waits for nothing, joins nothing,
  // closes and releases nothing. The destructor after it does nothing more.
  void abandon();

  // The port the listening socket is bound to (the system's choice for port 0),
  // or -1 when nothing is bound. For tests and diagnostics; the add-in itself
  // reports nothing.
  int boundPort() const;

  // Accepts that failed and were retried since the start (diagnostics, tests).
  std::uint64_t failedAccepts() const;

 private:
  void registerRoutes();
  void configureSockets();
  // The pre-routing handler's Host and Bearer checks on a head's fields.
  bool frontDoorAdmits(const httplib::Headers& fields) const;

  int port_;
  std::string token_;
  ConnectionSettings connections_;
  std::unique_ptr<RequestProcessor> server_;
  std::unique_ptr<ConnectionFlow> flow_;
  // The listening socket, recorded when the library creates it.
  std::atomic<socket_t> listenSocket_{INVALID_SOCKET};
};

}  // namespace quorvel
