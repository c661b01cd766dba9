/*
 * Posts to the download route for a simulated case, checks the answer together with the calls the
 * host received, and then checks isFilePresent on its own. Each route test describes a workstation
 * as JSON, starts the bridge with it and posts a body; the call log shows what the route asked of
 * the host. Tests that send several requests clear the log in between, so that a count covers one
 * request. Downloaded files stay in the fixture's storage folder, which is how a later request
 * finds them present.
 */
#include "routes/DownloadRoute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/BridgeFixture.h"
#include "support/TestPlatform.h"

namespace quorvel {
namespace {

using nlohmann::json;

// A scan of case 12 waiting in the cloud: its info names a place in storage
// that stays empty, and the host downloads it to `${STORAGE}/<folder>/<id>.ply`
// (which the info names afterwards).
json cloudFile(int id, const std::string& folder, json info = json::object(), int type = 1) {
  const std::string name = std::to_string(id) + ".ply";
  info["CaseItemFileID"] = id;
  // FileName and FileFullPath are filled in only when the caller left them out, so a row can pass
  // a value of the wrong type, such as FileName 7, and keep it. With id 10 and folder "local" the
  // defaults are the name 10.ply, the path ${STORAGE}/cloud/10.ply and the target
  // ${STORAGE}/local/10.ply.
  if (!info.contains("FileName")) info["FileName"] = name;
  if (!info.contains("FileFullPath")) info["FileFullPath"] = "${STORAGE}/cloud/" + name;
  return json{{"id", id},
              {"type", type},
              {"info", std::move(info)},
              {"downloadTo", "${STORAGE}/" + folder + "/" + name}};
}

// Case 12 is the only case here. `fileIds` is written only when given; it sets the IDs the host
// lists apart from the files themselves, so a test can repeat an ID, as in {10, 10}, or fix the
// order. `failures` names the host calls that are to fail and the code for each.
json caseWorkstation(json files, json failures = json::array(), json fileIds = nullptr) {
  json workstationCase = {{"id", 12}, {"files", std::move(files)}};
  if (!fileIds.is_null()) workstationCase["fileIds"] = std::move(fileIds);
  return json{{"cases", {std::move(workstationCase)}}, {"failures", std::move(failures)}};
}

// Keeps the order of the results, so comparing with a list checks the sequence as well as the
// members. A missing "results" or "fileId" throws from at() and fails the test.
std::vector<int> downloadedIds(const json& answer) {
  std::vector<int> ids;
  for (const json& entry : answer.at("results")) ids.push_back(entry.at("fileId").get<int>());
  return ids;
}

class DownloadRouteTest : public testing::BridgeFixture {
 protected:
  // Reads the file ID from the first argument of each logged call, in log order, so it can be
  // compared directly with downloadedIds().
  std::vector<int> downloadCalls() const {
    std::vector<int> ids;
    for (const json& line : calls("downloadFile")) ids.push_back(line.at("args").at(0).get<int>());
    return ids;
  }
};

TEST_F(DownloadRouteTest, RefusedBodiesNeverReachTheHost) {
  startBridge(caseWorkstation(json::array({cloudFile(10, "local")})));
  // The body must be strict JSON with an object at the top: null, an array, a bare number or a
  // trailing comma is refused. When "fileIds" is there it must be an array, so an explicit null is
  // not the same as leaving it out. Entries must be JSON integers: 12.0 is refused although it
  // equals 12, and one bad entry refuses the whole list, as in [12,"13"].
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"null", R"({"error":"invalid json body"})"},
      {"[]", R"({"error":"invalid json body"})"},
      {"5", R"({"error":"invalid json body"})"},
      {R"("fileIds")", R"({"error":"invalid json body"})"},
      {"{", R"({"error":"invalid json body"})"},
      {R"({"fileIds":[10],})", R"({"error":"invalid json body"})"},
      {R"({"fileIds":"12"})", R"({"error":"fileIds must be an array"})"},
      {R"({"fileIds":null})", R"({"error":"fileIds must be an array"})"},
      {R"({"fileIds":{"a":10}})", R"({"error":"fileIds must be an array"})"},
      {R"({"fileIds":[12.0]})", R"({"error":"fileIds must be integers"})"},
      {R"({"fileIds":[12,"13"]})", R"({"error":"fileIds must be integers"})"},
      {R"({"fileIds":[10,true]})", R"({"error":"fileIds must be integers"})"},
      {R"({"fileIds":[null]})", R"({"error":"fileIds must be integers"})"},
      {R"({"fileIds":[[10]]})", R"({"error":"fileIds must be integers"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    clearCallLog();
    const testing::Answer answer = post("/case/12/download", c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, c.expected);
    // Stricter than finding no download: not even the file listing may be requested for a refused
    // body.
    EXPECT_TRUE(callLog().empty());
  }
}

TEST_F(DownloadRouteTest, UnusableFileListingAnswers502WithoutDownloading) {
  const json file10 = cloudFile(10, "local");
  // File 20 stays in the host's list of IDs but has no info to go with it, so two IDs meet one
  // info and the answer is "incomplete SDK file identities".
  json withoutInfo = cloudFile(20, "local");
  withoutInfo.erase("info");
  const struct {
    const char* name;
    json workstation;
    std::string expected;
  } cases[] = {
      {"getFileIDs fails",
       caseWorkstation({file10}, json::array({json{{"call", "getFileIDs"}, {"code", 4}}})),
       R"({"error":"getFileIDs failed","meditErrorCode":4})"},
      {"getFileInfos fails",
       caseWorkstation({file10}, json::array({json{{"call", "getFileInfos"}, {"code", 6}}})),
       R"({"error":"getFileInfos failed","meditErrorCode":6})"},
      {"repeated host ID", caseWorkstation({file10}, json::array(), {10, 10}),
       R"({"error":"invalid SDK file identity: duplicate SDK file ID"})"},
      {"file without info", caseWorkstation({file10, withoutInfo}),
       R"({"error":"invalid SDK file identity: incomplete SDK file identities"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own workstation, because the failures and the listed IDs are part of the
    // description the bridge starts with.
    startBridge(c.workstation);
    const testing::Answer answer = post("/case/12/download", "");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, c.expected);
    EXPECT_TRUE(downloadCalls().empty());
    // The listing has to be complete and consistent before the route asks for the type of a single
    // file.
    EXPECT_TRUE(calls("getFileType").empty());
  }
}

TEST_F(DownloadRouteTest, CaseWithoutFilesAsksForNoFileInformation) {
  startBridge(caseWorkstation(json::array()));
  const testing::Answer answer = post("/case/12/download", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"caseItemID":12,"remaining":0,"results":[]})");
  // With no IDs there is nothing to look up, so the route answers with empty results without a
  // getFileInfos call.
  EXPECT_TRUE(calls("getFileInfos").empty());
}

