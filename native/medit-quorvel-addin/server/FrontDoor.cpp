#include "server/FrontDoor.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "server/JsonResponse.h"

namespace quorvel {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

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

bool hasBearerToken(const httplib::Request& req, const std::string& token) {
  const std::string header = req.get_header_value("Authorization");
  const std::string_view value = header;
  if (value.size() != kBearerPrefix.size() + token.size()) return false;
  if (value.substr(0, kBearerPrefix.size()) != kBearerPrefix) return false;
  return equalInConstantTime(value.substr(kBearerPrefix.size()), token);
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
  sendJson(res, {{"ok", true}, {"service", "medit-quorvel-addin"}}, 200);
}

}  // namespace quorvel
