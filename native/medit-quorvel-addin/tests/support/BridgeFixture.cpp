#include "support/BridgeFixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "SimControl.h"
#include "support/AnswerLog.h"

namespace quorvel::testing {
namespace {

std::filesystem::path logPath(const TempDir& folder) { return folder.path() / "calls.jsonl"; }

}  // namespace

void BridgeFixture::TearDown() {
  client_.reset();
  server_.reset();
  medit_sim::setCallLog("");
}

void BridgeFixture::startBridge(const nlohmann::json& workstation) {
  client_.reset();
  server_.reset();
  medit_sim::loadWorkstation(workstation.dump(), storage_.path().string());
  medit_sim::writePresentFiles();
  std::ofstream(logPath(logFolder_), std::ios::trunc).close();
  medit_sim::setCallLog(logPath(logFolder_).string());
  server_ = std::make_unique<HttpServer>(0, kToken);
  server_->start();
  client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->boundPort());
  client_->set_default_headers({{"Authorization", std::string("Bearer ") + kToken}});
  client_->set_read_timeout(30, 0);
  recordAnswers(*client_);
}

Answer BridgeFixture::answer(const httplib::Result& result) const {
  if (!result) throw std::runtime_error("no answer: " + httplib::to_string(result.error()));
  return Answer{result->status, result->body, result->get_header_value("Content-Type"),
                result->get_header_value("Content-Length")};
}

Answer BridgeFixture::get(const std::string& path) {
  Answer got = answer(client_->Get(path.c_str()));
  return got;
}

Answer BridgeFixture::head(const std::string& path) {
  Answer got = answer(client_->Head(path.c_str()));
  return got;
}

Answer BridgeFixture::post(const std::string& path, const std::string& body,
                           const std::string& contentType) {
  Answer got = answer(client_->Post(path.c_str(), body, contentType.c_str()));
  return got;
}

std::vector<nlohmann::json> BridgeFixture::callLog() const {
  std::vector<nlohmann::json> lines;
  std::ifstream file(logPath(logFolder_));
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

std::vector<nlohmann::json> BridgeFixture::calls(const std::string& function) const {
  std::vector<nlohmann::json> matching;
  for (nlohmann::json& line : callLog()) {
    if (line.value("call", "") == function) matching.push_back(std::move(line));
  }
  return matching;
}

std::vector<std::string> BridgeFixture::hostCalls() const {
  std::vector<std::string> rendered;
  for (const nlohmann::json& line : callLog()) {
    rendered.push_back(line.at("call").get<std::string>() + " " + line.at("args").dump());
  }
  return rendered;
}

void expectAnswer(const Answer& answer, int status, const std::string& body) {
  EXPECT_EQ(answer.status, status);
  EXPECT_EQ(answer.body, body);
  EXPECT_EQ(answer.contentType, "application/json");
}

void BridgeFixture::clearCallLog() { std::filesystem::resize_file(logPath(logFolder_), 0); }

}  // namespace quorvel::testing
