// The simulated workstation that the SDK stand-in answers from: cases,
// patients and files with their info texts, as a workstation file describes
// them, with every ${STORAGE} already replaced.
//
// A Workstation is immutable once built, except for one thing: a download
// with a "downloadTo" target switches the file's info text to the one that
// names the target. That switch is a single atomic flag per file, so readers
// of info texts never lock, and concurrent readers see either text whole.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "FailureRules.h"

namespace medit_sim {

struct SimFile {
  int id = 0;
  std::optional<int> type;
  std::optional<std::string> info;
  std::optional<std::string> fileName;        // the info's "FileName" when it is a string
  std::optional<std::string> downloadTarget;  // "downloadTo", else the info's "FileFullPath"
  std::optional<std::string> presentPath;     // where a "present" file is written at start
  std::optional<std::string> content;         // what downloads write; the default mesh if none

  // Set when a download with "downloadTo" replaces the info's "FileFullPath".
  bool downloadUpdatesInfo = false;
  std::string infoAfterDownload;
  mutable std::atomic<bool> downloaded{false};

  // The info text as it stands now; only call when `info` is set.
  const std::string& currentInfo() const {
    if (downloadUpdatesInfo && downloaded.load(std::memory_order_acquire)) return infoAfterDownload;
    return *info;
  }
};

struct SimCase {
  int id = 0;
  std::optional<std::string> info;
  std::optional<std::string> form;
  std::vector<std::vector<int>> bridges;
  std::vector<int> fileIds;           // what getFileIDs answers
  std::vector<const SimFile*> files;  // the case's own files, in file order
};

struct Workstation {
  std::optional<std::string> information;
  std::optional<std::string> language;
  std::optional<int> currentCase;
  std::vector<int> caseIds;
  std::unordered_map<int, SimCase> cases;
  std::unordered_map<int, std::optional<std::string>> patientInfos;
  std::unordered_map<int, SimFile> files;
  std::vector<const SimFile*> presentFiles;  // in file order
  std::vector<std::string> extraFileInfos;
  bool reversedFileInfos = false;
  // What each call sleeps before it answers: "callLatencyMs" for all, unless
  // "callLatencyMsByCall" names the call.
  std::array<int, kSdkCallCount> latencyMs{};
  FailureRules failures;

  int latencyFor(SdkCall call) const { return latencyMs[static_cast<int>(call)]; }

  const SimCase* findCase(int id) const {
    auto found = cases.find(id);
    return found == cases.end() ? nullptr : &found->second;
  }
  const SimFile* findFile(int id) const {
    auto found = files.find(id);
    return found == files.end() ? nullptr : &found->second;
  }
};

}  // namespace medit_sim
