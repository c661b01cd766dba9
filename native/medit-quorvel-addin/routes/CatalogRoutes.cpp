/*
 * Answers the catalogue requests by calling the host, parsing the JSON text it returns and sending
 * that on, in places with a field added. A failed host call normally ends the handler with an
 * error answer, but a failed language call or a failed read of one listed case only leaves that
 * part out. The three detail routes share answerDetail and differ in a constant record; the
 * listing has its limit judged before it asks the host for anything.
 */
#include "routes/CatalogRoutes.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "addin/MeditSdk.h"
#include "routes/RequestHelpers.h"
#include "server/IntegerText.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;

constexpr int kDefaultLimit = 50;
constexpr int kMaximumLimit = 200;

bool failed(medit::MeditErrorCode code) { return code != medit::MEDIT_SUCCESS; }

// One of the three detail routes: which host call fills the
// document, and how its failure is answered.
struct DetailRoute {
  medit::MeditErrorCode (*read)(int, std::string&);
  int failureStatus;
  const char* failureMessage;
};

// Not constexpr: on Windows the SDK functions are imported, and their
// addresses are known only at load time.
const DetailRoute kCaseDetail{&api::getCaseItemInfo, 404, "case not found"};
const DetailRoute kFormDetail{&api::getFormInfo, 502, "getFormInfo failed"};
const DetailRoute kPatientDetail{&api::getPatientInfo, 404, "patient not found"};

// Calls the host through the route's function pointer; the text is parsed only after a success
// code, and a failure takes its status and message from the route.
void answerDetail(const DetailRoute& route, const httplib::Request& req, httplib::Response& res) {
  const int id = pathId(req);
  std::string text;
  const medit::MeditErrorCode code = route.read(id, text);
  if (failed(code)) {
    sendError(res, route.failureStatus, route.failureMessage, code);
    return;
  }
  sendJson(res, parseSdkJson(text), 200);
}

// The effective limit of a listing, or nothing after a 400 answer.
bool readLimit(const httplib::Request& req, httplib::Response& res, int& limit) {
  limit = kDefaultLimit;
  if (req.has_param("limit")) {
    try {
      limit = toInt32(req.get_param_value("limit"));  // the first value counts
    } catch (const std::exception&) {
      // No host call has been made yet, so the code sent along is the success value.
      sendError(res, 400, "invalid limit", medit::MEDIT_SUCCESS);
      return false;
    }
  }
  // Catches 0 and negative numbers, which would turn into a huge count when cast to std::size_t in
  // answerCases.
  if (limit <= 0) {
    sendError(res, 400, "limit must be positive", medit::MEDIT_SUCCESS);
    return false;
  }
  // Too large a limit is lowered, not refused: 500 becomes 200, and the answer's "limit" shows
  // 200.
  limit = std::min(limit, kMaximumLimit);
  return true;
}

}  // namespace

void answerMeditInfo(const httplib::Request&, httplib::Response& res) {
  std::string information;
  const medit::MeditErrorCode code = api::getMeditLinkInformations(information);
  if (failed(code)) {
    sendError(res, 502, "getMeditLinkInformations failed", code);
    return;
  }
  std::string language;
  // A failure here is no error for the caller: the answer goes out without "currentLanguage".
  const bool hasLanguage = !failed(api::getCurrentLanguage(language));
  json body = parseSdkJson(information);
  if (hasLanguage) {
    // null becomes an object; any other non-object throws the library's type_error.
    body["currentLanguage"] = std::move(language);
  }
  sendJson(res, body, 200);
}

void answerCurrentCase(const httplib::Request&, httplib::Response& res) {
  int caseItemID = 0;
  medit::MeditErrorCode code = api::getCaseItemID(caseItemID);
  if (failed(code)) {
    sendError(res, 404, "no current case", code);
    return;
  }
  std::string info;
  // The host has just named this case, so a failure now is answered as a host error (502), unlike
  // the 404 for having no current case.
  code = api::getCaseItemInfo(caseItemID, info);
  if (failed(code)) {
    sendError(res, 502, "getCaseItemInfo failed", code);
    return;
  }
  json body = parseSdkJson(info);
  // Replaces a "caseItemID" the host's document may already carry, so the answer holds the ID that
  // was asked for.
  body["caseItemID"] = caseItemID;
  sendJson(res, body, 200);
}

void answerCases(const httplib::Request& req, httplib::Response& res) {
  int limit = 0;
  if (!readLimit(req, res, limit)) return;

  std::vector<int> ids;
  const medit::MeditErrorCode code = api::getCaseItemIDs(ids);
  if (failed(code)) {
    sendError(res, 502, "getCaseItemIDs failed", code);
    return;
  }
  const std::size_t total = ids.size();
  const std::size_t taken = std::min(total, static_cast<std::size_t>(limit));

  json::array_t cases;
  cases.reserve(taken);
  // From the very last ID towards the front; the IDs before the last `taken` are never read.
  for (std::size_t i = 0; i < taken; ++i) {
    // With 5 IDs and a limit of 2 this reads ids[4], then ids[3]. Since i stays below `taken`,
    // which is at most `total`, the unsigned subtraction cannot wrap.
    const int caseItemID = ids[total - 1 - i];
    std::string info;
    if (failed(api::getCaseItemInfo(caseItemID, info))) continue;  // left out without a trace
    json entry = parseSdkJson(info);
    entry["caseItemID"] = caseItemID;
    cases.push_back(std::move(entry));
  }

  json body = json::object();
  body["cases"] = std::move(cases);
  body["limit"] = limit;
  body["total"] = total;
  // Compares IDs, not entries sent: 60 IDs under the default limit give total 60 and truncated
  // true. Cases skipped in the loop change neither value, so "cases" can be shorter than both
  // numbers suggest.
  body["truncated"] = total > taken;
  sendJson(res, body, 200);
}

void answerCase(const httplib::Request& req, httplib::Response& res) {
  answerDetail(kCaseDetail, req, res);
}

void answerCaseForm(const httplib::Request& req, httplib::Response& res) {
  answerDetail(kFormDetail, req, res);
}

void answerPatient(const httplib::Request& req, httplib::Response& res) {
  answerDetail(kPatientDetail, req, res);
}

void answerCaseBridges(const httplib::Request& req, httplib::Response& res) {
  const int caseItemID = pathId(req);
  std::vector<std::vector<int>> bridges;
  const medit::MeditErrorCode code = api::getBridges(caseItemID, bridges);
  if (failed(code)) {
    sendError(res, 502, "getBridges failed", code);
    return;
  }
  json::array_t body;
  body.reserve(bridges.size());
  for (const std::vector<int>& bridge : bridges) {
    // Parentheses pick the iterator-range constructor, which makes one JSON number per integer;
    // braces could be taken as a list of two elements.
    json::array_t numbers(bridge.begin(), bridge.end());
    body.emplace_back(std::move(numbers));
  }
  sendJson(res, json(std::move(body)), 200);
}

}  // namespace quorvel
