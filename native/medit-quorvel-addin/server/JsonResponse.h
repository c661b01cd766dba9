// JSON answers and the embedding of SDK info strings, shared by every route
// of the bridge.
//
// Answers are the compact text of one JSON document of any nesting depth (raw
// UTF-8, object keys in ascending byte order) with the content type
// "application/json". The writer checks UTF-8 strictly: a string that is not
// valid UTF-8 makes sendJson and sendError throw nlohmann::json::type_error,
// which the exception mapping of the route table answers with status 500.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "addin/MeditSdk.h"

namespace quorvel {

// Sets the status and the body to the compact text of `body`.
void sendJson(httplib::Response& res, const nlohmann::json& body, int status);

// Answers {"error": message}, with "meditErrorCode" added only when the host's
// code is not 0 (callers without a host failure pass medit::MEDIT_SUCCESS).
void sendError(httplib::Response& res, int status, const std::string& message,
               medit::MeditErrorCode meditErrorCode);

// The JSON value of an SDK info string (any JSON type), or {"raw": text} when
// the text is not exactly one strict JSON document. Never throws.
nlohmann::json parseSdkJson(const std::string& text);

}  // namespace quorvel
