// Route tests of the case catalogue, through a real bridge
// over the SDK stand-in: exact answers, and via the stand-in's call log which
// host calls each request made.
#include "routes/CatalogRoutes.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::expectAnswer;

// The text of the JSON library's type error when a value of this kind is given
// a string key: what the exception mapping answers for a non-object document.
std::string typeErrorFor(json value) {
  // In nlohmann::json, operator[] with a string key turns null into an object and works on an
  // object, but throws type_error on an array, string, number or boolean. The parameter is a copy,
  // so the assignment leaves the caller's value alone.
  try {
    value["key"] = 1;
  } catch (const json::type_error& e) {
    // The message names the JSON type and not the content, so json::array() yields the text
    // expected for "[1]" and "[1,2]" alike. Taking it from the library keeps the expected bodies
    // right if its wording changes.
    return e.what();
  }
  // Reached for null or an object, where the assignment succeeds. The returned text then matches
  // no real answer, so a table row with a wrong kind fails visibly instead of passing.
  return "no type error for " + value.dump();
}

// Going through json rather than joining strings escapes quotes and other special characters in
// the text as the JSON library does.
std::string errorBody(const std::string& text) { return json{{"error", text}}.dump(); }

// Adds to the bridge fixture a reader for the one host call whose order and number matter most to
// the listing tests. A test starts a bridge over a described workstation, sends requests and then
// compares the call log, so the log must hold nothing from an earlier request when the comparison
// runs.
class CatalogRoutes : public testing::BridgeFixture {
 protected:
  // The IDs that getCaseItemInfo was asked for, in order.
  std::vector<int> caseInfoIdsRead() const {
    // Log order is kept and repeats are not removed, so a case read twice or in the wrong order
    // fails the comparison. The ID is the first argument of the logged call; at() throws if a line
    // lacks it.
    std::vector<int> ids;
    for (const json& line : calls("getCaseItemInfo"))
      ids.push_back(line.at("args").at(0).get<int>());
    return ids;
  }
};

// ---------------------------------------------------------------- /medit/info

TEST_F(CatalogRoutes, MeditInfoAddsTheCurrentLanguageOnlyWhenTheHostGivesIt) {
  // hostCalls() gives one text per call, the name followed by its arguments, and vectors compare
  // in order. The information must therefore be asked for before the language.
  const std::vector<std::string> bothCalls = {"getMeditLinkInformations []",
                                              "getCurrentLanguage []"};
  // Bodies are compared as exact text, and the JSON library sorts object keys by byte, so upper
  // case comes first: "Product", "Version", "currentLanguage". The language can be added to an
  // object or to null; an array, string or number answers 500, but only if a language arrived. In
  // the array row whose language call fails with code 2, no key is set and "[]" goes out with 200.
  const struct {
    const char* what;
    const char* workstation;
    int status;
    std::string body;
    std::vector<std::string> calls;
  } rows[] = {
      {"host keys kept, host's own currentLanguage replaced",
       R"({"information": {"Version": "3.2.1", "Product": "메디트 링크", "currentLanguage": "en"},
           "language": "ko-KR"})",
       200, R"({"Product":"메디트 링크","Version":"3.2.1","currentLanguage":"ko-KR"})", bothCalls},
      {"text that is not JSON", R"({"information": "Medit Link 3.2", "language": "ko-KR"})", 200,
       R"({"currentLanguage":"ko-KR","raw":"Medit Link 3.2"})", bothCalls},
      {"failing language call: the information exactly as parsed",
       R"({"information": {"Version": "3.2.1", "currentLanguage": "en"}, "language": "ko-KR",
           "failures": [{"call": "getCurrentLanguage", "code": 4}]})",
       200, R"({"Version":"3.2.1","currentLanguage":"en"})", bothCalls},
      {"no language on the host", R"({"information": {"Version": "3.2.1"}})", 200,
       R"({"Version":"3.2.1"})", bothCalls},
      {"null takes the language", R"({"information": "null", "language": "en-US"})", 200,
       R"({"currentLanguage":"en-US"})", bothCalls},
      {"array with a language: type error", R"({"information": "[]", "language": "ko-KR"})", 500,
       errorBody(typeErrorFor(json::array())), bothCalls},
      {"array without a language: sent unchanged",
       R"({"information": "[]", "language": "ko-KR",
           "failures": [{"call": "getCurrentLanguage", "code": 2}]})",
       200, "[]", bothCalls},
      {"string with a language: type error",
       R"({"information": "\"Medit Link\"", "language": "ko-KR"})", 500,
       errorBody(typeErrorFor(json("Medit Link"))), bothCalls},
      {"number with a language: type error", R"({"information": "42", "language": "ko-KR"})", 500,
       errorBody(typeErrorFor(json(42))), bothCalls},
      {"failing information call: no language asked",
       R"({"information": {"Version": "3.2.1"}, "language": "ko-KR",
           "failures": [{"call": "getMeditLinkInformations", "code": 8}]})",
       502,
       R"({"error":"getMeditLinkInformations failed","meditErrorCode":8})",
       {"getMeditLinkInformations []"}},
      {"no information on the host",
       R"({"language": "ko-KR"})",
       502,
       R"({"error":"getMeditLinkInformations failed","meditErrorCode":1})",
       {"getMeditLinkInformations []"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row describes its own workstation, so each needs a new bridge. The log is not cleared
    // here, so the call comparison below relies on a fresh start leaving no calls from the row
    // before.
    startBridge(json::parse(row.workstation));
    expectAnswer(get("/medit/info"), row.status, row.body);
    EXPECT_EQ(hostCalls(), row.calls);
  }
}

