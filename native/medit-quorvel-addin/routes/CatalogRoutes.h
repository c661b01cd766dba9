// The case catalogue routes: read-only answers that hand
// the host's documents to the desktop application. Each handler reads its path
// ID first (outside any try, so a bad ID reaches the exception mapping), makes
// its host calls, and answers with sendJson or sendError; host failure codes
// travel unchanged as "meditErrorCode". Nothing is kept between requests.
#pragma once

#include <httplib.h>

namespace quorvel {

// GET "/medit/info": the host's information with "currentLanguage" added when
// the language call succeeds.
void answerMeditInfo(const httplib::Request& req, httplib::Response& res);

// GET "/case/current": the open case's information with "caseItemID" added.
void answerCurrentCase(const httplib::Request& req, httplib::Response& res);

// GET "/cases?limit=N": at most the effective limit (default 50, at most 200)
// of the host's cases, taken from the end of its list, last first.
void answerCases(const httplib::Request& req, httplib::Response& res);

// GET "/case/(\d+)", "/case/(\d+)/form", "/patient/(\d+)": one host document,
// embedded unchanged.
void answerCase(const httplib::Request& req, httplib::Response& res);
void answerCaseForm(const httplib::Request& req, httplib::Response& res);
void answerPatient(const httplib::Request& req, httplib::Response& res);

// GET "/case/(\d+)/bridges": the host's bridges as nested arrays of integers.
void answerCaseBridges(const httplib::Request& req, httplib::Response& res);

}  // namespace quorvel
