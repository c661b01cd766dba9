/*
 * Runs a child process with one background thread per output pipe, both feeding state shared with
 * the test thread. Standard output is split into lines queued in lines_, which nextLine takes and
 * nextEvent and waitForEvent build on; standard error gathers in stderr_ and is quoted in error
 * texts. mutex_ guards the queue, the error text, the end flag and the drain deadline, while
 * exitStatus_ is touched by the test thread alone. Reaping sets the deadline that lets the readers
 * finish, so they are joined only after it.
 */
#include "HostSimProcess.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace medit_sim {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

HostSimProcess::HostSimProcess(HostSimOptions options) { start(options); }

HostSimProcess::HostSimProcess(std::vector<std::string> args,
                               std::map<std::string, std::optional<std::string>> environment) {
  HostSimOptions options;
  options.args = std::move(args);
  options.environment = std::move(environment);
  start(options);
}

void HostSimProcess::start(const HostSimOptions& options) {
  // The child must exist before the threads start, since both read through child_ at once.
  child_ = std::make_unique<ChildProcess>(options.program, options.args, options.environment,
                                          options.workingDirectory);
  stdoutReader_ = std::thread([this] { readStdout(); });
  stderrReader_ = std::thread([this] { readStderr(); });
}

HostSimProcess::~HostSimProcess() {
  if (!exitStatus_) {
    try {
      if (child_->inputOpen()) send("quit");
    } catch (const std::exception&) {
      // It has stopped reading; the wait below decides.
    }
    try {
      wait(std::chrono::seconds(5));
    } catch (const std::exception&) {
      child_->kill();
      // Besides collecting the status, this sets the drain deadline, without which joinReaders
      // could wait on a pipe that another process still holds open.
      reap(true);
    }
  }
  joinReaders();
}

void HostSimProcess::send(const std::string& line) { write(line + "\n"); }

void HostSimProcess::write(const std::string& data) {
  if (!child_->inputOpen()) throw std::runtime_error("input written after closeStdin: " + data);
  if (std::string failure = child_->writeInput(data); !failure.empty()) {
    throw std::runtime_error(describe("cannot write '" + data + "': " + failure));
  }
}

nlohmann::json HostSimProcess::nextEvent(std::chrono::milliseconds timeout) {
  const std::string line = nextLine(timeout);
  try {
    return nlohmann::json::parse(line);
  } catch (const nlohmann::json::parse_error&) {
    throw std::runtime_error(describe("standard output line is not JSON: " + line));
  }
}

std::string HostSimProcess::nextLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!lineArrived_.wait_for(lock, timeout, [this] { return !lines_.empty() || stdoutEnded_; })) {
    // describe locks mutex_ again through stderrText, and std::mutex is not recursive, so the lock
    // has to go first.
    lock.unlock();
    throw std::runtime_error(
        describe("no event within " + std::to_string(timeout.count()) + " ms"));
  }
  // Lines still queued are handed out even after the output has ended; this fails only once the
  // queue is empty.
  if (lines_.empty()) {
    lock.unlock();
    throw std::runtime_error(describe("standard output ended before the next event"));
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

nlohmann::json HostSimProcess::waitForEvent(const std::string& name,
                                            std::chrono::milliseconds timeout,
                                            std::vector<nlohmann::json>* skipped) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // One deadline covers all the reads: with 300 ms given and 120 ms spent on other events, the
    // next read gets 180 ms. Past the deadline it gets 0, which still returns a line already
    // queued.
    nlohmann::json event = nextEvent(std::max(left, std::chrono::milliseconds(0)));
    if (event.is_object() && event.value("event", "") == name) return event;
    if (skipped) skipped->push_back(std::move(event));
  }
}

void HostSimProcess::closeStdin() { child_->closeInput(); }

void HostSimProcess::signal(int signalNumber) {
  // Once the child is reaped, the system may give its process id to another process.
  if (!exitStatus_) child_->signal(signalNumber);
}

int HostSimProcess::wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // The status is checked before the deadline, so a zero timeout still notices a child that has
  // exited.
  while (!reap(false)) {
    if (Clock::now() >= deadline) {
      throw std::runtime_error(
          describe("still running after " + std::to_string(timeout.count()) + " ms"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  joinReaders();
  return *exitStatus_;
}

std::string HostSimProcess::stderrText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

bool HostSimProcess::reap(bool block) {
  if (exitStatus_) return true;
  exitStatus_ = child_->exitStatus(block);
  if (!exitStatus_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeadline_ = Clock::now() + std::chrono::seconds(2);
  return true;
}

void HostSimProcess::joinReaders() {
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
}

// Reads `stream` until it ends, or until the drain deadline passes once the
// child has been reaped; `consume` gets the bytes read so far, under the mutex.
void HostSimProcess::pump(ChildProcess::Stream stream,
                          const std::function<void(std::string&)>& consume) {
  std::string chunk;
  while (true) {
    const ChildProcess::ReadOutcome outcome =
        child_->read(stream, chunk, std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome == ChildProcess::ReadOutcome::nothingYet) {
      // Looked at only when no bytes were waiting, so output left in the pipe is still collected
      // after the exit.
      if (drainDeadline_ && Clock::now() > *drainDeadline_) return;
      continue;
    }
    consume(chunk);
    if (outcome == ChildProcess::ReadOutcome::ended) return;
  }
}

void HostSimProcess::readStdout() {
  std::string pending;
  pump(ChildProcess::Stream::output, [&](std::string& chunk) {
    pending += chunk;
    chunk.clear();
    // A chunk may end in mid-line: after "one\ntw", "one" is queued and "tw" stays in pending
    // until a later chunk brings its line feed.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    lineArrived_.notify_all();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  // A last line without a line feed is queued before the end flag is set, under the same lock, so
  // nextLine cannot report the end and miss it.
  if (!pending.empty()) lines_.push_back(pending);
  stdoutEnded_ = true;
  lineArrived_.notify_all();
}

void HostSimProcess::readStderr() {
  pump(ChildProcess::Stream::error, [&](std::string& chunk) {
    stderr_ += chunk;
    chunk.clear();
  });
}

// Must be called without mutex_ held, because stderrText locks it.
std::string HostSimProcess::describe(const std::string& problem) const {
  std::string text = "medit-host-sim (pid " + std::to_string(pid()) + "): " + problem;
  if (exitStatus_) text += "; exit status " + std::to_string(*exitStatus_);
  return text + "; standard error: [" + stderrText() + "]";
}

}  // namespace medit_sim