// -------------------------------------------------------------- /case/current

TEST_F(CatalogRoutes, CurrentCaseTagsTheOpenCaseWithItsId) {
  const std::vector<std::string> bothCalls = {"getCaseItemID []", "getCaseItemInfo [12]"};
  // The ID written into the answer is the one getCaseItemID returned, so a host document with 99
  // comes back with 12. A failure of that first call is a 404 and ends the request after one call,
  // while a failure to read the case it named is a 502 after two. ID 0 shows that zero is not
  // taken to mean "no case".
  const struct {
    const char* what;
    const char* workstation;
    int status;
    std::string body;
    std::vector<std::string> calls;
  } rows[] = {
      {"host's caseItemID replaced",
       R"({"currentCase": 12,
           "cases": [{"id": 12, "info": {"CaseName": "Crown 11", "caseItemID": 99}}]})",
       200, R"({"CaseName":"Crown 11","caseItemID":12})", bothCalls},
      {"text that is not JSON",
       R"({"currentCase": 12, "cases": [{"id": 12, "info": "case twelve"}]})", 200,
       R"({"caseItemID":12,"raw":"case twelve"})", bothCalls},
      {"null takes the ID", R"({"currentCase": 12, "cases": [{"id": 12, "info": "null"}]})", 200,
       R"({"caseItemID":12})", bothCalls},
      {"array: type error", R"({"currentCase": 12, "cases": [{"id": 12, "info": "[1]"}]})", 500,
       errorBody(typeErrorFor(json::array())), bothCalls},
      {"string: type error", R"({"currentCase": 12, "cases": [{"id": 12, "info": "\"Crown\""}]})",
       500, errorBody(typeErrorFor(json("Crown"))), bothCalls},
      {"ID 0 used unchanged",
       R"({"currentCase": 0, "cases": [{"id": 0, "info": {"CaseName": "Zero"}}]})",
       200,
       R"({"CaseName":"Zero","caseItemID":0})",
       {"getCaseItemID []", "getCaseItemInfo [0]"}},
      {"no case open",
       R"({"cases": [{"id": 12, "info": {}}],
           "failures": [{"call": "getCaseItemID", "code": 3}]})",
       404,
       R"({"error":"no current case","meditErrorCode":3})",
       {"getCaseItemID []"}},
      {"no current case on the host",
       R"({"cases": [{"id": 12, "info": {}}]})",
       404,
       R"({"error":"no current case","meditErrorCode":1})",
       {"getCaseItemID []"}},
      {"its information cannot be read",
       R"({"currentCase": 12, "cases": [{"id": 12, "info": {}}],
           "failures": [{"call": "getCaseItemInfo", "id": 12, "code": 9}]})",
       502, R"({"error":"getCaseItemInfo failed","meditErrorCode":9})", bothCalls},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    startBridge(json::parse(row.workstation));
    expectAnswer(get("/case/current"), row.status, row.body);
    // Checks more than the answer: in the rows without an open case, a getCaseItemInfo call after
    // the failed getCaseItemID would show up here as an extra entry.
    EXPECT_EQ(hostCalls(), row.calls);
  }
}

