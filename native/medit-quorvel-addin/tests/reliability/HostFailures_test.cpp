// Every SDK call of every route failing in turn, through the stand-in's
// failure rules: each failure gets the answer its route gives for it, and
// failures that only take a value away leave the rest of the answer intact.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;

// Case 12 (open) with a present upper-jaw scan 101 and a lower-jaw scan 102
// waiting to be downloaded; case 13; patient 7.
json workstation(const json& failure) {
  // The file listing returns these fields unchanged, so kRecord101 and kRecord102 spell them out
  // again. A change to a record here needs the same change there.
  const json scan101 = {{"CaseItemFileID", 101},     {"CaseItemID", 12},
                        {"FileName", "Maxilla.stl"}, {"UploadStatus", 2},
                        {"FileSizeInByte", 10},      {"FileFullPath", "${STORAGE}/12/Maxilla.stl"}};
  const json scan102 = {{"CaseItemFileID", 102},      {"CaseItemID", 12},
                        {"FileName", "Mandible.stl"}, {"UploadStatus", 2},
                        {"FileSizeInByte", 10},       {"FileFullPath", "${STORAGE}/cloud/102.stl"}};
  return json{{"information", {{"product", "Medit Link"}, {"version", "3.4"}}},
              {"language", "ko-KR"},
              {"currentCase", 12},
              {"cases",
               {{{"id", 12},
                 {"info", {{"CaseName", "crown"}}},
                 {"form", {{"Teeth", {11, 21}}}},
                 {"bridges", {{11, 21}}},
                 {"files",
                  {{{"id", 101}, {"type", 1}, {"info", scan101}, {"present", true}},
                   {{"id", 102},
                    {"type", 1},
                    {"info", scan102},
                    {"downloadTo", "${STORAGE}/12/Mandible.stl"}}}}},
                {{"id", 13}, {"info", {{"CaseName", "second"}}}}}},
              {"patients", {{{"id", 7}, {"info", {{"PatientName", "Kim"}}}}}},
              {"failures", {failure}}};
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "aa" with "a" to "ab" becomes "aba", then "abab", and ends. `from` must not be
// empty, since an empty text is found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Both records stop after a comma, so that a row can append the keys that depend on getFileType.
// The keys stand in byte order, capitals before small letters, because the JSON library sorts
// object keys and the bodies are compared as text.
constexpr char kRecord101[] =
    R"({"CaseItemFileID":101,"CaseItemID":12,"FileFullPath":"${STORAGE}/12/Maxilla.stl",)"
    R"("FileName":"Maxilla.stl","FileSizeInByte":10,"UploadStatus":2,"fileID":101,)";
constexpr char kRecord102[] =
    R"({"CaseItemFileID":102,"CaseItemID":12,"FileFullPath":"${STORAGE}/cloud/102.stl",)"
    R"("FileName":"Mandible.stl","FileSizeInByte":10,"UploadStatus":2,"fileID":102,)";

class HostFailures : public testing::BridgeFixture {};

// Each row starts the bridge on a workstation with exactly one failure rule, sends one request and
// compares the whole answer. The same call appears under several routes because the route decides
// what its failure means: a failing getCaseItemInfo gives 502 on /case/current, 404 on /case/12,
// and merely drops an entry from /cases.
TEST_F(HostFailures, EveryFailingCallGetsItsRoutesAnswer) {
  // The body picks the SDK path. Without a selection the export goes through
  // exportScanResultFilesWithOption; with one, the route looks up the files and their types first
  // and then calls exportFilesWithOption. A failed lookup there answers 422 without a code, since
  // no matching scan could be found.
  constexpr char kWholeExport[] = R"({"dir":"${STORAGE}/export"})";
  constexpr char kSelectionExport[] =
      R"({"dir":"${STORAGE}/export","selection":{"maxillaBase":true}})";
  const struct {
    const char* call;
    // Limits the failure to one case or file. With 13, /cases still lists case 12 while "total"
    // stays 2; with 101, the file listing leaves "fileTypeCode" out of that record alone.
    std::optional<int> id;
    // Picks one of several calls made for the same request. On the download route, failing the
    // first getFileInfos gives 502, while failing the second, after the download, still reports
    // "ok":true and only leaves "existsAfter" false.
    std::optional<int> nth;
    // Comes back unchanged as "meditErrorCode", or as "errorCode" in a download result. The -7
    // rows show that a negative code keeps its sign.
    int code;
    const char* target;
    const char* postBody;  // nullptr: GET
    int status;
    // Compared byte for byte, so key order and the absence of blanks count. ${STORAGE} stands for
    // the storage folder, which is known only at run time.
    std::string body;
  } cases[] = {
      {"getMeditLinkInformations",
       {},
       {},
       9,
       "/medit/info",
       nullptr,
       502,
       R"({"error":"getMeditLinkInformations failed","meditErrorCode":9})"},
      {"getCurrentLanguage",
       {},
       {},
       9,
       "/medit/info",
       nullptr,
       200,
       R"({"product":"Medit Link","version":"3.4"})"},
      {"getCaseItemID",
       {},
       {},
       9,
       "/case/current",
       nullptr,
       404,
       R"({"error":"no current case","meditErrorCode":9})"},
      {"getCaseItemInfo",
       {},
       {},
       -7,
       "/case/current",
       nullptr,
       502,
       R"({"error":"getCaseItemInfo failed","meditErrorCode":-7})"},
      {"getCaseItemIDs",
       {},
       {},
       9,
       "/cases",
       nullptr,
       502,
       R"({"error":"getCaseItemIDs failed","meditErrorCode":9})"},
      {"getCaseItemInfo",
       13,
       {},
       9,
       "/cases",
       nullptr,
       200,
       R"({"cases":[{"CaseName":"crown","caseItemID":12}],"limit":50,"total":2,"truncated":false})"},
      {"getCaseItemInfo",
       {},
       {},
       9,
       "/case/12",
       nullptr,
       404,
       R"({"error":"case not found","meditErrorCode":9})"},
      {"getFormInfo",
       {},
       {},
       9,
       "/case/12/form",
       nullptr,
       502,
       R"({"error":"getFormInfo failed","meditErrorCode":9})"},
      {"getPatientInfo",
       {},
       {},
       -7,
       "/patient/7",
       nullptr,
       404,
       R"({"error":"patient not found","meditErrorCode":-7})"},
      {"getBridges",
       {},
       {},
       9,
       "/case/12/bridges",
       nullptr,
       502,
       R"({"error":"getBridges failed","meditErrorCode":9})"},
      {"getFileIDs",
       {},
       {},
       9,
       "/case/12/files",
       nullptr,
       502,
       R"({"error":"getFileIDs failed","meditErrorCode":9})"},
      {"getFileInfos",
       {},
       {},
       9,
       "/case/12/files",
       nullptr,
       502,
       R"({"error":"getFileInfos failed","meditErrorCode":9})"},
      {"getFileType",
       101,
       {},
       9,
       "/case/12/files",
       nullptr,
       200,
       std::string("[") + kRecord101 + R"("sdkFileID":101},)" + kRecord102 +
           R"("fileTypeCode":1,"sdkFileID":102}])"},
      {"exportScanResultFilesWithOption",
       {},
       {},
       9,
       "/case/12/export-scans",
       kWholeExport,
       502,
       R"({"error":"export scan files failed","meditErrorCode":9})"},
      {"getFileIDs",
       {},
       {},
       9,
       "/case/12/export-scans",
       kSelectionExport,
       422,
       R"({"error":"requested scan files are not ready for export"})"},
      {"getFileInfos",
       {},
       {},
       9,
       "/case/12/export-scans",
       kSelectionExport,
       422,
       R"({"error":"requested scan files are not ready for export"})"},
      {"getFileType",
       101,
       {},
       9,
       "/case/12/export-scans",
       kSelectionExport,
       422,
       R"({"error":"requested scan files are not ready for export"})"},
      {"exportFilesWithOption",
       {},
       {},
       9,
       "/case/12/export-scans",
       kSelectionExport,
       502,
       R"({"error":"selected scan files failed to export","meditErrorCode":9})"},
      {"getFileIDs",
       {},
       {},
       9,
       "/case/12/download",
       "{}",
       502,
       R"({"error":"getFileIDs failed","meditErrorCode":9})"},
      {"getFileInfos",
       {},
       1,
       9,
       "/case/12/download",
       "{}",
       502,
       R"({"error":"getFileInfos failed","meditErrorCode":9})"},
      {"getFileType",
       102,
       {},
       9,
       "/case/12/download",
       "{}",
       200,
       R"({"caseItemID":12,"remaining":0,"results":[]})"},
      {"downloadFile",
       102,
       {},
       9,
       "/case/12/download",
       "{}",
       200,
       R"({"caseItemID":12,"remaining":0,"results":[{"errorCode":9,"existedBefore":false,)"
       R"("existsAfter":false,"fileId":102,"name":"Mandible.stl","ok":false}]})"},
      {"getFileInfos",
       {},
       2,
       9,
       "/case/12/download",
       "{}",
       200,
       R"({"caseItemID":12,"remaining":0,"results":[{"errorCode":0,"existedBefore":false,)"
       R"("existsAfter":false,"fileId":102,"name":"Mandible.stl","ok":true}]})"},
  };
  for (const auto& c : cases) {
    // Only the limits a row sets go into the rule. The row for case 13 yields
    // {"call":"getCaseItemInfo","code":9,"id":13}.
    json failure = {{"call", c.call}, {"code", c.code}};
    if (c.id) failure["id"] = *c.id;
    if (c.nth) failure["nth"] = *c.nth;
    SCOPED_TRACE(std::string(c.postBody ? "POST " : "GET ") + c.target + " with " + failure.dump());
    startBridge(workstation(failure));
    // The folder as it stands inside a JSON string (Windows paths have backslashes).
    const std::string storageJson = json(this->storage().path().string()).dump();
    // dump() puts quotes around the path; cutting one character from each end leaves the escaped
    // text. The folder C:\t is dumped as "C:\\t", seven characters, of which the middle five
    // remain.
    const std::string storage = storageJson.substr(1, storageJson.size() - 2);
    // The same escaped folder goes into the request and into the expected body, since both hold
    // the path inside a JSON string.
    const testing::Answer answer =
        c.postBody ? post(c.target, replaceAll(c.postBody, "${STORAGE}", storage)) : get(c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, replaceAll(c.body, "${STORAGE}", storage));
    // Holds for the error answers as well as for the successful ones.
    EXPECT_EQ(answer.contentType, "application/json");
    // The rule was met: the failing call was really made.
    EXPECT_FALSE(calls(c.call).empty());
  }
}

}  // namespace
}  // namespace quorvel
