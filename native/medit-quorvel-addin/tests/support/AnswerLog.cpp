#include "support/AnswerLog.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/TestPlatform.h"

namespace quorvel::testing {
namespace {

void recordAnswer(const httplib::Request& request, const httplib::Response& response) {
  const char* logFile = std::getenv("QUORVEL_ANSWER_LOG");
  if (logFile == nullptr || *logFile == '\0') return;
  const nlohmann::json entry = {{"method", request.method},
                                {"target", request.path},
                                {"status", response.status},
                                {"contentType", response.get_header_value("Content-Type")},
                                {"body", response.body}};
  const std::string line =
      entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!appendWholeLine(logFile, line)) {
    throw std::runtime_error(std::string("cannot append to QUORVEL_ANSWER_LOG ") + logFile);
  }
}

}  // namespace

void recordAnswers(httplib::Client& client) { client.set_logger(recordAnswer); }

}  // namespace quorvel::testing