// --------------------------------------------------------------------- /cases

// The host's IDs are [4, 9, 2].
json threeCases() {
  // There is no "caseIds" list here, so the host's ID order follows the order of the cases. The
  // IDs are deliberately unsorted: an answer of 2, 9, 4 can come from walking the list backwards
  // but not from sorting it either way.
  return json::parse(R"({"cases": [{"id": 4, "info": {"CaseName": "A"}},
                                    {"id": 9, "info": {"CaseName": "B"}},
                                    {"id": 2, "info": {"CaseName": "C"}}]})");
}

// Builds the expected body for threeCases() and no other workstation, since the total is fixed at
// 3. The ids go in answer order, and limit is the value the bridge applied, not the one requested:
// "?limit=1000" expects 200.
std::string listing(const std::vector<int>& ids, int limit, bool truncated) {
  // The entries already carry the caseItemID that the route adds. An ID outside this map makes
  // at() throw, so a mistyped row cannot pass unnoticed.
  const std::map<int, json> entries = {{4, {{"CaseName", "A"}, {"caseItemID", 4}}},
                                       {9, {{"CaseName", "B"}, {"caseItemID", 9}}},
                                       {2, {{"CaseName", "C"}, {"caseItemID", 2}}}};
  // Starting from an explicit array makes an empty list print as "[]"; a default json value would
  // print as "null".
  json cases = json::array();
  for (int id : ids) cases.push_back(entries.at(id));
  return json{{"cases", cases}, {"limit", limit}, {"total", 3}, {"truncated", truncated}}.dump();
}

