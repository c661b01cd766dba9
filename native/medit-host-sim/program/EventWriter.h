// The host program's standard output: one compact JSON event per line,
// flushed at once, such as {"event":"command","name":"ConnectQuorvel","result":true}.
// Texts that are not valid UTF-8 have each bad byte replaced by U+FFFD.
//
// Every method may be called from any thread; lines never interleave.
#pragma once

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace medit_host {

class EventWriter {
 public:
  explicit EventWriter(std::FILE* out) : out_(out) {}

  void instance(const void* address);
  void ready();
  void message(int type, const std::string& title, const std::string& text);
  void command(const std::string& name, bool result);
  void hostQuery(bool result);
  void error(const std::string& line);
  void unloaded();
  void listening(int port);
  void notListening(int port, const std::string& reason);

  // True when no thread is writing an event now (never waits); for the end
  // of the process, while every other thread is stopped.
  bool isIdle();

 private:
  void write(const nlohmann::ordered_json& event);

  std::mutex mutex_;
  std::FILE* out_;
};

// "0x" and the address in lower-case hexadecimal, e.g. "0x55d0c3a1e2b0".
std::string addressText(const void* address);

}  // namespace medit_host
