// The route table: what decides how each request of the bridge is answered.
// Registered once per server, before the bind, so no request arrives before
// every handler is in place.
#include "server/FrontDoor.h"
#include "server/HttpServer.h"

namespace quorvel {

void HttpServer::registerRoutes() {
  using httplib::Request;
  using httplib::Response;
  using HandlerResponse = httplib::Server::HandlerResponse;

  // Runs before the body is read and before any route is matched.
  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    if (hasBearerToken(req, token_)) return HandlerResponse::Unhandled;
    answerUnauthorized(res);
    return HandlerResponse::Handled;
  });
  server_->set_exception_handler([](const Request&, Response& res, std::exception_ptr exception) {
    answerEscapedException(res, exception);
  });

  server_->Get("/health", [](const Request&, Response& res) { answerHealth(res); });
}

}  // namespace quorvel