TEST_F(DownloadRouteTest, DownloadsTwentyPerRequestAndTheNextRequestFinishes) {
  // This folder has to exist before the first request: the path of file 126 points at it, and an
  // existing folder counts as present just as a file does.
  std::filesystem::create_directories(storage().path() / "scans-folder");
  json files = json::array();
  json hostOrder = json::array();
  // The ID is read before the file is moved into the list; after the move `file` no longer holds
  // it.
  const auto add = [&](json file) {
    hostOrder.push_back(file.at("id"));
    files.push_back(std::move(file));
  };
  // Files 100 and 126 are present, and they stand before and among the missing ones. They must
  // take none of the twenty places: the 25 missing files are 101 to 125, so the first request
  // takes 101 to 120 and leaves 5. If present files were counted, the first batch would end
  // earlier.
  json present = cloudFile(100, "local", {{"FileFullPath", "${STORAGE}/have/100.ply"}});
  present["present"] = true;
  add(present);
  for (int id = 101; id <= 110; ++id) add(cloudFile(id, "local"));
  add(cloudFile(126, "local", {{"FileFullPath", "${STORAGE}/scans-folder"}}));
  for (int id = 111; id <= 125; ++id) add(cloudFile(id, "local"));
  startBridge(caseWorkstation(files, json::array(), hostOrder));

  std::vector<int> first;
  for (int id = 101; id <= 120; ++id) first.push_back(id);
  const testing::Answer firstAnswer = post("/case/12/download", "{}");
  ASSERT_EQ(firstAnswer.status, 200) << firstAnswer.body;
  const json firstBody = firstAnswer.json();
  EXPECT_EQ(firstBody.at("remaining"), 5);
  EXPECT_EQ(downloadedIds(firstBody), first);
  EXPECT_EQ(downloadCalls(), first);
  // Judged on the information after the download: the old cloud path is still empty.
  EXPECT_EQ(firstBody.at("results").at(0).dump(),
            R"({"errorCode":0,"existedBefore":false,"existsAfter":true,"fileId":101,)"
            R"("name":"101.ply","ok":true})");
  // Every download of the batch must be seen on disk; otherwise the second request would pick the
  // same files again and never reach 121.
  for (const json& entry : firstBody.at("results")) EXPECT_EQ(entry.at("existsAfter"), true);

  clearCallLog();
  // The request carries no position from the first one. What is left follows from the files now on
  // disk, and an empty body asks for the same as "{}".
  const testing::Answer secondAnswer = post("/case/12/download", "");
  ASSERT_EQ(secondAnswer.status, 200) << secondAnswer.body;
  EXPECT_EQ(secondAnswer.json().at("remaining"), 0);
  EXPECT_EQ(downloadedIds(secondAnswer.json()), (std::vector<int>{121, 122, 123, 124, 125}));

  clearCallLog();
  // A third request finds nothing missing, so repeating the call is harmless and ends with empty
  // results.
  EXPECT_EQ(post("/case/12/download", "").body, R"({"caseItemID":12,"remaining":0,"results":[]})");
  EXPECT_TRUE(downloadCalls().empty());
}

