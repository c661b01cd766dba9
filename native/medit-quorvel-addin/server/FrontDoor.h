// What every request meets before and around its route: the Host check, the
// Bearer check, the mapping of escaping exceptions to JSON 500 answers, and
// the health answer. The route table installs these; they keep no state.
#pragma once

#include <httplib.h>

#include <exception>
#include <string>

namespace quorvel {

// True when the request has no Host header, or when every Host header, without
// its port, is "127.0.0.1", "localhost" or "[::1]" (ASCII case ignored). A web
// page whose own host name has been rebound to 127.0.0.1 reaches the bridge as
// the same origin, but still names its own host here; such a request is
// refused before its token is looked at. A port is ":" and digits only.
bool hasLoopbackHost(const httplib::Request& req);

// 403 {"error":"forbidden host"}.
void answerForbiddenHost(httplib::Response& res);

// True when the request's Authorization header is exactly "Bearer " followed
// by `token`: same length, same bytes, case-sensitive, nothing trimmed. For a
// header of the expected length the comparison takes the same time whichever
// bytes differ.
bool hasBearerToken(const httplib::Request& req, const std::string& token);

// 401 {"error":"unauthorized"}.
void answerUnauthorized(httplib::Response& res);

// 500 {"error": what()} for a std::exception, {"error":"internal error"} for
// anything else, replacing whatever the route had set. A message that is not
// valid UTF-8 is sent with each invalid byte replaced by U+FFFD.
void answerEscapedException(httplib::Response& res, std::exception_ptr exception);

// 200 {"ok":true,"service":"medit-quorvel-addin"}.
void answerHealth(httplib::Response& res);

}  // namespace quorvel
