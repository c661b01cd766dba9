#include "routes/ExportRoute.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "addin/MeditSdk.h"
#include "addin/SystemMessage.h"
#include "routes/RequestHelpers.h"
#include "routes/Utf8Path.h"
#include "scans/ExportSelection.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

using medit::meditLinkAPI::MeshFormat;

struct MeshFormatName {
  const char* text;
  MeshFormat format;
};

// The format texts a request may name, matched byte for byte, and what the
// host is asked to write for each.
constexpr MeshFormatName kMeshFormats[] = {
    {"KeepOriginalFormat", medit::meditLinkAPI::MESH_FORMAT_KEEP_ORIGINAL},
    {"STL", medit::meditLinkAPI::MESH_FORMAT_STL},
    {"OBJ", medit::meditLinkAPI::MESH_FORMAT_OBJ},
    {"PLY", medit::meditLinkAPI::MESH_FORMAT_PLY},
    {"MeditMesh", medit::meditLinkAPI::MESH_FORMAT_MEDIT_MESH},
};

constexpr char kDefaultFormat[] = "PLY";

// What both kinds of export pass to the host besides the files.
struct ExportOptions {
  std::string dir;
  std::string formatText;
  MeshFormat meshFormat = medit::meditLinkAPI::MESH_FORMAT_PLY;
  bool combine = true;
};

std::optional<MeshFormat> meshFormatFor(const std::string& text) {
  for (const MeshFormatName& entry : kMeshFormats) {
    if (text == entry.text) return entry.format;
  }
  return std::nullopt;
}

// Reads the settings and judges them; false once an answer has been sent.
// All three are read before any is judged, so a value of the wrong JSON type
// (or a body that is no object) escapes as the JSON library's type error.
bool readOptions(const nlohmann::json& body, ExportOptions& options, httplib::Response& res) {
  options.dir = body.value("dir", std::string());
  options.formatText = body.value("format", std::string(kDefaultFormat));
  options.combine = body.value("combineIndividualMesh", true);
  if (options.dir.empty()) {
    refuseRequest(res, 400, "field 'dir' is required");
    return false;
  }
  // The system's calls end a name at a NUL: the folder made and the one the
  // host is told would differ.
  if (options.dir.find('\0') != std::string::npos) {
    refuseRequest(res, 400, "field 'dir' holds a NUL character");
    return false;
  }
  const std::optional<MeshFormat> meshFormat = meshFormatFor(options.formatText);
  if (!meshFormat) {
    refuseRequest(res, 400, "invalid format: " + options.formatText);
    return false;
  }
  options.meshFormat = *meshFormat;
  return true;
}

// The host writes into the folder but does not create it. The text is the
// caller's choice of folder, UTF-8 like the whole body, and is used as given.
bool ensureFolder(const std::string& dir, httplib::Response& res) {
  std::error_code error;
  std::filesystem::create_directories(utf8Path(dir, "dir"), error);
  if (!error) return true;
  refuseRequest(res, 500, "create_directories failed: " + platform::systemMessage(error));
  return false;
}

bool exportWholeCase(int caseItemID, const ExportOptions& options,
                     std::vector<std::string>& writtenPaths, httplib::Response& res) {
  const medit::MeditErrorCode code = medit::meditLinkAPI::exportScanResultFilesWithOption(
      caseItemID, options.dir, writtenPaths, std::string(), medit::meditLinkAPI::CAD_PROGRAM_NONE,
      options.meshFormat, options.combine);
  if (code == medit::MEDIT_SUCCESS) return true;
  sendError(res, 502, "export scan files failed", code);
  return false;
}

bool exportSelectedScans(int caseItemID, const nlohmann::json& body, const ExportOptions& options,
                         std::vector<std::string>& writtenPaths, nlohmann::json& selectedFileIDs,
                         httplib::Response& res) {
  const nlohmann::json* expected = hasFileIds(body) ? &body.at("fileIds") : nullptr;
  const std::vector<int> chosen =
      selectScanFiles(caseItemID, body.at("selection"), expected, selectedFileIDs);
  if (chosen.empty()) {
    refuseRequest(res, 422, "requested scan files are not ready for export");
    return false;
  }
  if (expected != nullptr && chosen.size() != expected->size()) {
    refuseRequest(res, 422, "requested scan files changed before export");
    return false;
  }
  const medit::MeditErrorCode code = medit::meditLinkAPI::exportFilesWithOption(
      chosen, options.dir, writtenPaths, std::string(), medit::meditLinkAPI::CAD_PROGRAM_NONE,
      options.meshFormat, options.combine);
  if (code == medit::MEDIT_SUCCESS) return true;
  sendError(res, 502, "selected scan files failed to export", code);
  return false;
}

nlohmann::json exportAnswer(int caseItemID, const ExportOptions& options,
                            std::vector<std::string>& writtenPaths, nlohmann::json& selectedFileIDs,
                            bool selectionApplied) {
  nlohmann::json files = nlohmann::json::array();
  for (std::string& path : writtenPaths) files.push_back(std::move(path));
  nlohmann::json answer = nlohmann::json::object();
  answer["caseItemID"] = caseItemID;
  answer["combineIndividualMesh"] = options.combine;
  answer["files"] = std::move(files);
  answer["format"] = options.formatText;
  answer["selectedFileIDs"] = std::move(selectedFileIDs);
  answer["selectionApplied"] = selectionApplied;
  return answer;
}

}  // namespace

void answerExportScans(const httplib::Request& req, httplib::Response& res) {
  const int caseItemID = pathId(req);
  const std::optional<nlohmann::json> parsed = parseJsonBody(req.body);
  if (!parsed) {
    refuseRequest(res, 400, "invalid json body");
    return;
  }
  const nlohmann::json& body = *parsed;
  ExportOptions options;
  if (!readOptions(body, options, res)) return;
  if (!ensureFolder(options.dir, res)) return;

  std::vector<std::string> writtenPaths;
  nlohmann::json selectedFileIDs = nlohmann::json::array();
  const bool selectionApplied = hasScanSelection(body);
  const bool exported = selectionApplied ? exportSelectedScans(caseItemID, body, options,
                                                               writtenPaths, selectedFileIDs, res)
                                         : exportWholeCase(caseItemID, options, writtenPaths, res);
  if (!exported) return;
  sendJson(res, exportAnswer(caseItemID, options, writtenPaths, selectedFileIDs, selectionApplied),
           200);
}

}  // namespace quorvel
