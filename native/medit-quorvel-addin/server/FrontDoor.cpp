#include "server/FrontDoor.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "server/AsciiText.h"
#include "server/Base64Url.h"
#include "server/Hmac.h"
#include "server/JsonResponse.h"
#include "server/connections/RequestFraming.h"

namespace quorvel {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

// What the proof's HMAC covers before the challenge: names the purpose and its
// version, so a proof is never a MAC that the token gives for anything else.
constexpr std::string_view kProofContext = "quorvel-bridge-proof-v1:";
constexpr std::size_t kShortestChallenge = 22;
constexpr std::size_t kLongestChallenge = 128;

// The names by which a client on this machine reaches the bridge.
constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "[::1]"};

bool isPortSuffix(std::string_view text) {
  if (text.empty() || text.front() != ':') return false;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host part of a Host value, or the whole value when it names no valid
// port. An IPv6 literal keeps its brackets; its colons are not a port.
std::string_view hostWithoutPort(std::string_view value) {
  std::size_t end = value.size();
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close != std::string_view::npos) end = close + 1;
  } else {
    const std::size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) end = colon;
  }
  if (end < value.size() && !isPortSuffix(value.substr(end))) return value;
  return value.substr(0, end);
}

bool isLoopbackHost(std::string_view value) {
  const std::string_view host = hostWithoutPort(value);
  for (const std::string_view loopback : kLoopbackHosts) {
    if (equalsIgnoringAsciiCase(host, loopback)) return true;
  }
  return false;
}

// Compares without leaving at the first differing byte, so the time taken does
// not tell how much of a guessed token was right.
bool equalInConstantTime(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace

bool hasLoopbackHost(const httplib::Headers& headers) {
  const auto [first, last] = headers.equal_range("Host");
  for (auto it = first; it != last; ++it) {
    if (!isLoopbackHost(it->second)) return false;
  }
  return true;
}

void answerForbiddenHost(httplib::Response& res) {
  sendError(res, 403, "forbidden host", medit::MEDIT_SUCCESS);
}

bool hasBearerToken(const httplib::Headers& headers, const std::string& token) {
  // The first Authorization header, read in place (a missing one reads as empty).
  const auto header = headers.find("Authorization");
  const std::string_view value =
      header == headers.end() ? std::string_view() : std::string_view(header->second);
  if (value.size() != kBearerPrefix.size() + token.size()) return false;
  if (value.substr(0, kBearerPrefix.size()) != kBearerPrefix) return false;
  return equalInConstantTime(value.substr(kBearerPrefix.size()), token);
}

bool answerConnectionRefusal(const httplib::Request& req, httplib::Response& res) {
  const auto field = req.headers.find(kRefusalField);
  if (field == req.headers.end()) return false;
  res.status = std::atoi(field->second.c_str());
  return true;
}

void answerUnauthorized(httplib::Response& res) {
  sendError(res, 401, "unauthorized", medit::MEDIT_SUCCESS);
}

void answerEscapedException(httplib::Response& res, std::exception_ptr exception) {
  std::string message = "internal error";
  try {
    if (exception) std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  const nlohmann::json body = {{"error", message}};
  res.status = 500;
  res.headers.erase("Content-Type");
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void answerHealth(httplib::Response& res) {
  // Polled often and never different: the compact text of
  // {"ok": true, "service": "medit-quorvel-addin"}, written once.
  static constexpr std::string_view kHealthText = R"({"ok":true,"service":"medit-quorvel-addin"})";
  res.status = 200;
  res.set_content(kHealthText.data(), kHealthText.size(), "application/json");
}

bool isValidChallenge(std::string_view challenge) {
  return challenge.size() >= kShortestChallenge && challenge.size() <= kLongestChallenge &&
         isBase64UrlText(challenge);
}

std::string bridgeProof(const std::string& token, std::string_view challenge) {
  std::string message(kProofContext);
  message += challenge;
  return base64UrlWithoutPadding(hmacSha256(token, message));
}

void addBridgeProof(const httplib::Request& req, httplib::Response& res,
                    const std::string& token) noexcept {
  try {
    // A repeated header is not one challenge: which of them to answer would
    // be a guess, so neither is.
    if (req.headers.count(kChallengeHeader) != 1) return;
    const std::string& challenge = req.headers.find(kChallengeHeader)->second;
    if (!isValidChallenge(challenge)) return;
    res.set_header(kProofHeader, bridgeProof(token, challenge));
  } catch (...) {
    // Without a proof (memory short) the client refuses the bridge; the
    // answer itself stands.
  }
}

}  // namespace quorvel
