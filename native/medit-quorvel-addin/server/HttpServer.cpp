#include "server/HttpServer.h"

#include <stdexcept>

#include "server/ListenSocket.h"
#include "server/WorkerPool.h"

namespace quorvel {
namespace {

constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr int kHighestPort = 65535;

// The resolver reads a port number beyond 16 bits modulo 65536 (70000 would
// bind 4464), so such a port is refused before it reaches the bind.
bool isTcpPort(int port) { return port >= 0 && port <= kHighestPort; }

}  // namespace

HttpServer::HttpServer(int port, std::string token)
    : port_(port),
      token_(std::move(token)),
      server_(std::make_unique<httplib::Server>()),
      connections_(std::make_shared<ConnectionLedger>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  registerRoutes();
  configureSockets();
  server_->new_task_queue = [connections = connections_] {
    return newLedgeredWorkerPool(connections);
  };
  if (!isTcpPort(port_) || !server_->bind_to_port(kLoopbackHost, port_)) {
    listenSocket_ = INVALID_SOCKET;  // the library has closed it
    throw std::runtime_error("bind " + std::string(kLoopbackHost) + ":" + std::to_string(port_) +
                             " failed");
  }
  running_.exchange(true);
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    listenerDone_ = true;
  });
}

void HttpServer::stop() {
  if (!running_.exchange(false)) return;
  // The library's stop would close the connections still waiting for a
  // worker unanswered: let every connection accepted so far be served first.
  connections_->waitForEarlierConnections();
  if (server_) endAcceptLoop();
  if (listener_.joinable()) listener_.join();
  listenSocket_ = INVALID_SOCKET;
}

void HttpServer::abandon() {
  running_ = false;
  if (listener_.joinable()) listener_.detach();
  // Freed with the process: its destructors could wait on locks that the
  // ended threads held.
  static_cast<void>(server_.release());
  static_cast<void>(new std::shared_ptr<ConnectionLedger>(std::move(connections_)));
}

int HttpServer::boundPort() const {
  const socket_t sock = listenSocket_.load();
  return sock == INVALID_SOCKET ? -1 : localPort(sock);
}

void HttpServer::configureSockets() {
  // Each answer goes out at once: without TCP_NODELAY the body, sent apart from
  // the headers, waits for the client's delayed ACK (about 40 ms on Linux).
  server_->set_tcp_nodelay(true);
  server_->set_socket_options([this](socket_t sock) {
    applyExclusiveBindOptions(sock);
    listenSocket_ = sock;
  });
}

// The library's stop() closes the socket only for a server that is inside its
// accept loop. A stop that comes right after start() may find the listener
// thread not there yet, so wait until it has entered the loop or given up.
void HttpServer::endAcceptLoop() {
  if (!listener_.joinable()) {
    // The thread was never created: nobody will ever close the bound socket.
    const socket_t sock = listenSocket_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) closeListenSocket(sock);
    return;
  }
  while (!listenerDone_) {
    if (server_->is_running()) {
      server_->stop();
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace quorvel
