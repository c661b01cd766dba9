/*
 * Turns request text into values: a malformed body comes back as an empty optional, while a bad
 * path ID leaves as an exception.
 */
#include "routes/RequestHelpers.h"

#include <exception>

#include "addin/MeditSdk.h"
#include "server/IntegerText.h"
#include "server/JsonResponse.h"

namespace quorvel {

int pathId(const httplib::Request& req) {
  // Entry 0 is the whole matched path, so the first capture sits at 1.
  const std::string capture = req.matches.size() > 1 ? req.matches[1].str() : std::string();
  return toInt32(capture);
}

std::optional<nlohmann::json> parseJsonBody(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parseObjectBodyOrEmpty(const std::string& text) {
  if (text.empty()) return nlohmann::json::object();
  std::optional<nlohmann::json> body = parseJsonBody(text);
  // The body [1] parses but is refused here; a failed parse is already empty and falls through.
  if (body && !body->is_object()) return std::nullopt;
  return body;
}

void refuseRequest(httplib::Response& res, int status, const std::string& message) {
  sendError(res, status, message, medit::MEDIT_SUCCESS);
}

}  // namespace quorvel
