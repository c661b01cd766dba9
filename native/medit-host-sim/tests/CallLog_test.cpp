// The call log: one exact JSON line per SDK call, whole even under
// concurrent calls.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "addin/MeditSdk.h"

namespace medit_sim::testing {
namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test starts with one case, 12, that holds one file, 15, and with the log already on, so the
// first line belongs to the test's own first call.
class CallLog : public SimTest {
 protected:
  void SetUp() override {
    load(json::parse(R"({
      "currentCase": 12,
      "cases": [{"id": 12, "files": [{"id": 15, "type": 1, "info": {"FileName": "Maxilla.stl"}}]}]
    })"));
    // Messages are discarded, as these tests look only at the line a call leaves in the log.
    setMessageSink([](int, const std::string&, const std::string&) {});
    setCallLog(logPath_.string());
  }

  // Reads the file while the log may still be on, so the tests also rely on a line being written
  // out by the time its call returns.
  std::vector<std::string> logLines() const { return linesOf(readFile(logPath_)); }

  // Must be declared before logPath_, whose initialiser uses it.
  TempFolder folder_;
  std::filesystem::path logPath_ = folder_ / "calls.jsonl";
};

TEST_F(CallLog, WritesOneExactLinePerCall) {
  std::string text;
  int number = 0;
  std::vector<int> ids;
  std::vector<std::vector<int>> bridges;
  std::vector<std::string> infos, paths;
  api::FileType type = api::FILE_TYPE_NONE;
  const std::string dir = folder_.str();
  // The folder as it stands inside a JSON string (Windows paths have backslashes).
  const std::string dirJson = json(dir).dump().substr(1, json(dir).dump().size() - 2);
  // The workstation has no information text and no language, so the first two calls are expected
  // to give 1. Output arguments do not appear in the lines, only the inputs do.
  api::getMeditLinkInformations(text);
  api::getCurrentLanguage(text);
  api::getCaseItemID(number);
  api::getCaseItemIDs(ids);
  api::getCaseItemInfo(12, text);
  api::getFormInfo(-3, text);
  api::getPatientInfo(7, text);
  api::getBridges(12, bridges);
  api::getFileIDs(12, ids);
  // 12 is a case and not a file, yet the call is expected to succeed and to log the whole list as
  // a nested array.
  api::getFileInfos({12, 15}, infos);
  api::getFileType(15, type);
  // Enum arguments are logged as numbers: the program and mesh format here appear as 0 and 3.
  api::exportScanResultFilesWithOption(12, dir, paths, "note", api::CAD_PROGRAM_NONE,
                                       api::MESH_FORMAT_PLY, true);
  // The target folder does not exist, which gives code 1; the line is logged all the same.
  api::exportFilesWithOption({15}, dir + "/missing", paths, "", api::CAD_PROGRAM_NONE,
                             api::MESH_FORMAT_KEEP_ORIGINAL, false);
  api::downloadFile(15);
  // The lone byte \xff is not valid UTF-8 and must show up in the log as U+FFFD. Quotes come out
  // escaped, while the Korean letters stay as they are.
  api::showMessage(api::MESSAGE_TYPE_WARNING, "Quor\xffvel", "연결\"됨\"");
  const std::vector<std::string> expected = {
      R"({"call":"getMeditLinkInformations","args":[],"code":1})",
      R"({"call":"getCurrentLanguage","args":[],"code":1})",
      R"({"call":"getCaseItemID","args":[],"code":0})",
      R"({"call":"getCaseItemIDs","args":[],"code":0})",
      R"({"call":"getCaseItemInfo","args":[12],"code":1})",
      R"({"call":"getFormInfo","args":[-3],"code":1})",
      R"({"call":"getPatientInfo","args":[7],"code":1})",
      R"({"call":"getBridges","args":[12],"code":0})",
      R"({"call":"getFileIDs","args":[12],"code":0})",
      R"({"call":"getFileInfos","args":[[12,15]],"code":0})",
      R"({"call":"getFileType","args":[15],"code":0})",
      R"({"call":"exportScanResultFilesWithOption","args":[12,")" + dirJson +
          R"(","note",0,3,true],"code":0})",
      R"({"call":"exportFilesWithOption","args":[[15],")" + dirJson +
          R"(/missing","",0,0,false],"code":1})",
      R"({"call":"downloadFile","args":[15],"code":0})",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one literal, wrapped by the formatter
      "{\"call\":\"showMessage\",\"args\":[2,\"Quor\xef\xbf\xbdvel\",\"연결\\\"됨\\\"\"],\"code\":"
      "0}",
  };
  EXPECT_EQ(logLines(), expected);
}

TEST_F(CallLog, LogsTheCodeThatAFailureRuleGives) {
  // Loading another workstation leaves the log from SetUp in force.
  load({{"failures", {{{"call", "getCaseItemIDs"}, {"code", 42}}}}});
  std::vector<int> ids;
  api::getCaseItemIDs(ids);
  EXPECT_EQ(logLines(),
            std::vector<std::string>({R"({"call":"getCaseItemIDs","args":[],"code":42})"}));
}

TEST_F(CallLog, AppendsToAnExistingFileAndStopsWhenTurnedOff) {
  // The log is turned off while the file gets its earlier content, so that turning it on again has
  // to append to a file that already exists.
  setCallLog("");
  writeFile(logPath_, "earlier\n");
  setCallLog(logPath_.string());
  int number = 0;
  api::getCaseItemID(number);
  setCallLog("");
  // This call comes after the log was turned off and must leave no line.
  api::getCaseItemID(number);
  EXPECT_EQ(logLines(), std::vector<std::string>(
                            {"earlier", R"({"call":"getCaseItemID","args":[],"code":0})"}));
}

TEST_F(CallLog, RefusesAFileThatCannotBeOpened) {
  // The parent folders are missing, and turning the log on must report that at once, not at the
  // first call.
  EXPECT_THROW(setCallLog((folder_ / "no" / "such" / "folder.jsonl").string()), std::runtime_error);
}

TEST_F(CallLog, ConcurrentCallsNeverShareALine) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::vector<std::string> infos;
      // Twenty equal ids make each line long enough for interleaved writes to show, as broken JSON
      // or as a wrong number of ids.
      const std::vector<int> ids(20, t);
      for (int i = 0; i < kCalls; ++i) api::getFileInfos(ids, infos);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = logLines();
  // 8 threads with 400 calls each make 3200 lines; two records joined on one line would already
  // change this count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kCalls));
  for (const std::string& line : lines) {
    // Parsing without exceptions lets the assertion below print the offending line.
    const json entry = json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    EXPECT_EQ(entry["args"][0].size(), 20u) << line;
  }
}

}  // namespace
}  // namespace medit_sim::testing
