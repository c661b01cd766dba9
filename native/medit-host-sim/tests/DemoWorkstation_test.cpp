// The built-in demo workstation loads and holds what the bridge's routes need
// to answer something real: consistent file identities, present and missing
// files, a case that a selection export takes only in part, and a case whose
// missing scans need more than one download request.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "SimFixture.h"
#include "addin/MeditSdk.h"

namespace medit_sim::testing {
namespace {

namespace api = medit::meditLinkAPI;
namespace fs = std::filesystem;
using nlohmann::json;

struct FileFacts {
  int caseId = 0;
  int type = 0;
  json info;
};

// Collects the facts of every listed file once through the SDK calls, so the tests can examine the
// demo as an add-in would see it.
class DemoWorkstation : public SimTest {
 protected:
  void SetUp() override {
    loadWorkstation(demoWorkstationJson(), storage_.str());
    // Needs the loaded workstation, which says which files exist from the start and where.
    writePresentFiles();
    std::vector<int> caseIds;
    ASSERT_EQ(api::getCaseItemIDs(caseIds), 0);
    for (int caseId : caseIds) {
      std::vector<int> fileIds;
      std::vector<std::string> infos;
      ASSERT_EQ(api::getFileIDs(caseId, fileIds), 0);
      ASSERT_EQ(api::getFileInfos(fileIds, infos), 0);
      // The loop below pairs ids and infos by index, so the lists must have equal length.
      ASSERT_EQ(infos.size(), fileIds.size());
      for (std::size_t i = 0; i < fileIds.size(); ++i) {
        api::FileType type = api::FILE_TYPE_NONE;
        ASSERT_EQ(api::getFileType(fileIds[i], type), 0);
        files_[fileIds[i]] = {caseId, type, json::parse(infos[i])};
      }
    }
  }

  // An empty path means the file has no place on disk yet. A path that is set may still name a
  // file that is absent, so the disk is asked as well.
  bool present(const FileFacts& file) const {
    const std::string path = file.info.at("FileFullPath");
    return !path.empty() && fs::exists(path);
  }

  std::map<int, FileFacts> files_;
};

TEST_F(DemoWorkstation, EveryCaseAndPatientCanBeReadAndFileInfosNameTheirOwnFile) {
  int current = 0;
  std::string text;
  ASSERT_EQ(api::getCaseItemID(current), 0);
  EXPECT_EQ(api::getCaseItemInfo(current, text), 0);
  EXPECT_EQ(api::getMeditLinkInformations(text), 0);
  EXPECT_TRUE(json::parse(text).is_object());
  EXPECT_EQ(api::getCurrentLanguage(text), 0);
  EXPECT_EQ(text, "ko-KR");
  std::vector<int> caseIds;
  api::getCaseItemIDs(caseIds);
  EXPECT_GE(caseIds.size(), 5u);
  for (int caseId : caseIds) {
    SCOPED_TRACE(caseId);
    ASSERT_EQ(api::getCaseItemInfo(caseId, text), 0);
    // Parsed into its own object because `text` is reused by the calls that follow, while the
    // patient's id and name are still needed.
    const json info = json::parse(text);
    EXPECT_EQ(api::getFormInfo(caseId, text), 0);
    EXPECT_TRUE(json::parse(text).is_object());
    EXPECT_EQ(api::getPatientInfo(info.at("PatientID").get<int>(), text), 0);
    EXPECT_EQ(json::parse(text).at("PatientName"), info.at("PatientName"));
  }
  // Brought to an absolute, normalised form, because the paths in the infos are compared with it
  // as plain text.
  const std::string storage = fs::absolute(storage_.path()).lexically_normal().string();
  for (const auto& [id, file] : files_) {
    SCOPED_TRACE(id);
    EXPECT_EQ(file.info.at("CaseItemFileID"), id);
    EXPECT_EQ(file.info.at("CaseItemID"), file.caseId);
    EXPECT_TRUE(file.info.at("FileName").is_string());
    EXPECT_TRUE(file.info.at("FileSizeInByte").is_number_integer());
    EXPECT_TRUE(file.info.at("UploadStatus").is_number_integer());
    const std::string path = file.info.at("FileFullPath");
    // rfind at position 0 tests for a prefix. The slash after the case id matters: without it, the
    // folder of case 12 would also pass for case 1.
    EXPECT_TRUE(path.empty() ||
                path.rfind(storage + "/" + std::to_string(file.caseId) + "/", 0) == 0)
        << path;
  }
}

TEST_F(DemoWorkstation, HoldsPresentAndMissingFilesOfSeveralTypes) {
  std::set<int> types;
  int presentScans = 0;
  int missingScans = 0;
  for (const auto& [id, file] : files_) {
    types.insert(file.type);
    // The conditional picks one of the two counters itself, and the increment applies to it.
    if (file.type == 1) ++(present(file) ? presentScans : missingScans);
  }
  EXPECT_GE(types.size(), 3u);
  EXPECT_GT(presentScans, 0);
  EXPECT_GT(missingScans, 0);
}

TEST_F(DemoWorkstation, OneCaseNeedsTwoDownloadRequestsAndOneIsOnlyPartlyReady) {
  std::map<int, int> missingScans, readyScans, unreadyScans;
  for (const auto& [id, file] : files_) {
    if (file.type != 1) continue;
    if (!present(file)) ++missingScans[file.caseId];
    // A scan counts as ready only with upload status 2 and a size above zero.
    const bool ready = file.info.at("UploadStatus") == 2 && file.info.at("FileSizeInByte") > 0;
    ++(ready ? readyScans : unreadyScans)[file.caseId];
  }
  bool twoRequests = false;
  // More than 20 missing scans in one case are taken to need a second request: 20 would not be
  // enough here, 21 is.
  for (const auto& [caseId, count] : missingScans) twoRequests = twoRequests || count > 20;
  EXPECT_TRUE(twoRequests);
  bool partlyReady = false;
  for (const auto& [caseId, count] : unreadyScans) {
    // Indexing adds a zero for a case without ready scans. That is harmless, as the loop runs over
    // the other map.
    partlyReady = partlyReady || readyScans[caseId] > 0;
  }
  EXPECT_TRUE(partlyReady);
}

TEST_F(DemoWorkstation, DownloadingAMissingScanMakesItPresent) {
  for (const auto& [id, file] : files_) {
    if (file.type != 1 || present(file)) continue;
    SCOPED_TRACE(id);
    ASSERT_EQ(api::downloadFile(id), 0);
    std::vector<std::string> infos;
    // The infos in files_ date from SetUp. A download can change the path in a file's info, so the
    // info is asked for again before the disk is checked.
    ASSERT_EQ(api::getFileInfos({id}, infos), 0);
    const std::string path = json::parse(infos.at(0))["FileFullPath"];
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
}

}  // namespace
}  // namespace medit_sim::testing
