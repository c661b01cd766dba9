/*
 * Downloads a case's missing files one after another and reports on each attempt. The request
 * passes through the body check, the filter check and the listing of the case's files, and each of
 * these can end it with an error answer before a download starts. The loop then picks candidates
 * from the listing and asks the host for them until the limit is reached. Presence on disk is
 * judged by isFilePresent both when choosing a file and after its download.
 */
#include "routes/DownloadRoute.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "addin/MeditSdk.h"
#include "routes/FileInventory.h"
#include "routes/RequestHelpers.h"
#include "routes/Utf8Path.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

// Judges "fileIds" before any host call; false once an answer has been sent.
// `filter` is left null for a missing or empty list, which means every file.
bool readFileFilter(const nlohmann::json& body, const nlohmann::json*& filter,
                    httplib::Response& res) {
  const auto it = body.find("fileIds");
  if (it == body.end()) return true;
  if (!it->is_array()) {
    refuseRequest(res, 400, "fileIds must be an array");
    return false;
  }
  for (const nlohmann::json& element : *it) {
    // Goes by the JSON type, so 7 passes while 7.0 and "7" are refused.
    if (!element.is_number_integer()) {
      refuseRequest(res, 400, "fileIds must be integers");
      return false;
    }
  }
  // Points into the caller's body, which must therefore outlive the filter; answerDownload keeps
  // it until the answer is sent.
  if (!it->empty()) filter = &*it;
  return true;
}

// The file system is queried last, so files ruled out by type, filter or case cost no disk access.
bool isDownloadCandidate(int fileId, const nlohmann::json& record, const nlohmann::json* filter,
                         int caseItemID) {
  if (!isMeshScanFile(fileId)) return false;
  if (filter != nullptr && !containsFileId(*filter, fileId)) return false;
  if (!belongsToCase(record, caseItemID)) return false;
  return !isFilePresent(record);
}

std::string fileNameOf(const nlohmann::json& record) {
  if (!record.is_object()) return std::string();
  const auto it = record.find("FileName");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Judged on the host's information after the download, which names where the
// file now is; a record read before the download may name another place.
bool isPresentAfterDownload(int fileId) {
  std::vector<std::string> infoTexts;
  if (medit::meditLinkAPI::getFileInfos({fileId}, infoTexts) != medit::MEDIT_SUCCESS ||
      infoTexts.empty()) {
    return false;
  }
  return isFilePresent(parseSdkJson(infoTexts.front()));
}

nlohmann::json downloadEntry(int fileId, const nlohmann::json& record) {
  nlohmann::json entry = nlohmann::json::object();
  entry["name"] = fileNameOf(record);
  const medit::MeditErrorCode code = medit::meditLinkAPI::downloadFile(fileId);
  // Asked after the download call whatever its code was, so "ok" and "existsAfter" are
  // independent: a failed call can still find the file in place.
  entry["existsAfter"] = isPresentAfterDownload(fileId);
  entry["errorCode"] = static_cast<int>(code);
  // Constant because isDownloadCandidate has already turned away files that were present.
  entry["existedBefore"] = false;
  entry["fileId"] = fileId;
  entry["ok"] = code == medit::MEDIT_SUCCESS;
  return entry;
}

struct DownloadReport {
  nlohmann::json results = nlohmann::json::array();
  int remaining = 0;
};

DownloadReport downloadMissingFiles(int caseItemID, const CaseFiles& files,
                                    const nlohmann::json* filter) {
  DownloadReport report;
  const std::vector<int>& fileIds = files.fileIds;
  const std::vector<nlohmann::json>& records = files.records;
  for (std::size_t i = 0; i < fileIds.size(); ++i) {
    // The two lists run in parallel: records[i] must describe fileIds[i]. Files rejected here
    // count neither as results nor as remaining.
    if (!isDownloadCandidate(fileIds[i], records[i], filter, caseItemID)) continue;
    // Failed attempts use up the limit too, as each adds an entry. With 25 candidates, 20 are
    // attempted and the other 5 only raise `remaining`.
    if (report.results.size() >= static_cast<std::size_t>(kMaxDownloadsPerRequest)) {
      ++report.remaining;
      continue;
    }
    report.results.push_back(downloadEntry(fileIds[i], records[i]));
  }
  return report;
}

}  // namespace

bool isFilePresent(const nlohmann::json& record) {
  if (!record.is_object()) return false;
  const auto it = record.find("FileFullPath");
  if (it == record.end() || !it->is_string()) return false;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return false;
  std::error_code error;
  // The overload with an error code reports a failed query without throwing; the path conversion
  // in the same expression can still throw.
  const std::filesystem::file_status status =
      std::filesystem::status(utf8Path(text, "FileFullPath"), error);
  return !error && std::filesystem::exists(status);
}

void answerDownload(const httplib::Request& req, httplib::Response& res) {
  const int caseItemID = pathId(req);
  const std::optional<nlohmann::json> body = parseObjectBodyOrEmpty(req.body);
  if (!body) {
    refuseRequest(res, 400, "invalid json body");
    return;
  }
  const nlohmann::json* filter = nullptr;
  if (!readFileFilter(*body, filter, res)) return;

  CaseFilesOptions options;
  // Lets readCaseFiles send the error answer itself, which is why the handler just returns when it
  // gets no files.
  options.answerFailuresTo = &res;
  const std::optional<CaseFiles> files = readCaseFiles(caseItemID, options);
  if (!files) return;

  DownloadReport report = downloadMissingFiles(caseItemID, *files, filter);
  nlohmann::json answer = nlohmann::json::object();
  answer["caseItemID"] = caseItemID;
  answer["remaining"] = report.remaining;
  answer["results"] = std::move(report.results);
  sendJson(res, answer, 200);
}

}  // namespace quorvel
