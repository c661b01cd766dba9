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
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is not one:
// overlong forms, surrogates and code points beyond U+10FFFF are refused, as
// the platform's strict conversion refuses them.
std::size_t utf8SequenceLength(const std::string& text, std::size_t pos) {
  const auto byteAt = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  const unsigned char second = byteAt(pos + 1);
  if (second < secondLow || second > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byteAt(pos + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool isValidUtf8(const std::string& text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8SequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The host's paths are UTF-8 whatever the process's code page.
std::filesystem::path utf8Path(const std::string& text) {
  if (!isValidUtf8(text)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            "FileFullPath is not valid UTF-8");
  }
  return std::filesystem::u8path(text);
}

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
    if (!element.is_number_integer()) {
      refuseRequest(res, 400, "fileIds must be integers");
      return false;
    }
  }
  if (!it->empty()) filter = &*it;
  return true;
}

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
  entry["existsAfter"] = isPresentAfterDownload(fileId);
  entry["errorCode"] = static_cast<int>(code);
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
    if (!isDownloadCandidate(fileIds[i], records[i], filter, caseItemID)) continue;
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
  const std::filesystem::file_status status = std::filesystem::status(utf8Path(text), error);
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
