// Which files of a case a scan export request takes.
//
// A request chooses scans by its "selection" flags and may add "fileIds", the
// files it expects the selection to take. With such a list, a chosen file must
// also be listed and ready for export (uploaded, with a size above zero).
// Every call reads the case afresh from the host; nothing is cached.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

namespace quorvel {

// True when `body` is an object whose "selection" is an object with at least
// one scan-kind flag set to the JSON boolean true. Never throws.
bool hasScanSelection(const nlohmann::json& body);

// True when `body` is an object whose "fileIds" is a non-empty array. The
// elements themselves are not judged. Never throws.
bool hasFileIds(const nlohmann::json& body);

// The file IDs of case `caseItemID` that `selection` takes, in the host's
// order; `selectedFileIDs` is replaced by the same IDs as a JSON array. A file
// is taken when the host gives it type 1, the selection takes it, it belongs
// to the case (no "CaseItemID", or one equal to `caseItemID`) and, when
// `fileIds` is not null, that list holds it and the file is ready. A failing
// host call, a case without files or inconsistent file identities give an
// empty result, never an error: the caller cannot tell these apart.
std::vector<int> selectScanFiles(int caseItemID, const nlohmann::json& selection,
                                 const nlohmann::json* fileIds, nlohmann::json& selectedFileIDs);

}  // namespace quorvel
