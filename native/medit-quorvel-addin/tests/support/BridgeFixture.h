// Route tests' fixture: a bridge (HttpServer on a free loopback port) over a
// workstation loaded into the SDK stand-in, an authorized HTTP client, and
// the stand-in's call log, which shows the host calls each request made.
// Every answer that the client receives is recorded for the contract test
// (support/AnswerLog.h).
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/HttpServer.h"
#include "support/TestEnvironment.h"

namespace quorvel::testing {

// One answer of the bridge, read back for assertions.
struct Answer {
  int status = 0;
  std::string body;
  std::string contentType;
  std::string contentLength;  // the header as sent; empty when missing
  // The body parsed as JSON; throws when it is not JSON.
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// Expects the status, the exact body and the JSON content type.
void expectAnswer(const Answer& answer, int status, const std::string& body);

class BridgeFixture : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "route-test-token";

  void TearDown() override;

  // Loads the workstation (the workstation file's JSON; ${STORAGE} is the
  // fixture's storage folder) and starts a fresh bridge over it.
  void startBridge(const nlohmann::json& workstation);

  Answer get(const std::string& path);
  Answer head(const std::string& path);
  Answer post(const std::string& path, const std::string& body,
              const std::string& contentType = "application/json");

  // The SDK calls logged since the bridge started or since clearCallLog().
  std::vector<nlohmann::json> callLog() const;
  // Only the calls of one SDK function, in order.
  std::vector<nlohmann::json> calls(const std::string& function) const;
  // Each logged call as "name args", e.g. "getFileInfos [[12,15]]", in order.
  std::vector<std::string> hostCalls() const;
  void clearCallLog();

  const TempDir& storage() const { return storage_; }

 private:
  Answer answer(const httplib::Result& result) const;

  TempDir storage_;
  TempDir logFolder_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace quorvel::testing
