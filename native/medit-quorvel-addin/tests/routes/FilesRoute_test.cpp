// Route tests of GET "/case/(\d+)/files", through a real bridge over
// the SDK stand-in: exact answers, and via the call log which host calls each
// request made.
#include "routes/FilesRoute.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::expectAnswer;

// Brings the bridge, the requests and the call log; each test starts its own workstation through
// startBridge, because the tests need different cases and failures.
class FilesRoute : public testing::BridgeFixture {};

// Case 5 lists its files [12, 15, 17, 18]; the host returns every info list
// reversed. Case 20 has no files; case 21's file 31 has a failing type call;
// case 22's getFileInfos and case 23's getFileIDs fail; case 24's infos carry
// a "fileTypeCode" of the host's own.
json filesWorkstation() {
  // Some infos already hold the keys that the route writes itself: file 12 brings "fileID" 99 and
  // file 15 brings "sdkFileID" "x", so the expected records show whether the route's values win.
  // Files 17 and 18 have no "CaseItemID", and file 18 has no "type" either; they must still be
  // listed.
  return json::parse(R"({
    "cases": [
      {"id": 5, "files": [
        {"id": 12, "type": 1,
         "info": {"CaseItemFileID": 12, "CaseItemID": 5, "FileName": "Maxilla.stl", "fileID": 99}},
        {"id": 15, "type": 1,
         "info": {"CaseItemFileID": 15, "CaseItemID": 5, "FileName": "Mandible.stl",
                  "DisplayName": "하악", "sdkFileID": "x"}},
        {"id": 17, "type": 3, "info": {"CaseItemFileID": 17, "FileName": "photo.jpg"}},
        {"id": 18, "info": {"CaseItemFileID": 18, "FileName": "notes.txt", "FileSizeInByte": 1.5}}
      ]},
      {"id": 20},
      {"id": 21, "files": [
        {"id": 30, "type": 1, "info": {"CaseItemFileID": 30}},
        {"id": 31, "type": 1, "info": {"CaseItemFileID": 31}},
        {"id": 32, "type": 0, "info": {"CaseItemFileID": 32}}
      ]},
      {"id": 22, "files": [{"id": 40, "type": 1, "info": {"CaseItemFileID": 40}}]},
      {"id": 23, "files": [{"id": 50, "type": 1, "info": {"CaseItemFileID": 50}}]},
      {"id": 24, "files": [
        {"id": 60, "type": 1, "info": {"CaseItemFileID": 60, "fileTypeCode": 99}},
        {"id": 61, "info": {"CaseItemFileID": 61, "fileTypeCode": "host"}}
      ]}
    ],
    "fileInfoOrder": "reversed",
    "failures": [
      {"call": "getFileType", "id": 31, "code": 3},
      {"call": "getFileInfos", "id": 40, "code": 7},
      {"call": "getFileIDs", "id": 23, "code": 8}
    ]})");
}

