/*
 * Posts export requests for dental cases to a bridge over a simulated host, then checks the
 * status, the answer and the calls the host recorded. The tests start a bridge on a workstation
 * described in JSON, build bodies that mostly name a folder under the fixture's storage, and
 * compare what comes back with a table of cases. The cases of a table share one bridge, folder and
 * call log, so the log has to be cleared before each request whose calls are counted. Together
 * they pin which checks come first, which of two host calls is chosen, and what the caller is
 * told.
 */
#include "routes/ExportRoute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "addin/SystemMessage.h"
#include "support/BridgeFixture.h"
#include "support/TestPlatform.h"

namespace quorvel {
namespace {

using nlohmann::json;

// The id goes in twice, outside `info` and inside it as CaseItemFileID, so both must come from the
// one argument. `info` is taken by value: the callers' shared `ready` and `uploading` stay
// unchanged.
json workstationFile(int id, const std::string& fileName, json info, int type = 1) {
  info["CaseItemFileID"] = id;
  info["FileName"] = fileName;
  return json{{"id", id}, {"type", type}, {"info", std::move(info)}};
}

// Case 12: an uploaded upper jaw (10), a lower jaw still uploading (20) and an
// occlusion file of another type (30). Case 14 has no files.
json labWorkstation(json failures = json::array()) {
  // The two states differ in UploadStatus alone, with the same size, so a file left out for its
  // state is left out for that number.
  const json ready = {{"UploadStatus", 2}, {"FileSizeInByte", 4096}};
  const json uploading = {{"UploadStatus", 1}, {"FileSizeInByte", 4096}};
  return json{{"cases",
               {json{{"id", 12},
                     {"files",
                      {workstationFile(10, "Maxilla.stl", ready),
                       workstationFile(20, "Mandible.stl", uploading),
                       workstationFile(30, "Occlusion.stl", ready, 2)}}},
                json{{"id", 14}}}},
              {"failures", std::move(failures)}};
}

class ExportRouteTest : public testing::BridgeFixture {
 protected:
  // The tests don't create this folder: the route has to, before the host writes into it.
  std::string outDir() const { return (storage().path() / "export").string(); }

  // `fields` with "dir" set to the export folder.
  std::string bodyWithDir(json fields) const {
    // Replaces a "dir" already in `fields`, so a test of another folder has to build its body
    // itself. `fields` must be an object (or null): on an array or a number this throws.
    fields["dir"] = outDir();
    return fields.dump();
  }

