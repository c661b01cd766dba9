// The route table: what decides how each request of the bridge is answered.
// Registered once per server, before the bind, so no request arrives before
// every handler is in place.
#include "addin/BuildSettings.h"
#include "routes/CatalogRoutes.h"
#include "routes/DownloadRoute.h"
#include "routes/ExportRoute.h"
#include "routes/FilesRoute.h"
#include "server/AnswerFinish.h"
#include "server/FrontDoor.h"
#include "server/HttpServer.h"
#include "server/RoutePathBound.h"

namespace quorvel {

bool HttpServer::frontDoorAdmits(const httplib::Headers& fields) const {
  return hasLoopbackHost(fields) && hasBearerToken(fields, token_);
}

void HttpServer::registerRoutes() {
  using httplib::Request;
  using httplib::Response;
  using HandlerResponse = httplib::Server::HandlerResponse;

  // Every answer names the bridge's version, also those of the front door, the
  // exception mapping and the library's own 404: the library starts each
  // response with these headers.
  server_->set_default_headers({{"Quorvel-Bridge-Version", kPackageVersion}});

  // Runs before the body is read and before any route is matched. The
  // connection layer's refusals are answered first, then the Host check: a
  // page of a foreign site may hold the token too. The connection layer runs
  // the same two checks on the same fields as soon as a head is whole
  // (frontDoorAdmits), and hands on a refused request with its head alone;
  // a head it admitted is not checked again.
  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    if (answerConnectionRefusal(req, res)) return HandlerResponse::Handled;
    if (RequestProcessor::servingAdmittedHead()) return admitToRoutes(req, res);
    if (!hasLoopbackHost(req)) {
      answerForbiddenHost(res);
      return HandlerResponse::Handled;
    }
    if (hasBearerToken(req, token_)) return admitToRoutes(req, res);
    answerUnauthorized(res);
    return HandlerResponse::Handled;
  });
  // Runs on every answer the library writes, after the route, the front
  // door's refusals, the exception mapping and the library's own 404 alike,
  // for HEAD too: a client can ask for the proof without its token. The
  // answer's coding and headers are the bridge's (finishAnswer).
  server_->set_post_routing_handler([this](const Request& req, Response& res) {
    finishAnswer(req, res);
    addBridgeProof(req, res, token_);
  });
  server_->set_exception_handler([](const Request&, Response& res, std::exception_ptr exception) {
    answerEscapedException(res, exception);
  });

  server_->Get("/health", [](const Request&, Response& res) { answerHealth(res); });
  server_->Get("/medit/info", answerMeditInfo);
  server_->Get("/case/current", answerCurrentCase);
  server_->Get("/cases", answerCases);
  server_->Get(R"(/case/(\d+))", answerCase);
  server_->Get(R"(/case/(\d+)/files)", answerCaseFiles);
  server_->Get(R"(/case/(\d+)/form)", answerCaseForm);
  server_->Get(R"(/case/(\d+)/bridges)", answerCaseBridges);
  server_->Get(R"(/patient/(\d+))", answerPatient);
  server_->Post(R"(/case/(\d+)/export-scans)", answerExportScans);
  server_->Post(R"(/case/(\d+)/download)", answerDownload);
}

}  // namespace quorvel