TEST_F(CatalogRoutes, ListingLimitTable) {
  // One bridge serves all rows because the workstation stays the same; the log is cleared before
  // each request instead.
  startBridge(threeCases());
  // Two different refusals: this one is for text that gives an int of zero or less, the next for
  // text that gives no int at all or one outside the 32-bit range.
  const std::string notPositive = R"({"error":"limit must be positive"})";
  const std::string invalid = R"({"error":"invalid limit"})";
  // The number is read from the start of the text and the rest is ignored, so "10abc" is 10 and
  // "2.9" is 2. Without a limit 50 applies, and larger values are cut to 200. The range edges
  // differ: 2147483647 is valid and cut, 2147483648 is invalid, while -2147483648 still fits an
  // int and is refused as not positive. With three cases, limit 3 is not truncated and limit 2 is.
  const struct {
    const char* query;
    int status;
    std::string body;
  } rows[] = {
      {"", 200, listing({2, 9, 4}, 50, false)},
      {"?other=1", 200, listing({2, 9, 4}, 50, false)},
      {"?limit=1000", 200, listing({2, 9, 4}, 200, false)},
      {"?limit=2147483647", 200, listing({2, 9, 4}, 200, false)},
      {"?limit=200", 200, listing({2, 9, 4}, 200, false)},
      {"?limit=3", 200, listing({2, 9, 4}, 3, false)},
      {"?limit=2", 200, listing({2, 9}, 2, true)},
      {"?limit=1", 200, listing({2}, 1, true)},
      {"?limit=10abc", 200, listing({2, 9, 4}, 10, false)},
      {"?limit=2.9", 200, listing({2, 9}, 2, true)},
      {"?limit=%2B2", 200, listing({2, 9}, 2, true)},     // "+2"
      {"?limit=%20%202", 200, listing({2, 9}, 2, true)},  // leading white space
      {"?limit=0002", 200, listing({2, 9}, 2, true)},
      {"?limit=2&limit=abc", 200, listing({2, 9}, 2, true)},  // the first value counts
      {"?limit=abc&limit=2", 400, invalid},
      {"?limit=0", 400, notPositive},
      {"?limit=-0", 400, notPositive},
      {"?limit=-3", 400, notPositive},
      {"?limit=-2147483648", 400, notPositive},
      {"?limit=", 400, invalid},
      {"?limit", 400, invalid},
      {"?limit=abc", 400, invalid},
      {"?limit=%20", 400, invalid},
      {"?limit=-", 400, invalid},
      {"?limit=x5", 400, invalid},
      {"?limit=2147483648", 400, invalid},
      {"?limit=-2147483649", 400, invalid},
      {"?limit=99999999999999999999", 400, invalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    // Without this the counts below would include the calls of earlier rows.
    clearCallLog();
    expectAnswer(get(std::string("/cases") + row.query), row.status, row.body);
    if (row.status == 400) {
      EXPECT_TRUE(callLog().empty());  // refused before any host call
    } else {
      EXPECT_EQ(calls("getCaseItemIDs").size(), 1u);
      // One call for the ID list plus one per listed case, so "?limit=2" makes three. The count
      // follows from the body because all three cases are readable; an unreadable one would cost a
      // call without giving an entry.
      EXPECT_EQ(callLog().size(), 1 + json::parse(row.body)["cases"].size());
    }
  }
}

TEST_F(CatalogRoutes, ListingReadsOnlyTheLastIdsAndAtMost201HostCalls) {
  // More cases than the largest limit of 200, so each row truncates and the cap can be told from
  // the size of the list.
  json workstation = {{"cases", json::array()}};
  for (int id = 1; id <= 300; ++id)
    workstation["cases"].push_back({{"id", id}, {"info", {{"n", id}}}});
  startBridge(workstation);

  // The second column is the limit after the default and the cap: 201 is the first value to be
  // cut, and 200 is the last one used as given.
  const struct {
    const char* query;
    int limit;
  } rows[] = {{"", 50},
              {"?limit=1000", 200},
              {"?limit=2147483647", 200},
              {"?limit=201", 200},
              {"?limit=200", 200},
              {"?limit=7", 7}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    clearCallLog();
    // The body is too long to spell out as text, so it is parsed and checked field by field. The
    // status is asserted first, since an error body would lack these fields.
    const Answer answer = get(std::string("/cases") + row.query);
    ASSERT_EQ(answer.status, 200);
    const json body = answer.json();
    EXPECT_EQ(body.at("limit"), row.limit);
    EXPECT_EQ(body.at("total"), 300);
    EXPECT_EQ(body.at("truncated"), true);

    std::vector<int> expectedIds;
    json expectedCases = json::array();
    // Runs down from the last ID for exactly limit steps: with limit 7 it expects 300 to 294.
    for (int id = 300; id > 300 - row.limit; --id) {
      expectedIds.push_back(id);
      expectedCases.push_back({{"caseItemID", id}, {"n", id}});
    }
    EXPECT_EQ(body.at("cases"), expectedCases);
    // One getCaseItemIDs and one getCaseItemInfo per taken ID, from the very last ID on;
    // the IDs before the last taken ones are never read.
    EXPECT_EQ(caseInfoIdsRead(), expectedIds);
    EXPECT_EQ(calls("getCaseItemIDs").size(), 1u);
    // Together with the two checks above, this rules out host calls of any other kind: a limit of
    // 50 means exactly 51 log lines.
    EXPECT_EQ(callLog().size(), 1u + row.limit);
    // Holds the upper bound by itself, whatever the table says: 200 cases at most and the one ID
    // list.
    EXPECT_LE(callLog().size(), 201u);
  }
}

TEST_F(CatalogRoutes, ListingLeavesOutUnreadableCasesWithoutATrace) {
  // Walk order: 6, 5, 7 (unknown to the host), 2, 9 (failing), 4.
  startBridge(json::parse(R"({
    "caseIds": [4, 9, 2, 7, 5, 6],
    "cases": [{"id": 4, "info": {"CaseName": "A", "caseItemID": "x"}},
              {"id": 9, "info": {"CaseName": "B"}},
              {"id": 2, "info": {"CaseName": "C"}},
              {"id": 5, "info": "null"},
              {"id": 6, "info": "CASE-6 김"}],
    "failures": [{"call": "getCaseItemInfo", "id": 9, "code": 6}]})"));

  // Of six IDs walked, 7 and 9 drop out and the other four keep their walk order. The text of case
  // 6 is not JSON and is wrapped under "raw", the null of case 5 becomes an object holding just
  // its ID, and the host's own "x" in case 4 is replaced by 4. One unreadable case does not turn
  // the answer into an error.
  expectAnswer(get("/cases"), 200,
               R"({"cases":[{"caseItemID":6,"raw":"CASE-6 김"},{"caseItemID":5},)"
               R"({"CaseName":"C","caseItemID":2},{"CaseName":"A","caseItemID":4}],)"
               R"("limit":50,"total":6,"truncated":false})");
  EXPECT_EQ(caseInfoIdsRead(), (std::vector<int>{6, 5, 7, 2, 9, 4}));

  clearCallLog();
  // "total" and "truncated" count the host's list, not the entries that were read.
  expectAnswer(get("/cases?limit=4"), 200,
               R"({"cases":[{"caseItemID":6,"raw":"CASE-6 김"},{"caseItemID":5},)"
               R"({"CaseName":"C","caseItemID":2}],"limit":4,"total":6,"truncated":true})");
  // The limit counts IDs taken, not entries given: unknown ID 7 uses up one of the four places, so
  // three cases come back, and the walk does not go on to 9 to fill the gap.
  EXPECT_EQ(caseInfoIdsRead(), (std::vector<int>{6, 5, 7, 2}));
}

TEST_F(CatalogRoutes, ListingOfAnEmptyOrFailingHost) {
  // A workstation without any cases still has a readable, empty ID list, so this is a 200 with
  // total 0 and not an error.
  startBridge(json::object());
  expectAnswer(get("/cases"), 200, R"({"cases":[],"limit":50,"total":0,"truncated":false})");
  EXPECT_EQ(hostCalls(), (std::vector<std::string>{"getCaseItemIDs []"}));

  // Starts again with a host that does have a case but cannot list its IDs, which keeps an empty
  // catalogue and a failed call apart: the second is a 502 with the host's code.
  startBridge(json::parse(R"({
    "cases": [{"id": 4, "info": {"CaseName": "A"}}],
    "failures": [{"call": "getCaseItemIDs", "code": 11}]})"));
  expectAnswer(get("/cases?limit=5"), 502,
               R"({"error":"getCaseItemIDs failed","meditErrorCode":11})");
  EXPECT_EQ(hostCalls(), (std::vector<std::string>{"getCaseItemIDs []"}));  // no info read
}

TEST_F(CatalogRoutes, ListingWithACaseThatCannotTakeItsIdFailsAsAWhole) {
  // The kind needs to match the document in JSON type alone, because the error text does not
  // depend on content; an empty array therefore stands for "[1,2]".
  const struct {
    const char* info;
    json kind;
  } rows[] = {
      {"[1,2]", json::array()}, {"\"Crown\"", json("Crown")}, {"7", json(7)}, {"true", json(true)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.info);
    // IDs [1, 2, 3]; case 2 is the bad one.
    json workstation = json::parse(R"({"cases": [{"id": 1, "info": {"CaseName": "A"}},
                                                  {"id": 2},
                                                  {"id": 3, "info": {"CaseName": "C"}}]})");
    // Assigned as a JSON string, so the host hands out this exact text and the bridge does the
    // parsing. Index 1 is the case with ID 2.
    workstation["cases"][1]["info"] = row.info;
    startBridge(workstation);

    // Case 3 was read successfully before case 2 failed, yet nothing of it is sent. This differs
    // from a case the host cannot read, which is merely left out.
    expectAnswer(get("/cases"), 500, errorBody(typeErrorFor(row.kind)));
    EXPECT_EQ(caseInfoIdsRead(), (std::vector<int>{3, 2}));  // the walk stops there

    clearCallLog();
    // Outside the window the bad case is never read.
    expectAnswer(
        get("/cases?limit=1"), 200,
        R"({"cases":[{"CaseName":"C","caseItemID":3}],"limit":1,"total":3,"truncated":true})");
    EXPECT_EQ(caseInfoIdsRead(), (std::vector<int>{3}));
  }
}

