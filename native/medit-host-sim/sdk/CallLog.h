// The call log: one JSON line per SDK call, appended to a file, such as
//   {"call":"getFileInfos","args":[[12,15]],"code":0}
// Lines of concurrent calls never interleave: each is written whole, under a
// mutex, and flushed before the call returns.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "SdkCall.h"

namespace medit_sim {

// The log line of one call (without the line break); strings that are not
// valid UTF-8 have each bad byte replaced by U+FFFD.
std::string callLogLine(SdkCall call, const nlohmann::json& args, int code);

class CallLog {
 public:
  CallLog() = default;
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;
  ~CallLog();

  // Appends to `path` from now on; empty closes the log (safe against
  // concurrent append(): a call after it is not logged). Throws
  // std::runtime_error when the file cannot be opened for appending.
  void open(const std::string& path);

  bool enabled() const { return file_.load() != nullptr; }

  // Appends `line` and a line break, whole, and flushes.
  void append(const std::string& line);

 private:
  std::mutex mutex_;
  // Read without the mutex by enabled(); changed only under it.
  std::atomic<std::FILE*> file_{nullptr};
};

}  // namespace medit_sim
