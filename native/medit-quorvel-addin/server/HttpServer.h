// The local bridge server: one cpp-httplib server bound to 127.0.0.1 only,
// with its accept loop on a listener thread of its own.
//
// Ownership: HttpServer owns the library server and the listener thread; it is
// always held by std::unique_ptr and never copied or moved, because the
// request handlers refer to it by address. stop() (also run by the destructor)
// returns only once the listener thread has ended, and the library winds down
// its worker pool before that, so no handler of this server still runs after.
//
// Threads: construction, start(), stop() and destruction run on the host's
// thread. Request handlers run on the library's worker threads, several at a
// time; they read only the token and the port, which never change.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace quorvel {

class ConnectionLedger;

class HttpServer {
 public:
  // Stores the settings and creates the library server; nothing is bound yet.
  HttpServer(int port, std::string token);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Installs the route table, binds 127.0.0.1:port and starts the listener
  // thread. Throws std::runtime_error("bind 127.0.0.1:<port> failed") when the
  // system refuses the bind, and std::system_error when the thread cannot be
  // created. Called at most once per object.
  void start();

  // Lets every connection accepted so far be answered (each ends within the
  // library's keep-alive and time-out limits), then stops listening and joins
  // the listener thread. Only the first call after a successful bind has an
  // effect; every other call returns at once.
  void stop();

  // For a process that is ending with the bridge's threads already ended by
  // the system: detaches the listener thread and gives up the library server
  // without touching it (no lock, no join, no socket call, nothing freed), so
  // that stop() and destruction then do nothing. Call it only when no thread
  // of this server can run any more.
  void abandon();

  // The port the listening socket is bound to (the system's choice for port 0),
  // or -1 when nothing is bound. For tests and diagnostics; the add-in itself
  // reports nothing.
  int boundPort() const;

 private:
  void registerRoutes();
  void configureSockets();
  void endAcceptLoop();

  int port_;
  std::string token_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::atomic<bool> running_{false};
  // Set by the listener thread when its accept loop has returned.
  std::atomic<bool> listenerDone_{false};
  // The listening socket, recorded when the library creates it.
  std::atomic<socket_t> listenSocket_{INVALID_SOCKET};
  // The connections the library's workers have been handed and not finished.
  std::shared_ptr<ConnectionLedger> connections_;
};

}  // namespace quorvel
