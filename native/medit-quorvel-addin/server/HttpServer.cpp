#include "server/HttpServer.h"

#include <stdexcept>

#include "server/connections/ConnectionFlow.h"
#include "server/connections/ListenSocket.h"
#include "server/connections/RequestProcessor.h"

namespace quorvel {
namespace {

constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr int kHighestPort = 65535;

// The resolver reads a port number beyond 16 bits modulo 65536 (70000 would
// bind 4464), so such a port is refused before it reaches the bind.
bool isTcpPort(int port) { return port >= 0 && port <= kHighestPort; }

}  // namespace

HttpServer::HttpServer(int port, std::string token, ConnectionSettings connections)
    : port_(port),
      token_(std::move(token)),
      connections_(connections),
      server_(std::make_unique<RequestProcessor>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  registerRoutes();
  configureSockets();
  if (!isTcpPort(port_) || !server_->bind_to_port(kLoopbackHost, port_)) {
    listenSocket_ = INVALID_SOCKET;  // the library has closed it
    throw std::runtime_error("bind " + std::string(kLoopbackHost) + ":" + std::to_string(port_) +
                             " failed");
  }
  widenListenQueue(listenSocket_.load());
  try {
    flow_ = std::make_unique<ConnectionFlow>(
        listenSocket_.load(), *server_,
        [this](const httplib::Headers& fields) { return frontDoorAdmits(fields); },
        CPPHTTPLIB_THREAD_POOL_COUNT, connections_);
    flow_->start();
  } catch (...) {
    flow_.reset();
    closeListenSocket(listenSocket_.exchange(INVALID_SOCKET));
    throw;
  }
}

void HttpServer::stop() {
  if (!flow_) return;
  flow_->stop();
  flow_.reset();
  // The library closes the listening socket only inside its own accept loop,
  // which the bridge does not run.
  const socket_t sock = listenSocket_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) closeListenSocket(sock);
}

void HttpServer::abandon() {
  if (flow_) {
    flow_->abandon();
    static_cast<void>(flow_.release());  // NOLINT(bugprone-unused-return-value): left to the exit
  }
  static_cast<void>(server_.release());  // NOLINT(bugprone-unused-return-value): left to the exit
  listenSocket_ = INVALID_SOCKET;
}

int HttpServer::boundPort() const {
  const socket_t sock = listenSocket_.load();
  return sock == INVALID_SOCKET ? -1 : localPort(sock);
}

std::uint64_t HttpServer::failedAccepts() const { return flow_ ? flow_->failedAccepts() : 0; }

void HttpServer::configureSockets() {
  // The listening socket's TCP_NODELAY; every accepted connection gets its
  // own in the flow (Windows does not pass it on).
  server_->set_tcp_nodelay(true);
  server_->set_socket_options([this](socket_t sock) {
    applyExclusiveBindOptions(sock);
    listenSocket_ = sock;
  });
}

}  // namespace quorvel
