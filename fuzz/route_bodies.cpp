// Fuzz target: the export and download routes' bodies, handled in-process
// against the SDK stand-in. No crash, and every answer is one that the
// route's failure table or the exception mapping gives.
//
// Input: a byte choosing the route (lowest bit) and the host's state (the
// next three bits: SDK failures, inconsistent file identities), a byte
// choosing the path's case ID, then the request body.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SimControl.h"
#include "routes/DownloadRoute.h"
#include "routes/ExportRoute.h"
#include "server/FrontDoor.h"

namespace {

using nlohmann::json;
using quorvel::fuzzing::require;

// Each ID is all digits, so the routes' path patterns match it. Cases 12 and 13 are in the
// workstation and case 0 is not; "0012" has leading zeros, and the last two are the largest 32-bit
// signed integer and the number after it.
const char* const kCaseIds[] = {"12", "13", "0", "0012", "2147483647", "2147483648"};

// The case number in the info is separate from the case that lists the file, which lets
// workstation() list file 105 under case 12 while its info names case 13.
json scanFile(int id, const std::string& name, int uploadStatus, int caseId) {
  return json{{"CaseItemFileID", id}, {"CaseItemID", caseId},
              {"FileName", name},     {"UploadStatus", uploadStatus},
              {"FileSizeInByte", 10}, {"FileFullPath", "${STORAGE}/files/" + name}};
}

// Case 12: a present upper jaw, a lower jaw to download, an occlusion scan not
// yet uploaded, a file of another type and one that names another case.
json workstation(int variant) {
  json files = {
      {{"id", 101}, {"type", 1}, {"present", true}, {"info", scanFile(101, "Maxilla.stl", 2, 12)}},
      {{"id", 102},
       {"type", 1},
       {"info", scanFile(102, "Mandible.stl", 2, 12)},
       {"downloadTo", "${STORAGE}/downloads/Mandible.stl"}},
      {{"id", 103}, {"type", 1}, {"info", scanFile(103, "Occlusion.stl", 1, 12)}},
      {{"id", 104}, {"type", 5}, {"info", scanFile(104, "Notes.txt", 2, 12)}},
      {{"id", 105}, {"type", 1}, {"info", scanFile(105, "Maxilla_Dynamic.stl", 2, 13)}},
  };
  json ws = {{"cases", {{{"id", 12}, {"files", files}}, {{"id", 13}}}}};
  // Indexed by the variant, so there must be an entry for each value from 0 to 7. Variants 6 and 7
  // make no call fail; their empty entries only keep the index valid, and the inconsistent
  // identities are added below.
  const json failures[] = {
      json::array(),
      {{{"call", "getFileIDs"}, {"code", 3}}},
      {{{"call", "getFileInfos"}, {"code", 4}}},
      {{{"call", "getFileType"}, {"id", 101}, {"code", 5}}},
      {{{"call", "exportFilesWithOption"}, {"code", 6}},
       {{"call", "exportScanResultFilesWithOption"}, {"code", -7}}},
      {{{"call", "downloadFile"}, {"code", 8}},
       {{"call", "getFileInfos"}, {"nth", 2}, {"code", 9}}},
      json::array(),
      json::array(),
  };
  ws["failures"] = failures[variant];
  // The case's ID list names file 101 twice.
  if (variant == 6) ws["cases"][0]["fileIds"] = {101, 102, 101};
  // The extra info carries ID 999, which none of the files above has.
  if (variant == 7) ws["extraFileInfos"] = {R"({"CaseItemFileID":999})"};
  return ws;
}

// A text shorter than the prefix gives false: compare() stops at the end of the text and finds the
// two unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

const std::set<std::string> kIdentityMessages = {"duplicate SDK file ID",
                                                 "invalid SDK file ID",
                                                 "missing SDK file identity",
                                                 "invalid SDK file identity",
                                                 "foreign or duplicate SDK file identity",
                                                 "incomplete SDK file identities"};

// What follows the prefix must equal one of the known messages exactly. "invalid SDK file
// identity: duplicate SDK file ID" leaves "duplicate SDK file ID" and passes; a bare "invalid SDK
// file identity" fails, since the prefix ends in a colon and a space.
bool isIdentityError(const std::string& message) {
  const std::string prefix = "invalid SDK file identity: ";
  return startsWith(message, prefix) && kIdentityMessages.count(message.substr(prefix.size())) == 1;
}

// Relies on the caller having checked that any answer other than 200 has a string under "error";
// otherwise at() or get() would throw here. Every case returns, so only a status without a case
// reaches the failing require at the end.
void checkExportAnswer(int status, const json& body) {
  const std::string error = status == 200 ? "" : body.at("error").get<std::string>();
  switch (status) {
    case 200:
      require(body.size() == 6 && body.at("files").is_array() &&
                  body.at("selectedFileIDs").is_array() && body.at("selectionApplied").is_boolean(),
              "an export answer has its six keys");
      return;
    case 400:
      require(error == "invalid json body" || error == "field 'dir' is required" ||
                  error == "field 'dir' holds a NUL character" ||
                  startsWith(error, "invalid format: "),
              "export 400: " + error);
      return;
    case 422:
      require(error == "requested scan files are not ready for export" ||
                  error == "requested scan files changed before export",
              "export 422: " + error);
      return;
    case 500:
      return;  // the exception mapping, or the folder that could not be made
    case 502:
      require((error == "selected scan files failed to export" ||
               error == "export scan files failed") &&
                  body.contains("meditErrorCode"),
              "export 502: " + error);
      return;
  }
  require(false, "export status " + std::to_string(status));
}

void checkDownloadAnswer(int status, const json& body) {
  const std::string error = status == 200 ? "" : body.at("error").get<std::string>();
  switch (status) {
    case 200: {
      const json& results = body.at("results");
      require(body.size() == 3 && results.is_array() && results.size() <= 20 &&
                  body.at("remaining").get<int>() >= 0,
              "a download answer has its three keys and at most 20 results");
      for (const json& entry : results) {
        // "ok" must be true exactly when "errorCode" is 0. "existedBefore" can be required to be
        // false because each run ends by removing the downloads folder, so no earlier input leaves
        // a file there.
        require(entry.size() == 6 && entry.at("ok") == (entry.at("errorCode") == 0) &&
                    entry.at("existedBefore") == false,
                "a download entry: " + entry.dump());
      }
      return;
    }
    case 400:
      require(error == "invalid json body" || error == "fileIds must be an array" ||
                  error == "fileIds must be integers",
              "download 400: " + error);
      return;
    case 500:
      return;
    case 502:
      // The two kinds of 502 are told apart by "meditErrorCode": a failed SDK call must carry it,
      // while inconsistent identities must not, as no call returned a code for them.
      require(((error == "getFileIDs failed" || error == "getFileInfos failed") &&
               body.contains("meditErrorCode")) ||
                  (isIdentityError(error) && !body.contains("meditErrorCode")),
              "download 502: " + error);
      return;
  }
  require(false, "download status " + std::to_string(status));
}

// Folders that the export route would make outside the sandbox are not tried.
bool namesOnlySandboxFolders(const std::string& body) {
  try {
    const json parsed = json::parse(body);
    // A body that is no JSON object, or whose "dir" is missing or no string, passes, so that the
    // route's own checks get to see it. Only a string naming a folder outside the sandbox holds
    // the body back.
    if (!parsed.is_object()) return true;
    const auto dir = parsed.find("dir");
    return dir == parsed.end() || !dir->is_string() ||
           quorvel::fuzzing::staysInSandbox(dir->get<std::string>());
  } catch (const std::exception&) {
    return true;
  }
}

std::vector<std::string> gWorkstations;
std::string gStorage;
std::size_t gRuns = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gStorage = (quorvel::fuzzing::sandbox() / "storage").string();
  // The states are serialized once, before the first input; each run then only picks a text by its
  // variant, 0 to 7.
  for (int variant = 0; variant < 8; ++variant)
    gWorkstations.push_back(workstation(variant).dump());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool download = (data[0] & 1) != 0;
  // First byte 13 is binary 1101: the lowest bit chooses download and the next three give variant
  // 6. Second byte 9 gives index 9 % 6 = 3, the case ID "0012".
  const int variant = (data[0] >> 1) & 7;
  const std::string caseId = kCaseIds[data[1] % std::size(kCaseIds)];
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  if (!download && !namesOnlySandboxFolders(body)) return 0;

