#include "scans/ExportSelection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "routes/FileInventory.h"
#include "scans/ScanRoles.h"
#include "scans/ScanSelection.h"

namespace quorvel {
namespace {

// The jaw roles a selection can ask for, tried before the occlusion kinds.
constexpr const char* kRoleFlagKeys[] = {kMaxillaBase, kMaxillaPreOp, kMandibleBase,
                                         kMandiblePreOp};

constexpr int kUploadStatusUploaded = 2;

// The value of an integer key of `record`, or null when the key is missing or
// holds anything but a JSON integer (a float, a boolean or a string fails).
const nlohmann::json* integerMember(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return nullptr;
  return &*it;
}

// Above zero, judged in the integer's own form: an unsigned size in the upper
// half of its range is a large file, not a negative one.
bool isPositiveInteger(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
  return value.get<std::int64_t>() > 0;
}

// Uploaded and not empty. The status is compared as the whole number the host
// sent, so a value beyond 32 bits never passes for 2 by wrapping around.
bool isReadyForExport(const nlohmann::json& record) {
  if (!record.is_object()) return false;
  const nlohmann::json* uploadStatus = integerMember(record, "UploadStatus");
  if (uploadStatus == nullptr || !isNumberEqualTo(*uploadStatus, kUploadStatusUploaded)) {
    return false;
  }
  const nlohmann::json* fileSize = integerMember(record, "FileSizeInByte");
  return fileSize != nullptr && isPositiveInteger(*fileSize);
}

// The host's type comes first: it is the only test that calls the host. The
// others have no effects, so their order changes no result; with a list of
// expected files, the hashed membership test goes before the name rules, the
// costly part, which then judge only the listed files.
bool isChosen(int fileId, const nlohmann::json& record, const nlohmann::json& selection,
              const FileIdSet* listed, int caseItemID) {
  if (!isMeshScanFile(fileId)) return false;
  if (listed != nullptr && !listed->contains(fileId)) return false;
  if (!isSelectedScan(record, selection)) return false;
  if (listed != nullptr && !isReadyForExport(record)) return false;
  return belongsToCase(record, caseItemID);
}

}  // namespace

bool hasScanSelection(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  const auto it = body.find("selection");
  if (it == body.end() || !it->is_object()) return false;
  for (const char* key : kRoleFlagKeys) {
    if (selectionFlag(*it, key)) return true;
  }
  for (const OcclusionKind& kind : kOcclusionKinds) {
    if (selectionFlag(*it, kind.flagKey)) return true;
  }
  return false;
}

bool hasFileIds(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  const auto it = body.find("fileIds");
  return it != body.end() && it->is_array() && !it->empty();
}

std::vector<int> selectScanFiles(int caseItemID, const nlohmann::json& selection,
                                 const nlohmann::json* fileIds, nlohmann::json& selectedFileIDs) {
  selectedFileIDs = nlohmann::json::array();
  std::vector<int> chosen;

  // A failing host call or an inconsistent inventory leaves nothing that
  // could be chosen safely; the caller sees an empty result.
  const std::optional<CaseFiles> files = readCaseFiles(caseItemID, CaseFilesOptions());
  if (!files) return chosen;

  const std::optional<FileIdSet> listed =
      fileIds != nullptr ? std::optional<FileIdSet>(*fileIds) : std::nullopt;
  const FileIdSet* expected = listed ? &*listed : nullptr;
  for (std::size_t i = 0; i < files->fileIds.size(); ++i) {
    const int fileId = files->fileIds[i];
    if (!isChosen(fileId, files->records[i], selection, expected, caseItemID)) continue;
    chosen.push_back(fileId);
    selectedFileIDs.push_back(fileId);
  }
  return chosen;
}

}  // namespace quorvel
