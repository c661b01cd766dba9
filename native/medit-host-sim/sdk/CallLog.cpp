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
  if (std::FILE* file = file_.load()) std::fclose(file);
}

void CallLog::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::FILE* file = file_.exchange(nullptr)) std::fclose(file);
  if (path.empty()) return;
  std::FILE* file = openFile(pathFromUtf8(path), "ab");
  if (!file) {
    throw std::runtime_error("cannot open " + path + " for appending: " + std::strerror(errno));
  }
  file_ = file;
}

void CallLog::append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::FILE* file = file_.load();
  if (!file) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

}  // namespace medit_sim
