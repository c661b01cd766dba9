// HEAD through the route table, over a real bridge and the SDK stand-in: a
// GET route answers HEAD as it answers GET, without the body and after the
// same host calls; HEAD on a POST route matches no route and asks the host
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::Answer;

class RouteTableHead : public testing::BridgeFixture {};

// Case 5 is open and has a scan missing from the workstation; case 9 and
// patient 9 are unknown to the host.
json headWorkstation() {
  return json::parse(R"({
    "information": {"ProductName": "Medit Link"},
    "language": "ko-KR",
    "currentCase": 5,
    "cases": [
      {"id": 5, "info": {"CaseItemID": 5, "CaseName": "크라운"},
       "form": {"CaseItemID": 5}, "bridges": [[14, 15]],
       "files": [{"id": 50, "type": 1, "downloadTo": "${STORAGE}/5/Maxilla.stl",
                  "info": {"CaseItemFileID": 50, "CaseItemID": 5, "FileName": "Maxilla.stl",
                           "FileFullPath": "", "UploadStatus": 2, "FileSizeInByte": 9}}]}
    ],
    "patients": [{"id": 7, "info": {"PatientID": 7}}]})");
}

TEST_F(RouteTableHead, EveryGetRouteAnswersHeadLikeGetWithoutTheBody) {
  startBridge(headWorkstation());
  const char* const paths[] = {
      "/health",    "/medit/info", "/case/current", "/cases?limit=2", "/cases?limit=0",
      "/case/5",    "/case/9",     "/case/5/files", "/case/5/form",   "/case/5/bridges",
      "/patient/7", "/patient/9",  "/case/abc"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    clearCallLog();
    const Answer got = get(path);
    const std::vector<std::string> getCalls = hostCalls();
    clearCallLog();
    const Answer headed = head(path);
    EXPECT_EQ(headed.status, got.status);
    EXPECT_EQ(headed.contentType, got.contentType);
    EXPECT_EQ(headed.contentLength, std::to_string(got.body.size()));
    EXPECT_EQ(headed.body, "");
    EXPECT_EQ(hostCalls(), getCalls);
  }
}

TEST_F(RouteTableHead, HeadOnAPostRouteMatchesNoRouteAndAsksTheHostNothing) {
  startBridge(headWorkstation());
  for (const char* path : {"/case/5/export-scans", "/case/5/download"}) {
    SCOPED_TRACE(path);
    clearCallLog();
    const Answer headed = head(path);
    EXPECT_EQ(headed.status, 404);
    EXPECT_EQ(headed.body, "");
    EXPECT_EQ(headed.contentType, "");
    EXPECT_TRUE(hostCalls().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(storage().path() / "5" / "Maxilla.stl"));
}

TEST_F(RouteTableHead, ABodyIsReadAsJsonWhateverItsContentType) {
  // The library would take a multipart or form body apart into fields and
  // hand the route an empty body, which the download route reads as "every
  // missing file": no content type reaches the library.
  startBridge(headWorkstation());
  const std::string multipart = "--b\r\nContent-Disposition: form-data; name=\"" +
                                std::string(6000, 'n') + "\"\r\n\r\n{}\r\n--b--\r\n";
  const struct {
    std::string body;
    std::string contentType;
  } bodies[] = {
      {multipart, "multipart/form-data; boundary=b"},
      {"fileIds=50", "application/x-www-form-urlencoded"},
      {std::string(10000, 'a'), "application/x-www-form-urlencoded"},
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.contentType);
    clearCallLog();
    testing::expectAnswer(post("/case/5/download", body.body, body.contentType), 400,
                          R"({"error":"invalid json body"})");
    EXPECT_TRUE(calls("downloadFile").empty());
  }
  EXPECT_FALSE(std::filesystem::exists(storage().path() / "5" / "Maxilla.stl"));
}

}  // namespace
}  // namespace quorvel
