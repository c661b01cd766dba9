// Drives the host program medit-host-sim as a child process, for black-box
// tests: start it with arguments and environment changes, write input lines,
// read its events (standard output, one JSON object per line), signal it,
// wait for its exit status, and read what it wrote on standard error.
//
// The program is the medit-host-sim of this build (MEDIT_HOST_SIM_PATH)
// unless the options name another. Standard output and standard error are
// read by background threads, so the child never blocks on a full pipe.
// One HostSimProcess is used from one test thread at a time.
//
// The destructor ends a child that still runs: it sends "quit", waits a few
// seconds, then kills it; the child is always reaped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace medit_sim {

struct HostSimOptions {
  std::vector<std::string> args;
  // Changes to the test's environment: a value sets or overrides the
  // variable, nothing removes it; every other variable passes through.
  std::map<std::string, std::optional<std::string>> environment;
  std::string workingDirectory;  // empty: the test's current folder
  std::string program = MEDIT_HOST_SIM_PATH;
};

class HostSimProcess {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // Starts the program. Throws std::runtime_error when it cannot be started.
  explicit HostSimProcess(HostSimOptions options);
  explicit HostSimProcess(std::vector<std::string> args,
                          std::map<std::string, std::optional<std::string>> environment = {});
  HostSimProcess(const HostSimProcess&) = delete;
  HostSimProcess& operator=(const HostSimProcess&) = delete;
  ~HostSimProcess();

  // Writes `line` and a line feed to the program's standard input. Throws
  // std::runtime_error when the input is closed or nobody reads it any more.
  void send(const std::string& line);

  // Writes `bytes` to the program's standard input as they are. Throws as
  // send does.
  void write(const std::string& bytes);

  // The next line of standard output, parsed. Throws std::runtime_error, with
  // the program's standard error in the text, when no line comes within
  // `timeout`, the output ends, or the line is not JSON.
  nlohmann::json nextEvent(std::chrono::milliseconds timeout = kDefaultTimeout);

  // The next line of standard output as it was written, without its line
  // feed. Throws as nextEvent does, except for the JSON check.
  std::string nextLine(std::chrono::milliseconds timeout = kDefaultTimeout);

  // Reads events until one whose "event" is `name` and returns it; the events
  // passed over are appended to `skipped` when given. Throws as nextEvent
  // does when `timeout` ends first.
  nlohmann::json waitForEvent(const std::string& name,
                              std::chrono::milliseconds timeout = kDefaultTimeout,
                              std::vector<nlohmann::json>* skipped = nullptr);

  // Closes the program's standard input: it reads end of input.
  void closeStdin();

  // Sends the signal to the program (nothing once it has been reaped). POSIX
  // only: throws std::runtime_error on Windows.
  void signal(int signalNumber);

  // Waits for the program to exit and returns its exit status: the exit code,
  // or 128 + N when signal N ended it. Throws std::runtime_error when it still
  // runs after `timeout` (it keeps running).
  int wait(std::chrono::milliseconds timeout = kDefaultTimeout);

  // Everything the program has written on standard error so far.
  std::string stderrText() const;

  long pid() const { return child_ ? child_->id() : -1; }

 private:
  void start(const HostSimOptions& options);
  void pump(ChildProcess::Stream stream, const std::function<void(std::string&)>& consume);
  void readStdout();
  void readStderr();
  bool reap(bool block);
  void joinReaders();
  std::string describe(const std::string& problem) const;

  std::unique_ptr<ChildProcess> child_;
  std::optional<int> exitStatus_;
  std::thread stdoutReader_;
  std::thread stderrReader_;

  mutable std::mutex mutex_;
  std::condition_variable lineArrived_;
  std::deque<std::string> lines_;
  bool stdoutEnded_ = false;
  std::string stderr_;
  // Set once the child has been reaped: readers stop at end of output or at
  // this deadline, whichever comes first.
  std::optional<std::chrono::steady_clock::time_point> drainDeadline_;
};

}  // namespace medit_sim
