// The meditLinkAPI functions of the SDK stand-in, answered from the simulated
// workstation. Each call sleeps its latency, lets the first matching failure
// rule decide it (and hold it, for a hang rule), answers, and appends its call
// log line.
// Nothing here throws: any failure while answering is code 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FileWriter.h"
#include "MeshTexts.h"
#include "PathText.h"
#include "SimState.h"
#include "addin/MeditSdk.h"

namespace medit {
namespace {

using medit_sim::CallKey;
using medit_sim::SdkCall;
using medit_sim::SimCase;
using medit_sim::SimFile;
using medit_sim::Workstation;
using Json = nlohmann::json;

// The code for any failed answer, as a plain int so that the answer lambdas return the same type
// as their literal 0.
constexpr int kFailed = MEDIT_FAILED;

// One SDK call. `answer(workstation)` fills the out-parameters and returns
// the code; `logArgs()` builds the call log's "args" and runs only when the
// call log is on.
template <typename Answer, typename LogArgs>
MeditErrorCode serve(SdkCall call, const CallKey& key, Answer&& answer, LogArgs&& logArgs) {
  // This outer try also covers the steps around the answer, such as building and appending the log
  // line. The inner one catches failures of the answer alone, so that those still reach the log.
  try {
    medit_sim::SimState& state = medit_sim::simState();
    // Pairs with the exchange in loadWorkstation(), so the workstation's contents are visible
    // along with the pointer. The same reference serves the whole call.
    const Workstation& workstation = *state.workstation.load(std::memory_order_acquire);
    if (const int latency = workstation.latencyFor(call); latency > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    }
    const medit_sim::FailureRule* rule = nullptr;
    // Asked once per call, because each firstMatch() advances the counters behind "nth"; a second
    // lookup would count the call twice. The rule found here supplies both the hold and the code.
    if (!workstation.failures.empty()) rule = workstation.failures.firstMatch(call, key);
    // The hold comes before the answer: a rule with hangMs 5000 and no code blocks for up to five
    // seconds and then answers normally.
    if (rule && rule->hangMs) state.heldCalls.hold(std::chrono::milliseconds(*rule->hangMs));
    int code = 0;
    // A nonzero code skips the answer entirely, so no file is written, no message is shown and the
    // out-parameters keep their reset values.
    if (rule && rule->code && *rule->code != 0) {
      code = *rule->code;
    } else {
      try {
        code = answer(workstation);
      } catch (const std::exception&) {
        code = kFailed;
      }
      // Code 0 forces success even over a failed answer: for an unknown case, getFileIDs() then
      // returns 0 with an empty list.
      if (rule && rule->code) code = 0;
    }
    // Logged last, so that the line carries the code after the rule has been applied.
    if (state.callLog.enabled()) {
      state.callLog.append(medit_sim::callLogLine(call, logArgs(), code));
    }
    return static_cast<MeditErrorCode>(code);
  } catch (const std::exception&) {
    return MEDIT_FAILED;
  }
}

Json noArgs() { return Json::array(); }

Json idList(const std::vector<int>& ids) { return Json(ids); }

// Prints one JSON object per line, with the keys in insertion order. Line breaks inside the text
// are escaped by dump(), and the replace handler substitutes invalid UTF-8 where the default would
// throw.
void printMessageEvent(int type, const std::string& title, const std::string& text) {
  static std::mutex mutex;
  nlohmann::ordered_json event;
  event["event"] = "message";
  event["type"] = type;
  event["title"] = title;
  event["text"] = text;
  const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // The line is built outside the lock; the lock keeps the write and its flush together, and the
  // flush lets a reader on a pipe see the event at once.
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The info text that `select` picks from the case, or code 1.
template <typename Select>
int caseText(const Workstation& workstation, int caseItemID, std::string& out, Select select) {
  // `out` is assigned only when both the case and the text exist, so a failure leaves the caller's
  // cleared string alone. A text that is present but empty counts as success.
  const SimCase* simCase = workstation.findCase(caseItemID);
  if (!simCase) return kFailed;
  const std::optional<std::string>& text = select(*simCase);
  if (!text) return kFailed;
  out = *text;
  return MEDIT_SUCCESS;
}

// Writes a generated mesh for each file into an existing folder; the folder is not created. The
// paths are handed over only at the end: if the third of three writes throws, `writtenPaths` stays
// empty although two files are on disk, and serve() turns the exception into code 1.
int exportFiles(const std::vector<const SimFile*>& files, const std::string& dir, int meshFormat,
                std::vector<std::string>& writtenPaths) {
  std::error_code error;
  // The range check must stay ahead of the loop: exportFileName() and meshTextFor() return nothing
  // outside 0 to 4, and their results are dereferenced unchecked below.
  if (meshFormat < 0 || meshFormat > 4 ||
      !std::filesystem::is_directory(medit_sim::pathFromUtf8(dir), error)) {
    return kFailed;
  }
  std::vector<std::string> written;
  written.reserve(files.size());
  for (const SimFile* file : files) {
    // Joined as UTF-8 text, since that is the form the caller gets back; only the write converts
    // it to a system path. A file named scan.stl exported with format 3 becomes scan.ply.
    const std::string path =
        dir + "/" + *medit_sim::exportFileName(file->id, file->fileName, meshFormat);
    // The mesh follows from the format and the original name alone; the file's own `content` plays
    // no part in an export.
    medit_sim::writeFileInPlace(medit_sim::pathFromUtf8(path),
                                *medit_sim::meshTextFor(meshFormat, file->fileName.value_or("")));
    written.push_back(path);
  }
  writtenPaths = std::move(written);
  return MEDIT_SUCCESS;
}

// `first` is the case ID or the list of file IDs, depending on which export function logs the
// call.
Json exportArgs(Json first, const std::string& dir, const std::string& text,
                meditLinkAPI::CADProgram cadProgram, meditLinkAPI::MeshFormat meshFormat,
                bool combine) {
  return Json::array({std::move(first), dir, text, static_cast<int>(cadProgram),
                      static_cast<int>(meshFormat), combine});
}

}  // namespace

namespace meditLinkAPI {

MeditErrorCode showMessage(MessageType type, const std::string& title, const std::string& text) {
  return serve(
      SdkCall::showMessage, CallKey{static_cast<int>(type)},
      [&](const Workstation&) {
        // The sink runs on the calling thread, and a std::exception from it is caught in serve()
        // and becomes code 1.
        const medit_sim::MessageSink& sink = medit_sim::simState().messageSink;
        if (sink) {
          sink(static_cast<int>(type), title, text);
        } else {
          printMessageEvent(static_cast<int>(type), title, text);
        }
        return MEDIT_SUCCESS;
      },
      [&] {
        return Json::array({static_cast<int>(type), title, text});
      });
}

MeditErrorCode getMeditLinkInformations(std::string& informations) {
  // Reset before serve(), here and in the other getters, so that a failure, including one imposed
  // by a rule, does not leave the caller's old value in place.
  informations.clear();
  return serve(
      SdkCall::getMeditLinkInformations, CallKey{},
      [&](const Workstation& workstation) {
        if (!workstation.information) return kFailed;
        informations = *workstation.information;
        return 0;
      },
      noArgs);
}

MeditErrorCode getCurrentLanguage(std::string& language) {
  language.clear();
  return serve(
      SdkCall::getCurrentLanguage, CallKey{},
      [&](const Workstation& workstation) {
        if (!workstation.language) return kFailed;
        language = *workstation.language;
        return 0;
      },
      noArgs);
}

MeditErrorCode getCaseItemID(int& caseItemID) {
  caseItemID = 0;
  return serve(
      SdkCall::getCaseItemID, CallKey{},
      [&](const Workstation& workstation) {
        // Failure leaves the ID at 0, so callers should go by the code and not by the value.
        if (!workstation.currentCase) return kFailed;
        caseItemID = *workstation.currentCase;
        return 0;
      },
      noArgs);
}

MeditErrorCode getCaseItemIDs(std::vector<int>& caseItemIDs) {
  caseItemIDs.clear();
  return serve(
      SdkCall::getCaseItemIDs, CallKey{},
      [&](const Workstation& workstation) {
        // An empty list is still a success: a workstation without cases answers 0 and no IDs.
        caseItemIDs = workstation.caseIds;
        return 0;
      },
      noArgs);
}

MeditErrorCode getCaseItemInfo(int caseItemID, std::string& info) {
  info.clear();
  return serve(
      SdkCall::getCaseItemInfo, CallKey{caseItemID},
      [&](const Workstation& workstation) {
        // The selector's explicit reference return type lets caseText() read the member in place;
        // a plain auto return would copy the optional text first.
        return caseText(
            workstation, caseItemID, info,
            [](const SimCase& simCase) -> const auto& { return simCase.info; });
      },
      [&] { return Json::array({caseItemID}); });
}

MeditErrorCode getFormInfo(int caseItemID, std::string& info) {
  info.clear();
  return serve(
      SdkCall::getFormInfo, CallKey{caseItemID},
      [&](const Workstation& workstation) {
        return caseText(
            workstation, caseItemID, info,
            [](const SimCase& simCase) -> const auto& { return simCase.form; });
      },
      [&] { return Json::array({caseItemID}); });
}

MeditErrorCode getPatientInfo(int patientID, std::string& info) {
  info.clear();
  return serve(
      SdkCall::getPatientInfo, CallKey{patientID},
      [&](const Workstation& workstation) {
        auto patient = workstation.patientInfos.find(patientID);
        // Fails both for a patient that is not listed and for one listed without an info text.
        if (patient == workstation.patientInfos.end() || !patient->second) return kFailed;
        info = *patient->second;
        return 0;
      },
      [&] { return Json::array({patientID}); });
}

MeditErrorCode getBridges(int caseItemID, std::vector<std::vector<int>>& bridges) {
  bridges.clear();
  return serve(
      SdkCall::getBridges, CallKey{caseItemID},
      [&](const Workstation& workstation) {
        const SimCase* simCase = workstation.findCase(caseItemID);
        // Only an unknown case fails; a known case without bridges succeeds with an empty list.
        if (!simCase) return kFailed;
        bridges = simCase->bridges;
        return 0;
      },
      [&] { return Json::array({caseItemID}); });
}

MeditErrorCode getFileIDs(int caseItemID, std::vector<int>& fileIDs) {
  fileIDs.clear();
  return serve(
      SdkCall::getFileIDs, CallKey{caseItemID},
      [&](const Workstation& workstation) {
        const SimCase* simCase = workstation.findCase(caseItemID);
        if (!simCase) return kFailed;
        fileIDs = simCase->fileIds;
        return 0;
      },
      [&] { return Json::array({caseItemID}); });
}

MeditErrorCode getFileInfos(const std::vector<int>& fileIDs, std::vector<std::string>& infos) {
  infos.clear();
  return serve(
      SdkCall::getFileInfos, CallKey{std::nullopt, &fileIDs},
      [&](const Workstation& workstation) {
        std::vector<std::string> texts;
        texts.reserve(fileIDs.size() + workstation.extraFileInfos.size());
        // Unknown IDs and files without an info text are skipped without an error, so the result
        // can be shorter than the request and positions need not correspond to `fileIDs`.
        for (int id : fileIDs) {
          const SimFile* file = workstation.findFile(id);
          if (file && file->info) texts.push_back(file->currentInfo());
        }
        texts.insert(texts.end(), workstation.extraFileInfos.begin(),
                     workstation.extraFileInfos.end());
        // Reversal covers the extra texts too. Asking for 7, 8 and 9, with 8 unknown and one extra
        // text, gives 7, 9, extra; reversed, it is extra, 9, 7.
        if (workstation.reversedFileInfos) std::reverse(texts.begin(), texts.end());
        infos = std::move(texts);
        return 0;
      },
      [&] { return Json::array({idList(fileIDs)}); });
}

MeditErrorCode getFileType(int fileID, FileType& type) {
  type = FILE_TYPE_NONE;
  return serve(
      SdkCall::getFileType, CallKey{fileID},
      [&](const Workstation& workstation) {
        const SimFile* file = workstation.findFile(fileID);
        // A known file with no type given fails just as an unknown ID does, with FILE_TYPE_NONE
        // left in `type`.
        if (!file || !file->type) return kFailed;
        type = static_cast<FileType>(*file->type);
        return 0;
      },
      [&] { return Json::array({fileID}); });
}

MeditErrorCode exportScanResultFilesWithOption(int caseItemID, const std::string& dir,
                                               std::vector<std::string>& writtenPaths,
                                               const std::string& text, CADProgram cadProgram,
                                               MeshFormat meshFormat, bool combine) {
  writtenPaths.clear();
  return serve(
      SdkCall::exportScanResultFilesWithOption, CallKey{caseItemID},
      [&](const Workstation& workstation) {
        // `text`, `cadProgram` and `combine` do not influence the export; they appear only in the
        // call log.
        const SimCase* simCase = workstation.findCase(caseItemID);
        if (!simCase) return kFailed;
        std::vector<const SimFile*> scans;
        for (const SimFile* file : simCase->files) {
          // An empty optional compares unequal to the scan type, so files without a type are left
          // out.
          if (file->type == FILE_TYPE_MESH_SCAN) scans.push_back(file);
        }
        // A case without scans still succeeds, with no paths, as long as the folder and the format
        // are valid.
        return exportFiles(scans, dir, meshFormat, writtenPaths);
      },
      [&] { return exportArgs(caseItemID, dir, text, cadProgram, meshFormat, combine); });
}

MeditErrorCode exportFilesWithOption(const std::vector<int>& fileIDs, const std::string& dir,
                                     std::vector<std::string>& writtenPaths,
                                     const std::string& text, CADProgram cadProgram,
                                     MeshFormat meshFormat, bool combine) {
  writtenPaths.clear();
  return serve(
      SdkCall::exportFilesWithOption, CallKey{std::nullopt, &fileIDs},
      [&](const Workstation& workstation) {
        std::vector<const SimFile*> files;
        files.reserve(fileIDs.size());
        // All IDs are resolved before anything is written, so one unknown ID fails the call
        // without leaving files behind. getFileInfos(), in contrast, skips such IDs.
        for (int id : fileIDs) {
          const SimFile* file = workstation.findFile(id);
          if (!file) return kFailed;
          files.push_back(file);
        }
        return exportFiles(files, dir, meshFormat, writtenPaths);
      },
      [&] { return exportArgs(idList(fileIDs), dir, text, cadProgram, meshFormat, combine); });
}

MeditErrorCode downloadFile(int fileID) {
  return serve(
      SdkCall::downloadFile, CallKey{fileID},
      [&](const Workstation& workstation) {
        const SimFile* file = workstation.findFile(fileID);
        if (!file) return kFailed;
        // A file without a download target succeeds with nothing written, and its `downloaded`
        // flag stays as it was.
        if (!file->downloadTarget) return 0;
        medit_sim::writeFileWithFolders(
            medit_sim::pathFromUtf8(*file->downloadTarget),
            file->content ? *file->content : medit_sim::defaultMeshText());
        // Set only once the file is in place; a failed write throws past this line. The release
        // order lets a thread that reads the flag with acquire rely on the finished write.
        if (file->downloadUpdatesInfo) file->downloaded.store(true, std::memory_order_release);
        return 0;
      },
      [&] { return Json::array({fileID}); });
}

}  // namespace meditLinkAPI
}  // namespace medit