  // Sums the whole-case export and the export of chosen files, so that 0 means neither was made
  // and 1 rules out both being made for one request.
  std::size_t exportCalls() const {
    return calls("exportScanResultFilesWithOption").size() + calls("exportFilesWithOption").size();
  }
};

// The table also fixes the order of the checks, through bodies with two faults whose answer names
// the one found first.
TEST_F(ExportRouteTest, RefusedRequestsExportNothing) {
  startBridge(labWorkstation());
  const std::filesystem::path takenName = storage().write("taken.txt", "not a folder");
  const std::string takenFolder = json{{"dir", takenName.string()}}.dump();
  const std::string underTaken = json{{"dir", (takenName / "sub").string()}}.dump();
  // Creating a folder over the existing file gives the very error the route will meet, so the
  // expected text need not be written out for each system. The same text is expected for a folder
  // beneath that file.
  std::error_code folderError;
  std::filesystem::create_directories(takenName, folderError);
  ASSERT_TRUE(folderError);
  // The system's reason, in UTF-8 whatever the system's code page: the
  // strict JSON writer refuses anything else.
  const std::string folderFailure =
      "create_directories failed: " + platform::systemMessage(folderError);
  // A NUL inside "dir": no folder may be made, not even the one the text
  // before it names.
  const std::filesystem::path beforeNul = storage().path() / "before-nul";
  const std::string nulInside =
      json{{"dir", beforeNul.string() + std::string(1, '\0') + "x"}}.dump();
  const std::string nulAtEnd = json{{"dir", beforeNul.string() + std::string(1, '\0')}}.dump();
  // Both "dir" and "format" are wrong here; the answer about the NUL shows which is looked at
  // first.
  const std::string nulWithBadFormat =
      json{{"dir", beforeNul.string() + std::string(1, '\0')}, {"format", "stl"}}.dump();

  // Bodies are raw text, so that broken JSON can be sent too. `exact` is false where the message
  // comes from the JSON library, which puts its own prefix before the part compared here.
  const struct {
    std::string body;
    int status;
    std::string error;
    bool exact;
  } cases[] = {
      {"", 400, "invalid json body", true},
      {R"({"dir":"out",})", 400, "invalid json body", true},
      {R"({"dir":"out"} // folder)", 400, "invalid json body", true},
      {"{}", 400, "field 'dir' is required", true},
      {R"({"dir":""})", 400, "field 'dir' is required", true},
      {R"({"dir":"","format":"stl"})", 400, "field 'dir' is required", true},
      {bodyWithDir({{"format", "stl"}}), 400, "invalid format: stl", true},
      {bodyWithDir({{"format", "PLY "}}), 400, "invalid format: PLY ", true},
      {bodyWithDir({{"format", ""}}), 400, "invalid format: ", true},
      {"[]", 500, "cannot use value() with array", false},
      {"5", 500, "cannot use value() with number", false},
      {R"({"dir":5})", 500, "type must be string, but is number", false},
      {R"({"dir":null})", 500, "type must be string, but is null", false},
      {bodyWithDir({{"format", nullptr}}), 500, "type must be string, but is null", false},
      {bodyWithDir({{"combineIndividualMesh", 1}}), 500, "type must be boolean, but is number",
       false},
      {bodyWithDir({{"combineIndividualMesh", nullptr}}), 500, "type must be boolean, but is null",
       false},
      // Every setting is read before the folder is judged.
      {R"({"dir":"","combineIndividualMesh":"yes"})", 500, "type must be boolean, but is string",
       false},
      {takenFolder, 500, folderFailure, true},
      {underTaken, 500, folderFailure, true},
      {nulInside, 400, "field 'dir' holds a NUL character", true},
      {nulAtEnd, 400, "field 'dir' holds a NUL character", true},
      {R"({"dir":"\u0000"})", 400, "field 'dir' holds a NUL character", true},
      // The folder is judged before the format.
      {nulWithBadFormat, 400, "field 'dir' holds a NUL character", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Without this, the check for an empty log below would also see calls from earlier on.
    clearCallLog();
    const testing::Answer answer = post("/case/12/export-scans", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.contentType, "application/json");
    const json error = answer.json();
    // "error" must be the only key: a refusal carries no meditErrorCode.
    ASSERT_EQ(error.size(), 1u) << answer.body;
    if (c.exact) {
      EXPECT_EQ(error.at("error"), c.error);
    } else {
      EXPECT_NE(error.at("error").get<std::string>().find(c.error), std::string::npos)
          << answer.body;
    }
    // Stricter than counting exports: a refused request must not reach the host with any logged
    // call.
    EXPECT_TRUE(callLog().empty());
  }
  // Checked once after the loop, for all the bodies that put a NUL behind this name.
  EXPECT_FALSE(std::filesystem::exists(beforeNul));
}

TEST_F(ExportRouteTest, SelectionThatCannotBeMetAnswers422WithoutExporting) {
  startBridge(labWorkstation());
  const std::string notReady = R"({"error":"requested scan files are not ready for export"})";
  const std::string changed = R"({"error":"requested scan files changed before export"})";
  // Selecting both jaws with ids 10 and 20 leaves only file 10, as 20 is still uploading: one file
  // against two ids, so "changed". The ids 10 and 10 fail likewise, since a repeated id is not
  // folded into one. firstOcclusion finds nothing, file 30 being of type 2, so it is "not ready".
  const struct {
    json request;
    std::string expected;
  } cases[] = {
      {{{"selection", {{"firstOcclusion", true}}}}, notReady},
      {{{"selection", {{"mandiblePreOp", true}}}, {"fileIds", {77}}}, notReady},
      // Nothing chosen wins over a count that differs.
      {{{"selection", {{"firstOcclusion", true}}}, {"fileIds", {10, 20}}}, notReady},
      {{{"selection", {{"maxillaBase", true}, {"mandibleBase", true}}}, {"fileIds", {10, 20}}},
       changed},
      {{{"selection", {{"maxillaBase", true}}}, {"fileIds", {10, 10}}}, changed},
      {{{"selection", {{"maxillaBase", true}}}, {"fileIds", {10, 77}}}, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    clearCallLog();
    const testing::Answer answer = post("/case/12/export-scans", bodyWithDir(c.request));
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body, c.expected);
    // Only exports are counted, so other host calls made while choosing the files do not fail the
    // test.
    EXPECT_EQ(exportCalls(), 0u);
  }
}

TEST_F(ExportRouteTest, HostExportFailuresAnswer502WithTheCode) {
  // Each call fails with its own code, so the code in the answer tells which one was made: 7 for
  // the whole case, 8 for a selection.
  startBridge(labWorkstation(json::array({
      json{{"call", "exportScanResultFilesWithOption"}, {"code", 7}},
      json{{"call", "exportFilesWithOption"}, {"code", 8}},
  })));
  const struct {
    json request;
    std::string expected;
  } cases[] = {
      {json::object(), R"({"error":"export scan files failed","meditErrorCode":7})"},
      {{{"selection", {{"maxillaBase", true}}}},
       R"({"error":"selected scan files failed to export","meditErrorCode":8})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    const testing::Answer answer = post("/case/12/export-scans", bodyWithDir(c.request));
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, c.expected);
  }
}

TEST_F(ExportRouteTest, PassesMeshFormatAndCombineFlagToTheHost) {
  startBridge(labWorkstation());
  const json selection = {{"maxillaBase", true}};
  // The first row holds the defaults: no "format" means PLY (3), and no "combineIndividualMesh"
  // means true. The formats are repeated with a selection because that goes through the other host
  // call.
  const struct {
    json request;
    int meshFormat;
    bool combine;
    std::string answeredFormat;
  } cases[] = {
      {json::object(), 3, true, "PLY"},
      {{{"format", "KeepOriginalFormat"}}, 0, true, "KeepOriginalFormat"},
      {{{"format", "STL"}, {"combineIndividualMesh", false}}, 1, false, "STL"},
      {{{"format", "OBJ"}, {"combineIndividualMesh", true}}, 2, true, "OBJ"},
      {{{"format", "PLY"}}, 3, true, "PLY"},
      {{{"format", "MeditMesh"}, {"combineIndividualMesh", false}}, 4, false, "MeditMesh"},
      {{{"selection", selection}}, 3, true, "PLY"},
      {{{"selection", selection}, {"format", "KeepOriginalFormat"}}, 0, true, "KeepOriginalFormat"},
      {{{"selection", selection}, {"format", "MeditMesh"}, {"combineIndividualMesh", false}},
       4,
       false,
       "MeditMesh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    clearCallLog();
    const testing::Answer answer = post("/case/12/export-scans", bodyWithDir(c.request));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The key alone decides here because each selection in this table has a flag set to true. One
    // with none would be exported as a whole case.
    const bool selectionExport = c.request.contains("selection");
    const auto made =
        calls(selectionExport ? "exportFilesWithOption" : "exportScanResultFilesWithOption");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(exportCalls(), 1u);
    // A selection passes a list of file ids, a whole case its bare number.
    const json exported = selectionExport ? json::array({10}) : json(12);
    // For STL with combining off the host must get [12, folder, "", 0, 1, false]; the order is
    // that of the call's parameters.
    EXPECT_EQ(made[0].at("args"),
              json::array({exported, outDir(), "", 0, c.meshFormat, c.combine}));
    const json body = answer.json();
    EXPECT_EQ(body.at("format"), c.answeredFormat);
    EXPECT_EQ(body.at("combineIndividualMesh"), c.combine);
  }
}

TEST_F(ExportRouteTest, CreatesMissingParentFoldersBeforeTheHostWrites) {
  startBridge(labWorkstation());
  // None of the three levels exists yet, and one has a space in its name.
  const std::filesystem::path folder = storage().path() / "lab" / "case 12" / "scans";
  const testing::Answer answer =
      post("/case/12/export-scans", json{{"dir", folder.string()}, {"format", "STL"}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const json files = answer.json().at("files");
  // Files 10 and 20: a whole-case export takes the scan still uploading, but not file 30 of type
  // 2.
  ASSERT_EQ(files.size(), 2u);
  for (const json& path : files)
    EXPECT_TRUE(std::filesystem::is_regular_file(path.get<std::string>()));
}

// The names of the entries in `folder` (a UTF-8 text), as UTF-8, sorted.
std::vector<std::string> entryNames(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code, a folder that can't be opened gives an empty list, so the caller's
  // comparison fails instead of an exception ending the test.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
    // u8string() keeps the name out of the ANSI code page, which string() would go through on
    // Windows. It gives a std::string only up to C++17.
    names.push_back(entry.path().filename().u8string());
  }
  // Directory order is unspecified, and the callers compare with sorted lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Folders and scan names beyond ASCII (a Hangul patient folder, a Spanish
// word, a name decomposed as macOS writes it, CJK, a symbol and an emoji):
// the folder created and the files the host writes there carry the names the
// caller and the host named, whatever the ANSI code page (the suite runs
// under Wine with 1252 and 949), and the host gets the text unchanged.
TEST_F(ExportRouteTest, CreatesTheFolderNamedByItsUtf8Text) {
  // The variable is optional. When set, it makes sure the run really has the code page it was
  // meant to have, as otherwise the test could pass without trying it.
  if (const char* codePage = std::getenv("QUORVEL_EXPECTED_CODE_PAGE")) {
    ASSERT_EQ(testing::ansiCodePage(), std::atoi(codePage));
  }
  json workstation = labWorkstation();
  const json ready = {{"UploadStatus", 2}, {"FileSizeInByte", 4096}};
  // The names end in .stl, yet the table expects .ply: the requests name no format, so the default
  // PLY applies.
  workstation["cases"].push_back(json{
      {"id", 16},
      {"files",
       {workstationFile(61, "상악 스캔.stl", ready), workstationFile(62, "하악.stl", ready)}}});
  startBridge(workstation);
  // `files` must be listed in byte order to match the sorted lists. `parentName` is the first part
  // of `folder`, and equals it when there is just one level.
  const struct {
    int caseId;
    std::string folder;  // inside the storage folder
    std::string parentName;
    std::vector<std::string> files;  // sorted
  } cases[] = {
      {12, "김민준/스캔 1", "김민준", {"Mandible.ply", "Maxilla.ply"}},
      {12, "Exportación", "Exportación", {"Mandible.ply", "Maxilla.ply"}},
      {12, "내보내기/김민준 1", "내보내기", {"Mandible.ply", "Maxilla.ply"}},
      {12, "cafe\xcc\x81", "cafe\xcc\x81", {"Mandible.ply", "Maxilla.ply"}},
      {12, "日本 ✓ 🦷", "日本 ✓ 🦷", {"Mandible.ply", "Maxilla.ply"}},
      {16, "scans", "scans", {"상악 스캔.ply", "하악.ply"}},
      {16, "김민준/하악", "김민준", {"상악 스캔.ply", "하악.ply"}},
  };
  for (const auto& c : cases) {
    // Joined as text with "/", also on Windows, because the answer and the host call are compared
    // with this same text, byte for byte.
    const std::string dir = storage().str() + "/" + c.folder;
    SCOPED_TRACE("code page " + std::to_string(testing::ansiCodePage()) + ", folder " + dir);
    clearCallLog();
    const testing::Answer answer =
        post("/case/" + std::to_string(c.caseId) + "/export-scans", json{{"dir", dir}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json body = answer.json();
    std::vector<std::string> answered;
    for (const json& path : body.at("files")) answered.push_back(path.get<std::string>());
    // The host reports Maxilla before Mandible, so the answered paths need sorting before the
    // comparison.
    std::sort(answered.begin(), answered.end());
    std::vector<std::string> expected;
    for (const std::string& name : c.files) expected.push_back(dir + "/" + name);
    EXPECT_EQ(answered, expected);
    // Lists the storage folder rather than asking whether the path exists: a name garbled the same
    // way on creating and on looking up would still be found.
    const std::vector<std::string> top = entryNames(storage().str());
    EXPECT_NE(std::find(top.begin(), top.end(), c.parentName), top.end());
    EXPECT_EQ(entryNames(dir), c.files);
    // rfind with position 0 matches only at the start, so 0 means the content begins with "ply".
    // It also shows that the file opens under its UTF-8 name.
    for (const std::string& name : c.files) {
      EXPECT_EQ(
          medit_sim::testing::readFile(std::filesystem::u8path(dir + "/" + name)).rfind("ply", 0),
          0u)
          << name;
    }
    const std::vector<json> exports = calls("exportScanResultFilesWithOption");
    ASSERT_EQ(exports.size(), 1u);
    // Argument 1 is the folder, after the case id.
    EXPECT_EQ(exports.front().at("args").at(1), dir);
  }
}

TEST_F(ExportRouteTest, AnswersWithThePathsTheHostWrote) {
  startBridge(labWorkstation());
  // The folder as it stands inside a JSON string (Windows paths have backslashes).
  const std::string folderJson = json(outDir()).dump();
  // Drops the quotes that dump() adds and keeps the escapes: C:\out becomes C:\\out, as it stands
  // in the raw body.
  const std::string dir = folderJson.substr(1, folderJson.size() - 2);
  // Bodies are compared as text, so the keys stand in alphabetical order, as the JSON library
  // writes them. Case 14 comes last, when the folder already holds files of the earlier rows: its
  // empty "files" shows that the answer lists what this export wrote, not what the folder holds.
  const struct {
    std::string path;
    json request;
    std::string expected;
  } cases[] = {
      {"/case/12/export-scans", json::object(),
       R"({"caseItemID":12,"combineIndividualMesh":true,"files":[")" + dir + R"(/Maxilla.ply",")" +
           dir +
           R"(/Mandible.ply"],"format":"PLY","selectedFileIDs":[],"selectionApplied":false})"},
      {"/case/12/export-scans",
       {{"selection", {{"maxillaBase", true}}}, {"fileIds", {10}}},
       R"({"caseItemID":12,"combineIndividualMesh":true,"files":[")" + dir +
           R"(/Maxilla.ply"],"format":"PLY","selectedFileIDs":[10],"selectionApplied":true})"},
      // Without "fileIds" readiness is not asked for: the uploading scan goes too.
      {"/case/12/export-scans",
       {{"selection", {{"maxillaBase", true}, {"mandibleBase", true}}}, {"format", "OBJ"}},
       R"({"caseItemID":12,"combineIndividualMesh":true,"files":[")" + dir + R"(/Maxilla.obj",")" +
           dir +
           R"(/Mandible.obj"],"format":"OBJ","selectedFileIDs":[10,20],"selectionApplied":true})"},
      {"/case/14/export-scans", json::object(),
       R"({"caseItemID":14,"combineIndividualMesh":true,"files":[],"format":"PLY","selectedFileIDs":[],"selectionApplied":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    const testing::Answer answer = post(c.path, bodyWithDir(c.request));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(answer.body, c.expected);
  }
}

