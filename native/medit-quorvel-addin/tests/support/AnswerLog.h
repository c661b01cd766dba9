// The answers that the tests' HTTP clients receive, kept for the contract
// test against docs/openapi.yaml: with the environment variable
// QUORVEL_ANSWER_LOG naming a file, every answer is appended to it as one JSON
// line {"body","contentType","method","status","target"}.
//
// recordAnswers(client): from now on, records every answer that the client
// receives (its logger). Throws std::runtime_error when the file cannot be
// appended to. Test processes that run at once may share the file: each line
// is one write on a file opened for appending.
#pragma once

#include <httplib.h>

namespace quorvel::testing {

void recordAnswers(httplib::Client& client);

}  // namespace quorvel::testing