TEST_F(DownloadRouteTest, DownloadsOnlyMissingMeshScansOfTheCaseThatTheListNames) {
  // Per row its own folder, so that one row's downloads are not present in the next.
  const auto workstation = [](const std::string& folder) {
    return json{{"cases",
                 {json{{"id", 12},
                       {"files",
                        {cloudFile(10, folder), cloudFile(20, folder, json::object(), 2),
                         cloudFile(30, folder, {{"CaseItemID", 13}}),
                         cloudFile(40, folder, {{"CaseItemID", "12"}}),
                         cloudFile(50, folder, {{"CaseItemID", 12.0}}),
                         json{{"id", 60}, {"type", 1}, {"info", {{"CaseItemFileID", 60}}}},
                         cloudFile(70, folder, {{"FileName", 7}}), cloudFile(80, folder)}}},
                  json{{"id", 13}, {"files", {cloudFile(90, folder)}}}}},
                {"failures", {json{{"call", "getFileType"}, {"id", 80}, {"code", 9}}}}};
  };
  // `first` and `second` are the downloads of two equal requests in a row. An empty "fileIds" sets
  // no filter, whereas [-1] is a filter that matches nothing. IDs in the list cannot bring in a
  // file the other checks leave out, so of [50,20,30,90,4294967296] only 50 is downloaded; the
  // last value is too large for a 32-bit ID and is ignored, not refused.
  const struct {
    const char* body;
    std::vector<int> first;
    std::vector<int> second;
  } cases[] = {
      // 60 names no path, so it never counts as present.
      {"", {10, 50, 60, 70}, {60}},
      {R"({"fileIds":[],"other":1})", {10, 50, 60, 70}, {60}},
      {R"({"fileIds":[50,20,30,90,4294967296]})", {50}, {}},
      {R"({"fileIds":[-1]})", {}, {}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    startBridge(workstation("row" + std::to_string(++row)));
    const testing::Answer first = post("/case/12/download", c.body);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(downloadedIds(first.json()), c.first);
    EXPECT_EQ(first.json().at("remaining"), 0);
    // The answer and the host must agree: each reported file was requested once and nothing was
    // downloaded unreported.
    EXPECT_EQ(downloadCalls(), c.first);
    clearCallLog();
    EXPECT_EQ(downloadedIds(post("/case/12/download", c.body).json()), c.second);
  }

  // A fresh folder makes all four files missing again, so the results are 10, 50, 60 and 70, and
  // indexes 2 and 3 are 60 and 70.
  startBridge(workstation("names"));
  const json results = post("/case/12/download", "").json().at("results");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2].dump(),
            R"({"errorCode":0,"existedBefore":false,"existsAfter":false,"fileId":60,)"
            R"("name":"","ok":true})");
  // The FileName of 70 is the number 7, which is reported as an empty name; the file is still
  // downloaded and found.
  EXPECT_EQ(results[3].at("name"), "");
  EXPECT_EQ(results[3].at("existsAfter"), true);
}

