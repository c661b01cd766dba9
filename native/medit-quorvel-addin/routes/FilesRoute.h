// The case files route: every file of one case as the file
// inventory sees it, with the host's file type code added.
#pragma once

#include <httplib.h>

namespace quorvel {

// GET "/case/(\d+)/files": 200 with one file record per host file ID, in the
// host's order, each with "fileTypeCode" when getFileType succeeded. Makes
// 2 + n host calls for n files; refuses inconsistent file identities with 502.
void answerCaseFiles(const httplib::Request& req, httplib::Response& res);

}  // namespace quorvel
