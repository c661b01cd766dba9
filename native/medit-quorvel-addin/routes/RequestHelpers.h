// Reading a route's request and refusing it: the case or patient ID of the
// path, the two ways the routes take a JSON body, and an error answer that
// carries no host code. None of them keeps state; all run on the request's
// worker thread.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel {

// The route's first capture read as a signed 32-bit integer (leading zeros
// allowed). Throws std::invalid_argument("invalid stoi argument") for an empty
// capture and std::out_of_range("stoi argument out of range") beyond 32 bits;
// routes call it first, outside any try block, so the exception mapping
// answers these with 500.
int pathId(const httplib::Request& req);

// The whole body as one strict JSON document of any type. Nothing when it does
// not parse; the empty body does not parse either.
std::optional<nlohmann::json> parseJsonBody(const std::string& text);

// The empty body as the empty object; any other body must be one strict JSON
// document that is an object. Nothing otherwise.
std::optional<nlohmann::json> parseObjectBodyOrEmpty(const std::string& text);

// Answers {"error": message} with `status` and no "meditErrorCode": for what
// the request asked, not for a failing host call.
void refuseRequest(httplib::Response& res, int status, const std::string& message);

}  // namespace quorvel
