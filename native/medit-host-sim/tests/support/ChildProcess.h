// A child program with its three standard streams on pipes, for the tests'
// host-program driver (HostSimProcess). One implementation per platform
// (ChildProcess_posix.cpp, ChildProcess_win32.cpp).
//
// Threads: reads of the two output streams may run on two threads of their
// own while one other thread writes, closes the input and asks for the exit
// status; nothing else is shared.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace medit_sim {

// Changes to the test's environment: a value sets or overrides the variable,
// nothing removes it; every other variable passes through.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Sets (or, with nothing, removes) a variable of the test's own environment,
// where the C runtime, the system's calls and every child started later read
// it.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// The variable's value in the test's own environment, or nothing.
std::optional<std::string> environmentValue(const std::string& name);

class ChildProcess {
 public:
  // Whether signal() reaches the child on this system.
  static bool deliversSignals();

  enum class Stream { output, error };
  enum class ReadOutcome { data, nothingYet, ended };

  // Starts `program` with `args` after its own name, the test's environment
  // with `environment` applied, in `workingDirectory` (empty: the current
  // folder). Throws std::runtime_error("cannot start PROGRAM: reason").
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const EnvironmentChanges& environment, const std::string& workingDirectory);
  // Closes the pipes; a child that still runs is left running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The system's number of the child process.
  long id() const;

  // Writes all of `bytes` to the child's standard input; empty on success,
  // else the system's reason (the input is closed, or nobody reads it).
  std::string writeInput(const std::string& bytes);

  // Closes the child's standard input; it reads end of input.
  void closeInput();
  bool inputOpen() const;

  // Waits at most `wait` for bytes of `stream` and appends what is there.
  ReadOutcome read(Stream stream, std::string& into, std::chrono::milliseconds wait);

  // POSIX: sends the signal. Windows delivers no signals to a child without
  // a console of its own: throws std::runtime_error there.
  void signal(int signalNumber);

  // Ends the child at once.
  void kill();

  // The exit status once the child has ended (128 + N when signal N ended it),
  // nothing while it runs; `block` waits for the end. The status is read once
  // and kept.
  std::optional<int> exitStatus(bool block);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::optional<int> exitStatus_;
};

}  // namespace medit_sim
