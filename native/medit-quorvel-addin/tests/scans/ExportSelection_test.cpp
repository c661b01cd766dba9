/*
 * Checks how an export request turns into a list of scan files. Two tables cover the questions
 * asked of the body alone, whether it selects a scan kind and whether it lists file IDs. The
 * remaining tests run the selection against a bridge whose workstation they build with the helpers
 * below, once without an ID list and once with one. A list narrows the result and also brings in
 * the readiness check. Host failures and inconsistent identities must end in an empty result, not
 * in an exception.
 */
#include "scans/ExportSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;

// The case asked for in each selection; files that name another case derive their "CaseItemID"
// from it, so kCase + 1 is foreign.
constexpr int kCase = 5;

// A file of the workstation: host type `type`, an info naming its own ID.
json workstationFile(int id, const std::string& fileName, json extraInfo = json::object(),
                     int type = 1) {
  // The ID and the name are written after the extra fields, so an extra field of the same name
  // cannot replace them.
  json info = std::move(extraInfo);
  info["CaseItemFileID"] = id;
  info["FileName"] = fileName;
  return json{{"id", id}, {"type", type}, {"info", std::move(info)}};
}

// The smallest info that counts as ready: an upload status of 2 and a size above zero. It names no
// case, and files built with it are still taken.
json readyInfo() { return json{{"UploadStatus", 2}, {"FileSizeInByte", 2048}}; }

// Puts all files into the single case kCase; without a second argument no host call is set to
// fail.
json oneCaseWorkstation(json files, json failures = json::array()) {
  return json{{"cases", json::array({json{{"id", kCase}, {"files", std::move(files)}}})},
              {"failures", std::move(failures)}};
}