TEST_F(DownloadRouteTest, FailedDownloadIsReportedAndTheNextFileIsTried) {
  // Three outcomes in one request: 10 fails in the host, 20 is downloaded but its look-up
  // afterwards fails, and 30 goes through. The status stays 200 and each result carries its own
  // outcome.
  startBridge(caseWorkstation(
      json::array({cloudFile(10, "local"), cloudFile(20, "local"), cloudFile(30, "local")}),
      json::array({
          json{{"call", "downloadFile"}, {"id", 10}, {"code", 3}},
          // The inventory call is the first to list 20; the second is the fresh look-up.
          json{{"call", "getFileInfos"}, {"id", 20}, {"nth", 2}, {"code", 5}},
      })));
  const testing::Answer answer = post("/case/12/download", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // "ok" and "errorCode" describe the download call alone, while "existsAfter" depends on the
  // look-up that follows, so 20 has ok true with existsAfter false. "remaining" is 0 although 10
  // is still missing: it counts files left for a later request, not failures.
  EXPECT_EQ(
      answer.body,
      R"({"caseItemID":12,"remaining":0,"results":[)"
      R"({"errorCode":3,"existedBefore":false,"existsAfter":false,"fileId":10,"name":"10.ply","ok":false},)"
      R"({"errorCode":0,"existedBefore":false,"existsAfter":false,"fileId":20,"name":"20.ply","ok":true},)"
      R"({"errorCode":0,"existedBefore":false,"existsAfter":true,"fileId":30,"name":"30.ply","ok":true}]})");
  EXPECT_EQ(downloadCalls(), (std::vector<int>{10, 20, 30}));
  // The file is on disk, which shows that existsAfter false for 20 comes from the failed look-up
  // and not from a failed write.
  EXPECT_TRUE(std::filesystem::exists(storage().path() / "local" / "20.ply"));
}

// A target in a Hangul patient folder with a Hangul file name: the host
// writes it there whatever the ANSI code page (the suite runs under Wine with
// 1252 and 949), and the answer says so.
TEST_F(DownloadRouteTest, DownloadsToATargetNamedInHangul) {
  // When the variable is set, the run must really use that code page; otherwise a wrongly
  // configured run would pass without testing what it was meant to test. Without the variable any
  // code page is accepted.
  if (const char* codePage = std::getenv("QUORVEL_EXPECTED_CODE_PAGE")) {
    ASSERT_EQ(testing::ansiCodePage(), std::atoi(codePage));
  }
  json file = cloudFile(10, "김민준", {{"FileName", "상악 스캔.ply"}});
  // cloudFile() builds its target from the ID, which would give 10.ply, so the Hangul file name
  // has to be set here.
  file["downloadTo"] = "${STORAGE}/김민준/상악 스캔.ply";
  startBridge(caseWorkstation(json::array({file})));
  const testing::Answer answer = post("/case/12/download", "{}");
  SCOPED_TRACE("code page " + std::to_string(testing::ansiCodePage()));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"caseItemID":12,"remaining":0,"results":[)"
                         R"({"errorCode":0,"existedBefore":false,"existsAfter":true,"fileId":10,)"
                         R"("name":"상악 스캔.ply","ok":true}]})");
  EXPECT_EQ(downloadCalls(), (std::vector<int>{10}));
  // rfind with position 0 can match only at the start of the text, so this checks that the content
  // begins with "ply".
  EXPECT_EQ(medit_sim::testing::readFile(storage() / "김민준/상악 스캔.ply").rfind("ply", 0), 0u);
}