// ------------------------------------------- /case/(\d+), /form, /patient/(\d+)

json detailWorkstation() {
  // Mixes objects, which the host gives as JSON, with plain texts, some of which parse and some of
  // which do not. Case 16 fails with code 42 for its information but has no form, so its form
  // route must answer code 1; a 42 there would mean the route had read the wrong thing. Cases and
  // patients have separate IDs: 12 is a case but no patient.
  return json::parse(R"({
    "cases": [
      {"id": 12, "info": {"CaseName": "Crown 11", "PatientName": "김민준"},
                 "form": {"FormName": "Zirconia crown", "Teeth": [11]}},
      {"id": 13, "info": "[1,2]", "form": "\"plain form\""},
      {"id": 14, "info": "null", "form": "not json form"},
      {"id": 15, "info": {"CaseName": "No form"}, "form": {"FormName": "x"}},
      {"id": 16, "info": {"CaseName": "Hidden"}}
    ],
    "patients": [
      {"id": 7, "info": "Kim Minjun, raw"},
      {"id": 8, "info": {"Name": "이서연", "Birth": "1990-01-01"}},
      {"id": 9, "info": "[\"x\"]"},
      {"id": 10, "info": {"Name": "Hidden"}}
    ],
    "failures": [
      {"call": "getCaseItemInfo", "id": 16, "code": 42},
      {"call": "getFormInfo", "id": 15, "code": 6},
      {"call": "getPatientInfo", "id": 10, "code": 13}
    ]})");
}