TEST_F(ExportRouteTest, FileIdsWithoutAUsableSelectionExportTheWholeCase) {
  startBridge(labWorkstation());
  // No row sets a flag to a real true: 1 and "true" do not count, and {true} becomes the array
  // [true], not an object. "fileIds" is then ignored, so the unknown id 77 and the text "10" are
  // not refused, whereas 77 beside a chosen file gives 422.
  const json requests[] = {
      {{"fileIds", {10}}},
      {{"selection", {{"maxillaBase", false}}}, {"fileIds", {77}}},
      {{"selection", {{"maxillaBase", 1}, {"firstOcclusion", "true"}}}, {"fileIds", "10"}},
      {{"selection", {true}}},
  };
  for (const json& request : requests) {
    SCOPED_TRACE(request.dump());
    clearCallLog();
    const testing::Answer answer = post("/case/12/export-scans", bodyWithDir(request));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json().at("selectionApplied"), false);
    EXPECT_EQ(answer.json().at("files").size(), 2u);
    // The whole log is compared, not just the exports: the host must get this one call, with no
    // look at the case's files before it.
    std::vector<std::string> madeCalls;
    for (const json& line : callLog()) madeCalls.push_back(line.at("call").get<std::string>());
    EXPECT_EQ(madeCalls, std::vector<std::string>{"exportScanResultFilesWithOption"});
  }
}

}  // namespace
}  // namespace quorvel