// One workstation serves all the rows, since none of the requests changes it. The rows separate
// two kinds of host failure: a failing type call costs a record only its "fileTypeCode", while a
// failing ID or info call turns the whole answer into a 502 with the host's code.
TEST_F(FilesRoute, RecordsComeInTheHostsIdOrderWithTheirTypeCodes) {
  startBridge(filesWorkstation());
  // The text is compared exactly, so the keys stand in the order in which nlohmann::json stores
  // and dumps them: sorted by byte, upper case before lower case. The host's 99 and "x" have
  // become 12 and 15, the IDs under which the files were asked for.
  const std::string case5 =
      R"([{"CaseItemFileID":12,"CaseItemID":5,"FileName":"Maxilla.stl","fileID":12,"fileTypeCode":1,"sdkFileID":12},)"
      R"({"CaseItemFileID":15,"CaseItemID":5,"DisplayName":"하악","FileName":"Mandible.stl","fileID":15,"fileTypeCode":1,"sdkFileID":15},)"
      R"({"CaseItemFileID":17,"FileName":"photo.jpg","fileID":17,"fileTypeCode":3,"sdkFileID":17},)"
      R"({"CaseItemFileID":18,"FileName":"notes.txt","FileSizeInByte":1.5,"fileID":18,"sdkFileID":18}])";
  // The infos are fetched in one call for the whole list, and the types one file at a time. The
  // type calls follow the ID list, not the order in which the infos arrive.
  const std::vector<std::string> case5Calls = {"getFileIDs [5]",   "getFileInfos [[12,15,17,18]]",
                                               "getFileType [12]", "getFileType [15]",
                                               "getFileType [17]", "getFileType [18]"};
  // The calls are listed in full for each path, so an extra call fails a row just as a lacking one
  // does. For example, case 20 still makes its getFileInfos call with an empty list, and case 23
  // stops after its first call.
  const struct {
    const char* path;
    int status;
    std::string body;
    std::vector<std::string> calls;
  } rows[] = {
      // Infos arrive as 18, 17, 15, 12; file 18 has no type, so its type call fails.
      {"/case/5/files", 200, case5, case5Calls},
      {"/case/0005/files", 200, case5, case5Calls},
      {"/case/20/files", 200, "[]", {"getFileIDs [20]", "getFileInfos [[]]"}},
      {"/case/21/files",
       200,
       R"([{"CaseItemFileID":30,"fileID":30,"fileTypeCode":1,"sdkFileID":30},)"
       R"({"CaseItemFileID":31,"fileID":31,"sdkFileID":31},)"
       R"({"CaseItemFileID":32,"fileID":32,"fileTypeCode":0,"sdkFileID":32}])",
       {"getFileIDs [21]", "getFileInfos [[30,31,32]]", "getFileType [30]", "getFileType [31]",
        "getFileType [32]"}},
      {"/case/22/files",
       502,
       R"({"error":"getFileInfos failed","meditErrorCode":7})",
       {"getFileIDs [22]", "getFileInfos [[40]]"}},
      {"/case/23/files",
       502,
       R"({"error":"getFileIDs failed","meditErrorCode":8})",
       {"getFileIDs [23]"}},
      // The host's type replaces the host's key; without a type the key goes:
      // only a type query that succeeded gives it.
      {"/case/24/files",
       200,
       R"([{"CaseItemFileID":60,"fileID":60,"fileTypeCode":1,"sdkFileID":60},)"
       R"({"CaseItemFileID":61,"fileID":61,"sdkFileID":61}])",
       {"getFileIDs [24]", "getFileInfos [[60,61]]", "getFileType [60]", "getFileType [61]"}},
      {"/case/99/files",
       502,
       R"({"error":"getFileIDs failed","meditErrorCode":1})",
       {"getFileIDs [99]"}},
  };
  // The bridge keeps running across the rows, so the log has to be emptied before each request;
  // otherwise the calls of the earlier rows would be counted again.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    clearCallLog();
    expectAnswer(get(row.path), row.status, row.body);
    EXPECT_EQ(hostCalls(), row.calls);
  }
}