TEST_F(CatalogRoutes, DetailRoutesAnswerTheHostDocumentUnchanged) {
  startBridge(detailWorkstation());
  // No ID is added on these routes, so "[1,2]" and "null" pass with 200 where /case/current would
  // fail or add a key. Leading zeros are decimal: "012" is 12, while octal would give 10, which is
  // no case. A failed read is a 404 for a case or patient but a 502 for a form.
  const struct {
    const char* path;
    int status;
    const char* body;
    const char* call;
  } rows[] = {
      {"/case/12", 200, R"({"CaseName":"Crown 11","PatientName":"김민준"})",
       "getCaseItemInfo [12]"},
      {"/case/012", 200, R"({"CaseName":"Crown 11","PatientName":"김민준"})",
       "getCaseItemInfo [12]"},
      {"/case/13", 200, "[1,2]", "getCaseItemInfo [13]"},
      {"/case/14", 200, "null", "getCaseItemInfo [14]"},
      {"/case/16", 404, R"({"error":"case not found","meditErrorCode":42})",
       "getCaseItemInfo [16]"},
      {"/case/99", 404, R"({"error":"case not found","meditErrorCode":1})", "getCaseItemInfo [99]"},
      {"/case/2147483647", 404, R"({"error":"case not found","meditErrorCode":1})",
       "getCaseItemInfo [2147483647]"},
      {"/case/12/form", 200, R"({"FormName":"Zirconia crown","Teeth":[11]})", "getFormInfo [12]"},
      {"/case/13/form", 200, R"("plain form")", "getFormInfo [13]"},
      {"/case/14/form", 200, R"({"raw":"not json form"})", "getFormInfo [14]"},
      {"/case/15/form", 502, R"({"error":"getFormInfo failed","meditErrorCode":6})",
       "getFormInfo [15]"},
      {"/case/16/form", 502, R"({"error":"getFormInfo failed","meditErrorCode":1})",
       "getFormInfo [16]"},
      {"/case/99/form", 502, R"({"error":"getFormInfo failed","meditErrorCode":1})",
       "getFormInfo [99]"},
      {"/patient/7", 200, R"({"raw":"Kim Minjun, raw"})", "getPatientInfo [7]"},
      {"/patient/8", 200, R"({"Birth":"1990-01-01","Name":"이서연"})", "getPatientInfo [8]"},
      {"/patient/008", 200, R"({"Birth":"1990-01-01","Name":"이서연"})", "getPatientInfo [8]"},
      {"/patient/9", 200, R"(["x"])", "getPatientInfo [9]"},
      {"/patient/10", 404, R"({"error":"patient not found","meditErrorCode":13})",
       "getPatientInfo [10]"},
      {"/patient/12", 404, R"({"error":"patient not found","meditErrorCode":1})",
       "getPatientInfo [12]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    clearCallLog();
    expectAnswer(get(row.path), row.status, row.body);
    // Exactly one host call per request, with the parsed ID as its argument. A form route that
    // first checked whether the case exists would fail here.
    EXPECT_EQ(hostCalls(), (std::vector<std::string>{row.call}));
  }
}

// ------------------------------------------------------- /case/(\d+)/bridges

TEST_F(CatalogRoutes, BridgesAreNestedArraysOfTheHostsIntegers) {
  startBridge(json::parse(R"({
    "cases": [{"id": 12, "bridges": [[3, 4, 5], [8, 9]]},
              {"id": 13},
              {"id": 14, "bridges": [[]]},
              {"id": 15, "bridges": [[1, 2]]},
              {"id": 16, "bridges": [[-1, 0, 2147483647], [], [-2147483648]]}],
    "failures": [{"call": "getBridges", "id": 15, "code": 5}]})"));
  // A case without bridges answers "[]" with 200, whereas an unknown case is a 502 with code 1.
  // Empty inner arrays are kept, and both ends of the int range come through whole. "0016" must be
  // read as decimal: as octal it would be case 14, whose answer is "[[]]".
  const struct {
    const char* path;
    int status;
    const char* body;
    const char* call;
  } rows[] = {
      {"/case/12/bridges", 200, "[[3,4,5],[8,9]]", "getBridges [12]"},
      {"/case/13/bridges", 200, "[]", "getBridges [13]"},
      {"/case/14/bridges", 200, "[[]]", "getBridges [14]"},
      {"/case/16/bridges", 200, "[[-1,0,2147483647],[],[-2147483648]]", "getBridges [16]"},
      {"/case/0016/bridges", 200, "[[-1,0,2147483647],[],[-2147483648]]", "getBridges [16]"},
      {"/case/15/bridges", 502, R"({"error":"getBridges failed","meditErrorCode":5})",
       "getBridges [15]"},
      {"/case/99/bridges", 502, R"({"error":"getBridges failed","meditErrorCode":1})",
       "getBridges [99]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The bridge is shared by all rows, so the log has to be emptied for the single-call check
    // below to hold.
    clearCallLog();
    expectAnswer(get(row.path), row.status, row.body);
    EXPECT_EQ(hostCalls(), (std::vector<std::string>{row.call}));
  }
}

}  // namespace
}  // namespace quorvel
