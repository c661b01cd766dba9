// POST "/case/(\d+)/export-scans": has the host write the scan results of a
// case as mesh files into a folder that the caller names.
//
// The body is a JSON object with "dir" (required), "format" (one of
// "KeepOriginalFormat", "STL", "OBJ", "PLY", "MeditMesh"; default "PLY") and
// "combineIndividualMesh" (default true). Without a usable "selection" the
// whole case is exported; with one, exactly the files that the selection takes
// (checked against "fileIds" when given). The folder is created, with its
// missing parents, before the host is asked; nothing is undone after a failure.
//
// Answers 200 with "caseItemID", "combineIndividualMesh", "files" (the paths
// the host wrote), "format", "selectedFileIDs" and "selectionApplied"; 400 for
// a bad body, 422 when the selection cannot be met, 500 when the folder cannot
// be created, 502 when the host's export fails. A non-object body and settings
// of the wrong JSON type throw the JSON library's type error, which the
// exception mapping answers with 500.
#pragma once

#include <httplib.h>

namespace quorvel {

void answerExportScans(const httplib::Request& req, httplib::Response& res);

}  // namespace quorvel