TEST(IsFilePresent, AnyExistingEntryCountsAndEverythingElseDoesNot) {
  const testing::TempDir folder;
  const std::filesystem::path file = folder.write("scan.ply", "ply");
  // The record for this path uses u8string(), because string() converts to the ANSI code page on
  // Windows and a Hangul name may not survive that.
  const std::filesystem::path korean = folder.write("스캔/상악.stl", "solid");
  const std::string root = folder.str();
  struct Case {
    json record;
    bool expected;
  };
  // Existence is all that counts, so a folder is present as well. A path running through a regular
  // file, an empty path, a value that is not a string, a missing key and a record that is not an
  // object all give false instead of throwing.
  std::vector<Case> cases = {
      {{{"FileFullPath", file.string()}}, true},
      {{{"FileFullPath", root}}, true},
      {{{"FileFullPath", korean.u8string()}}, true},
      {{{"FileFullPath", root + "/missing.ply"}}, false},
      {{{"FileFullPath", file.string() + "/below-a-file"}}, false},
      {{{"FileFullPath", ""}}, false},
      {{{"FileFullPath", 5}}, false},
      {{{"FileFullPath", nullptr}}, false},
      {{{"FileName", file.string()}}, false},
      {json::array({file.string()}), false},
      {json(file.string()), false},
  };
  // Symbolic links where the system makes them (Wine does not).
  std::error_code noLinks;
  // The overload with an error code does not throw, so a system that refuses links only skips the
  // two cases below.
  std::filesystem::create_symlink(file, folder.path() / "link.ply", noLinks);
  if (!noLinks) {
    // The target gone.ply is never created. Links are followed, so link.ply counts as present and
    // dangling.ply does not.
    std::filesystem::create_symlink(folder.path() / "gone.ply", folder.path() / "dangling.ply");
    cases.push_back({{{"FileFullPath", root + "/link.ply"}}, true});
    cases.push_back({{{"FileFullPath", root + "/dangling.ply"}}, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    EXPECT_EQ(isFilePresent(c.record), c.expected);
  }
}

TEST(IsFilePresent, PathThatIsNotUtf8Throws) {
  const char* invalid[] = {
      "\x80",
      "\xff",
      "\xc3",
      "\xc3(",
      "\xc0\xaf",
      "\xc1\xbf",
      "\xe2\x82",
      "\xe0\x80\xaf",
      "\xed\xa0\x80",
      "\xf0\x80\x80\xaf",
      "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xf8\x88\x80\x80\x80",
  };
  for (const char* bytes : invalid) {
    // The bytes stand in the middle of a file name, so a sequence cut short is followed by "." and
    // not by the end of the text. The folder does not exist either, so an exception here cannot be
    // mistaken for the plain false of a missing file.
    const std::string path = std::string("missing-folder/scan-") + bytes + ".ply";
    // PrintToString escapes the bytes. dump(), used for the trace in the test above, throws by
    // default on text that is not UTF-8.
    SCOPED_TRACE(::testing::PrintToString(path));
    EXPECT_THROW(isFilePresent(json{{"FileFullPath", path}}), std::system_error);
  }
  // Well-formed sequences, several of them close to the malformed ones above. They must return
  // false, since the file is missing, and must not throw.
  const char* valid[] = {"\x7f",         "\xc2\x80",         "\xed\x9f\xbf",    "\xee\x80\x80",
                         "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"};
  for (const char* bytes : valid) {
    const std::string path = std::string("missing-folder/scan-") + bytes + ".ply";
    SCOPED_TRACE(::testing::PrintToString(path));
    EXPECT_FALSE(isFilePresent(json{{"FileFullPath", path}}));
  }
}

}  // namespace
}  // namespace quorvel
