#include "server/JsonResponse.h"

#include "server/JsonText.h"

namespace quorvel {
namespace {

constexpr char kJsonContentType[] = "application/json";

}  // namespace

void sendJson(httplib::Response& res, const nlohmann::json& body, int status) {
  res.status = status;
  // What set_content does, with the text moved in rather than copied: the
  // answer for a case of thousands of files is megabytes.
  res.body = compactJsonText(body);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", kJsonContentType);
}

void sendError(httplib::Response& res, int status, const std::string& message,
               medit::MeditErrorCode meditErrorCode) {
  nlohmann::json body = {{"error", message}};
  if (meditErrorCode != medit::MEDIT_SUCCESS) {
    body["meditErrorCode"] = static_cast<int>(meditErrorCode);
  }
  sendJson(res, body, status);
}

nlohmann::json parseSdkJson(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (...) {
    return nlohmann::json{{"raw", text}};
  }
}

}  // namespace quorvel
