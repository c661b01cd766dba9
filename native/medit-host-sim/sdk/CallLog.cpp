/*
 * Formats SDK calls as JSON lines and appends them to a file that stays open between calls. One
 * mutex guards opening and writing, and a line appended while no file is open is dropped.
 */
#include "CallLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "PathText.h"

namespace medit_sim {

std::string callLogLine(SdkCall call, const nlohmann::json& args, int code) {
  std::string line = "{\"call\":\"";
  line += sdkCallName(call);
  line += "\",\"args\":";
  // The default error handler would throw on invalid UTF-8.
  line += args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += ",\"code\":";
  line += std::to_string(code);
  line += '}';
  return line;
}

CallLog::~CallLog() {
  if (file_) std::fclose(file_);
}

void CallLog::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  // Cleared before anything can fail, so that a failed open leaves the log closed.
  file_ = nullptr;
  if (path.empty()) return;
  file_ = openFile(pathFromUtf8(path), "ab");
  if (!file_) {
    throw std::runtime_error("cannot open " + path + " for appending: " + std::strerror(errno));
  }
}

void CallLog::append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace medit_sim