  // The state is loaded again for every input, so that a result depends on that input and not on
  // earlier ones. The present files are written after it, since they come from the loaded
  // workstation.
  medit_sim::loadWorkstation(gWorkstations[variant], gStorage);
  medit_sim::writePresentFiles();

  httplib::Request req;
  req.method = "POST";
  req.path = "/case/" + caseId + (download ? "/download" : "/export-scans");
  req.body = body;
  static const std::regex kExport(R"(/case/(\d+)/export-scans)");
  static const std::regex kDownload(R"(/case/(\d+)/download)");
  // No server dispatches this request, so the match that the library would make is made here. The
  // matches point into req.path, which must not change afterwards.
  std::regex_match(req.path, req.matches, download ? kDownload : kExport);
  httplib::Response res;
  try {
    (download ? quorvel::answerDownload : quorvel::answerExportScans)(req, res);
  } catch (...) {
    quorvel::answerEscapedException(res, std::current_exception());  // as the library does
  }

  require(res.get_header_value("Content-Type") == "application/json", "a JSON answer");
  json answer;
  try {
    answer = json::parse(res.body);
  } catch (const std::exception& e) {
    require(false, std::string("the answer is no JSON: ") + e.what());
  }
  // This has to come before the route's own check, which reads "error" as a string without testing
  // it.
  require(res.status == 200 ||
              (answer.is_object() && answer.contains("error") && answer.at("error").is_string()),
          "an error answer has its message");
  (download ? checkDownloadAnswer : checkExportAnswer)(res.status, answer);

  // Downloads and exports land in the sandbox; start afresh now and then.
  std::error_code ignored;
  // The error_code overload does not throw when the removal fails.
  std::filesystem::remove_all(gStorage + "/downloads", ignored);
  // Runs 512, 1024 and so on clear the whole storage folder, which bounds what exports pile up
  // there. Inputs that returned early are not counted, and the next run writes its present files
  // again.
  if (++gRuns % 512 == 0) quorvel::fuzzing::clearSandbox("storage");
  return 0;
}
