// The longest request path that the route table is given. The library matches
// each path against the routes' regular expressions with std::regex, whose
// matcher recurses on the worker's stack for every byte of the path (a few
// hundred bytes of stack per byte of path with GCC's library, measured by the
// stack-depth tests): a path of the thousands of bytes that a request line
// allows would exhaust a 1 MiB stack. Every route's path is short, so a longer
// path is answered before any pattern sees it, as a path that matches no route
// is: the library's 404 with an empty body.
//
// The bound counts the path as the library hands it to the routes (percent-
// decoded, without the query). kRoutePathLimit is eight times the longest
// path a route can use with a 32-bit case ID ("/case/2147483647/export-scans",
// 29 bytes).
#pragma once

#include <httplib.h>

#include <cstddef>

namespace quorvel {

constexpr std::size_t kRoutePathLimit = 256;

// True when the request's path is at most kRoutePathLimit bytes long.
bool hasRoutablePath(const httplib::Request& req);

// For a request that has passed the Host and Bearer checks: Unhandled (on to
// the routes) when its path is routable, otherwise Handled with a 404 and an
// empty body, the answer the library gives a path that matches no route.
httplib::Server::HandlerResponse admitToRoutes(const httplib::Request& req, httplib::Response& res);

}  // namespace quorvel
