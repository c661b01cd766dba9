// What every request meets before and around its route: the Host check, the
// Bearer check, the mapping of escaping exceptions to JSON 500 answers, the
// health answer, and the proof that lets a client tell the bridge from
// another program on its port before it sends the token. The route table
// installs these; they keep no state.
#pragma once

#include <httplib.h>

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// True when the request has no Host header, or when every Host header, without
// its port, is "127.0.0.1", "localhost" or "[::1]" (ASCII case ignored). A web
// page whose own host name has been rebound to 127.0.0.1 reaches the bridge as
// the same origin, but still names its own host here; such a request is
// refused before its token is looked at. A port is ":" and digits only.
bool hasLoopbackHost(const httplib::Headers& headers);
inline bool hasLoopbackHost(const httplib::Request& req) { return hasLoopbackHost(req.headers); }

// 403 {"error":"forbidden host"}.
void answerForbiddenHost(httplib::Response& res);

// True when the request's Authorization header is exactly "Bearer " followed
// by `token`: same length, same bytes, case-sensitive, nothing trimmed. For a
// header of the expected length the comparison takes the same time whichever
// bytes differ.
bool hasBearerToken(const httplib::Headers& headers, const std::string& token);
inline bool hasBearerToken(const httplib::Request& req, const std::string& token) {
  return hasBearerToken(req.headers, token);
}

// True when the request is the connection layer's refusal (a request that
// cannot be served, framed by the bridge: see refusalRequest); `res` then
// holds its status and an empty body. Runs before the Host and Bearer checks.
bool answerConnectionRefusal(const httplib::Request& req, httplib::Response& res);

// 401 {"error":"unauthorized"}.
void answerUnauthorized(httplib::Response& res);

// 500 {"error": what()} for a std::exception, {"error":"internal error"} for
// anything else, replacing whatever the route had set. A message that is not
// valid UTF-8 is sent with each invalid byte replaced by U+FFFD.
void answerEscapedException(httplib::Response& res, std::exception_ptr exception);

// 200 {"ok":true,"service":"medit-quorvel-addin"}.
void answerHealth(httplib::Response& res);

// The request header a client puts its challenge in, and the answer header
// that carries the bridge's proof.
inline constexpr char kChallengeHeader[] = "Quorvel-Challenge";
inline constexpr char kProofHeader[] = "Quorvel-Proof";

// True for a challenge the bridge answers: 22 to 128 characters of
// A-Z a-z 0-9 - _ (at least 128 bits of a client's randomness in base64url).
bool isValidChallenge(std::string_view challenge);

// base64url without padding of HMAC-SHA256(key = token, message =
// "quorvel-bridge-proof-v1:" + challenge). Throws std::runtime_error when the
// platform's HMAC fails.
std::string bridgeProof(const std::string& token, std::string_view challenge);

// Sets the Quorvel-Proof header on `res` when the request carries exactly one
// Quorvel-Challenge header and its value is a valid challenge; anything else
// (no header, a value of another form, the header twice) leaves `res` as it
// is. Runs on every answer, whatever its status; never throws (an HMAC
// failure leaves the answer without proof).
void addBridgeProof(const httplib::Request& req, httplib::Response& res,
                    const std::string& token) noexcept;

}  // namespace quorvel