// The infos are matched to the files by their "CaseItemFileID", so each row breaks that match in
// one way: an ID list with a repeated or negative ID, an info with no usable identity, or a set of
// infos that differs from the set of IDs. One such info refuses the whole answer, not just its own
// record.
TEST_F(FilesRoute, InconsistentFileIdentitiesAreRefusedWithoutAnyTypeCall) {
  // An identity has to be a JSON integer within 32 bits: "5" and 5.0 are refused, and so is
  // 2147483648, one above the largest int. "fileIds" sets the ID list apart from the files, which
  // is how [7, 7] can come from a single file. "extraFileInfos" adds infos that belong to no
  // listed file: with {"id": 1} nothing is asked for, yet an info for 5 comes back.
  const struct {
    const char* message;
    const char* caseEntry;
    const char* extraFileInfos;
  } rows[] = {
      {"duplicate SDK file ID",
       R"({"id": 1, "fileIds": [7, 7], "files": [{"id": 7, "type": 1, "info": {"CaseItemFileID": 7}}]})",
       "[]"},
      {"duplicate SDK file ID", R"({"id": 1, "fileIds": [0, 0]})", "[]"},
      {"invalid SDK file ID",
       R"({"id": 1, "fileIds": [5, -1], "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": 5}}]})",
       "[]"},
      {"missing SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": "not json"}]})", "[]"},
      {"missing SDK file identity", R"({"id": 1, "files": [{"id": 5, "type": 1, "info": [5]}]})",
       "[]"},
      {"missing SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"FileName": "Maxilla.stl"}}]})", "[]"},
      {"invalid SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": "5"}}]})", "[]"},
      {"invalid SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": 5.0}}]})", "[]"},
      {"invalid SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": 2147483648}}]})",
       "[]"},
      {"foreign or duplicate SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": 5}}]})",
       R"([{"CaseItemFileID": 9}])"},
      {"foreign or duplicate SDK file identity",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": 5}},
                              {"id": 6, "type": 1, "info": {"CaseItemFileID": 5}}]})",
       "[]"},
      {"foreign or duplicate SDK file identity", R"({"id": 1})", R"([{"CaseItemFileID": 5}])"},
      {"incomplete SDK file identities",
       R"({"id": 1, "files": [{"id": 5, "type": 1, "info": {"CaseItemFileID": 5}},
                              {"id": 6, "type": 1}]})",
       "[]"},
  };
  for (const auto& row : rows) {
    // Several rows share a message, so the trace adds the case entry to tell them apart.
    SCOPED_TRACE(std::string(row.message) + " / " + row.caseEntry);
    // Each row has a workstation of its own, with one case whose ID is 1, so a single request path
    // fits all of them.
    json workstation = {{"cases", json::array({json::parse(row.caseEntry)})},
                        {"extraFileInfos", json::parse(row.extraFileInfos)}};
    startBridge(workstation);
    // Exactly the error text: no "meditErrorCode".
    expectAnswer(get("/case/1/files"), 502,
                 json{{"error", std::string("invalid SDK file identity: ") + row.message}}.dump());
    // Both list calls are made even when the ID list alone is already wrong, as with [7, 7]: the
    // refusal comes after the infos have been fetched and before the first type call. The total of
    // 2 at the end rules out a call of some other kind.
    EXPECT_EQ(calls("getFileIDs").size(), 1u);
    EXPECT_EQ(calls("getFileInfos").size(), 1u);
    EXPECT_TRUE(calls("getFileType").empty());
    EXPECT_EQ(callLog().size(), 2u);
  }
}

// Guards the cost and the pairing on a long list: 2000 files must take 2 + 2000 = 2002 host calls,
// with no info call per file and no repeated type call.
TEST_F(FilesRoute, ALargeCaseMakesTwoPlusNHostCalls) {
  constexpr int kFiles = 2000;
  json files = json::array();
  // The types cycle through 1, 2, 0, so neighbouring files differ and a type given to the wrong
  // record shows up. The file name holds the ID for the same reason.
  for (int id = 1; id <= kFiles; ++id) {
    files.push_back(
        {{"id", id},
         {"type", id % 3},
         {"info", {{"CaseItemFileID", id}, {"FileName", std::to_string(id) + ".stl"}}}});
  }
  // With the infos reversed, the one for file 2000 arrives first; a route that paired infos and
  // IDs by position would fail at record 0.
  startBridge(
      {{"cases", json::array({{{"id", 1}, {"files", files}}})}, {"fileInfoOrder", "reversed"}});

  const Answer answer = get("/case/1/files");
  // The status and the size are asserted, not just expected, because the loop below indexes the
  // body and must not run past its end.
  ASSERT_EQ(answer.status, 200);
  const json body = answer.json();
  ASSERT_EQ(body.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const int id = i + 1;
    const json expected = {{"CaseItemFileID", id},
                           {"FileName", std::to_string(id) + ".stl"},
                           {"fileID", id},
                           {"fileTypeCode", id % 3},
                           {"sdkFileID", id}};
    // Stops at the first wrong record, since one shift in the order would otherwise print up to
    // 2000 failures.
    if (body[i] != expected) {
      ADD_FAILURE() << "record " << i << ": " << body[i].dump();
      break;
    }
  }
  const std::vector<json> log = callLog();
  // The entries are indexed from here on, so a log of another length has to end the test.
  ASSERT_EQ(log.size(), 2u + kFiles);
  EXPECT_EQ(log[0].at("call"), "getFileIDs");
  EXPECT_EQ(log[1].at("call"), "getFileInfos");
  for (int i = 0; i < kFiles; ++i) {
    // The type calls start at entry 2, behind the two list calls: i = 0 checks entry 2 for file 1,
    // and i = 1999 checks entry 2001 for file 2000.
    if (log[2 + i].at("call") != "getFileType" || log[2 + i].at("args") != json::array({i + 1})) {
      ADD_FAILURE() << "call " << 2 + i << ": " << log[2 + i].dump();
      break;
    }
  }
}

}  // namespace
}  // namespace quorvel
