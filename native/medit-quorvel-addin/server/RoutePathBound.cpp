/*
 * Stops overlong paths before route matching: a path of 256 bytes goes on as Unhandled, one of 257
 * is answered with 404.
 */
#include "server/RoutePathBound.h"

namespace quorvel {

bool hasRoutablePath(const httplib::Request& req) { return req.path.size() <= kRoutePathLimit; }

httplib::Server::HandlerResponse admitToRoutes(const httplib::Request& req,
                                               httplib::Response& res) {
  if (hasRoutablePath(req)) return httplib::Server::HandlerResponse::Unhandled;
  res.status = 404;
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace quorvel