// Only a flag that is the JSON value true counts, so 1, "true" and {} do not. The flag must also
// have a known name: "unknownKind" set to true selects nothing, while an unknown "other" beside a
// valid flag does no harm.
TEST(HasScanSelection, NeedsASelectionObjectWithOneFlagSetToTrue) {
  const struct {
    const char* body;
    bool expected;
  } cases[] = {
      {R"({"selection":{"maxillaBase":true}})", true},
      {R"({"selection":{"other":1,"dynamicOcclusionMandible":true}})", true},
      {R"({"selection":{"maxillaBase":false,"secondOcclusion":true}})", true},
      {R"([{"selection":{"maxillaBase":true}}])", false},
      {R"("selection")", false},
      {R"({})", false},
      {R"({"selection":null})", false},
      {R"({"selection":["maxillaBase"]})", false},
      {R"({"selection":{}})", false},
      {R"({"selection":{"maxillaBase":false,"mandibleBase":false}})", false},
      {R"({"selection":{"maxillaBase":1,"firstOcclusion":"true","mandiblePreOp":{}}})", false},
      {R"({"selection":{"unknownKind":true}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(hasScanSelection(json::parse(c.body)), c.expected);
  }
}

// Only the shape is checked, not the elements: ["12"] and [null] pass here although a string
// matches no file later on. An empty array counts as no list.
TEST(HasFileIds, NeedsANonEmptyArray) {
  const struct {
    const char* body;
    bool expected;
  } cases[] = {
      {R"({"fileIds":[10]})", true},    {R"({"fileIds":["12"]})", true},
      {R"({"fileIds":[null]})", true},  {R"({})", false},
      {R"({"fileIds":null})", false},   {R"({"fileIds":{"a":10}})", false},
      {R"({"fileIds":"10"})", false},   {R"({"fileIds":[]})", false},
      {R"([{"fileIds":[10]}])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(hasFileIds(json::parse(c.body)), c.expected);
  }
}

// Shares one way of calling selectScanFiles, so that each selection in the tests also has its JSON
// output checked.
class SelectScanFilesTest : public testing::BridgeFixture {
 protected:
  // Runs the selection and checks that the JSON copy of the result matches.
  std::vector<int> select(const json& selection, const json* fileIds) {
    // The array starts with a stale 99, which must be gone afterwards. This matters most for an
    // empty result, where the output has to be [] and an early return could leave the 99 behind.
    json selectedFileIDs = json::array({99});
    std::vector<int> chosen = selectScanFiles(kCase, selection, fileIds, selectedFileIDs);
    EXPECT_EQ(selectedFileIDs, json(chosen));
    return chosen;
  }

  // Selects by file name: both "Maxilla.stl" and "Upper_Jaw.stl" belong to this flag,
  // "Occlusion.stl" does not.
  const json maxillaBase_ = json{{"maxillaBase", true}};
};

// Without a list, files that are not ready are chosen as well; with one, only files 10, 22, 23 and
// 24 remain. The status must be an integer equal to 2, so 2.0, "2" and true fail. The size must be
// an integer above zero, so 1.5 and "2048" fail too.
TEST_F(SelectScanFilesTest, ReadinessCountsOnlyWhenFileIdsAreGiven) {
  const struct {
    int id;
    json info;
    bool ready;
  } files[] = {
      {10, readyInfo(), true},
      {11, json{{"UploadStatus", 0}, {"FileSizeInByte", 0}}, false},
      {12, json{{"UploadStatus", 2.0}, {"FileSizeInByte", 2048}}, false},
      {13, json{{"UploadStatus", "2"}, {"FileSizeInByte", 2048}}, false},
      {14, json{{"UploadStatus", true}, {"FileSizeInByte", 2048}}, false},
      {15, json{{"FileSizeInByte", 2048}}, false},
      // 2^32 + 2 is no upload status 2, even cut to 32 bits.
      {16, json{{"UploadStatus", 4294967298LL}, {"FileSizeInByte", 2048}}, false},
      {17, json{{"UploadStatus", 2}, {"FileSizeInByte", 0}}, false},
      {18, json{{"UploadStatus", 2}, {"FileSizeInByte", -5}}, false},
      {19, json{{"UploadStatus", 2}, {"FileSizeInByte", 1.5}}, false},
      {20, json{{"UploadStatus", 2}, {"FileSizeInByte", "2048"}}, false},
      {21, json{{"UploadStatus", 2}}, false},
      {22, json{{"UploadStatus", 2u}, {"FileSizeInByte", 5000000000ULL}}, true},
      // Sizes in the upper half of the unsigned range are large, not negative.
      {23, json{{"UploadStatus", 2}, {"FileSizeInByte", 9223372036854775808ULL}}, true},
      {24, json{{"UploadStatus", 2}, {"FileSizeInByte", 18446744073709551615ULL}}, true},
      {25, json{{"UploadStatus", 2}, {"FileSizeInByte", -9223372036854775807LL - 1}}, false},
      // 2^64 - 2 read as a signed number would be -2, and never 2.
      {26, json{{"UploadStatus", 18446744073709551614ULL}, {"FileSizeInByte", 1}}, false},
      {27, json{{"UploadStatus", 18446744073709551615ULL}, {"FileSizeInByte", 1}}, false},
  };
  json workstationFiles = json::array();
  json allIds = json::array();
  std::vector<int> everyId;
  std::vector<int> readyIds;
  for (const auto& file : files) {
    // Name and type are the same for all files, so a file can drop out only because of its status
    // or size.
    workstationFiles.push_back(workstationFile(file.id, "Maxilla.stl", file.info));
    allIds.push_back(file.id);
    everyId.push_back(file.id);
    if (file.ready) readyIds.push_back(file.id);
  }
  startBridge(oneCaseWorkstation(workstationFiles));

  EXPECT_EQ(select(maxillaBase_, nullptr), everyId);
  // The list names each file of the case, so it excludes nothing by itself and the difference from
  // the call above is readiness alone.
  EXPECT_EQ(select(maxillaBase_, &allIds), readyIds);
}

// Each file that is left out fails for its own reason: 20 and 30 have a type other than 1, 40
// names case 6, 50 names its case as the string "5", 70 has a name of another kind, and the type
// call of 80 fails. File 60 stays, since 5.0 equals 5 as a JSON number.
TEST_F(SelectScanFilesTest, TakesSelectedMeshScansOfTheCaseInHostOrder) {
  startBridge(oneCaseWorkstation(
      json::array({
          workstationFile(10, "Maxilla.stl", readyInfo()),
          workstationFile(20, "Maxilla.stl", readyInfo(), 2),
          workstationFile(30, "Maxilla.stl", readyInfo(), 0),
          workstationFile(40, "Maxilla.stl", json{{"CaseItemID", kCase + 1}}),
          workstationFile(50, "Maxilla.stl", json{{"CaseItemID", std::to_string(kCase)}}),
          workstationFile(60, "Maxilla.stl",
                          json{{"CaseItemID", 5.0}, {"UploadStatus", 2}, {"FileSizeInByte", 1}}),
          workstationFile(70, "Occlusion.stl", readyInfo()),
          workstationFile(80, "Maxilla.stl", readyInfo()),
          workstationFile(90, "Upper_Jaw.stl",
                          json{{"CaseItemID", kCase}, {"UploadStatus", 2}, {"FileSizeInByte", 1}}),
      }),
      json::array({json{{"call", "getFileType"}, {"id", 80}, {"code", 9}}})));

  // Files 40 and 50 are not ready either, but without a list that does not count, so here it is
  // their case ID that excludes them.
  EXPECT_EQ(select(maxillaBase_, nullptr), (std::vector<int>{10, 60, 90}));

  // The list works as a filter, not as an order: [90, 60, 10] still gives 10, 60, 90, and naming
  // 10 twice gives it once. IDs compare as numbers, so 10.0 finds file 10 while "10" finds
  // nothing. Listing a file that was excluded above does not bring it back.
  const struct {
    json fileIds;
    std::vector<int> expected;
  } lists[] = {
      {json::array({90, 60, 10}), {10, 60, 90}},
      {json::array({10, 10}), {10}},
      {json::array({10.0, 20, 40, 50, 70, 80}), {10}},
      {json::array({"10", "90"}), {}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.fileIds.dump());
    EXPECT_EQ(select(maxillaBase_, &list.fileIds), list.expected);
  }
}

// The expected calls show where the selection stops: after getFileIDs if that fails or gives no
// IDs, otherwise after getFileInfos. In none of these cases is a type asked for.
TEST_F(SelectScanFilesTest, HostFailuresAndInconsistentIdentitiesGiveAnEmptyResult) {
  const json file10 = workstationFile(10, "Maxilla.stl", readyInfo());
  const struct {
    const char* name;
    json workstationCase;
    json failures;
    std::vector<std::string> expectedCalls;
  } cases[] = {
      {"getFileIDs fails",
       json{{"id", kCase}, {"files", {file10}}},
       json::array({json{{"call", "getFileIDs"}, {"code", 4}}}),
       {"getFileIDs"}},
      {"case without files", json{{"id", kCase}}, json::array(), {"getFileIDs"}},
      {"getFileInfos fails",
       json{{"id", kCase}, {"files", {file10}}},
       json::array({json{{"call", "getFileInfos"}, {"code", 6}}}),
       {"getFileIDs", "getFileInfos"}},
      {"repeated host ID",
       json{{"id", kCase}, {"fileIds", {10, 10}}, {"files", {file10}}},
       json::array(),
       {"getFileIDs", "getFileInfos"}},
      {"info without identity",
       json{{"id", kCase},
            {"files", {json{{"id", 10}, {"type", 1}, {"info", {{"FileName", "Maxilla.stl"}}}}}}},
       json::array(),
       {"getFileIDs", "getFileInfos"}},
  };
  // File 10 is ready and would be chosen with this list, so an empty result can only come from the
  // case's own fault.
  const json fileIds = json::array({10});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startBridge(json{{"cases", {c.workstationCase}}, {"failures", c.failures}});
    // The cast gives both elements one type; a plain nullptr beside a pointer would leave the
    // loop's braced list without a deducible type.
    for (const json* list : {static_cast<const json*>(nullptr), &fileIds}) {
      clearCallLog();
      EXPECT_TRUE(select(maxillaBase_, list).empty());
      std::vector<std::string> madeCalls;
      for (const json& line : callLog()) madeCalls.push_back(line.at("call").get<std::string>());
      EXPECT_EQ(madeCalls, c.expectedCalls);
    }
  }
}

}  // namespace
}  // namespace quorvel
