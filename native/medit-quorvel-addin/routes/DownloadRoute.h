// POST "/case/(\d+)/download": has the host download the files of a case that
// are not yet on the workstation, at most kMaxDownloadsPerRequest per request.
//
// The body is optional; when given it is a JSON object whose optional
// "fileIds" (an array of JSON integers) restricts the route to those files
// when it is not empty. A file is downloaded when the host gives it type 1, the
// filter (if any) lists it, its record names no other case in "CaseItemID" and
// its "FileFullPath" does not exist yet. Files are taken in the host's order;
// candidates beyond the limit are only counted in "remaining", so repeating
// the request continues where the previous one stopped.
//
// Answers 200 with "caseItemID", "remaining" and "results" (one entry per
// download attempted: "errorCode", "existedBefore", "existsAfter", "fileId",
// "name", "ok"); 400 for a bad body, before any host call; 502 when the host
// cannot list the case's files or their identities do not match. A failing
// download is reported in its entry and the next file is still tried.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace quorvel {

// Downloads attempted by one request; the rest wait for the next request.
constexpr int kMaxDownloadsPerRequest = 20;

void answerDownload(const httplib::Request& req, httplib::Response& res);

// True when the record's "FileFullPath" (taken as UTF-8) names an existing
// entry of the file system, whatever its kind, symbolic links followed. False
// for a record without a non-empty string there, for a path that is not found
// and for any other error of the query. Throws std::system_error when the text
// is not valid UTF-8, as the platform's conversion to a wide path does.
bool isFilePresent(const nlohmann::json& record);

}  // namespace quorvel
