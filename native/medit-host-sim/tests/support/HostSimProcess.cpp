#include "HostSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

extern char** environ;

namespace medit_sim {
namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
}

// The test's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> childEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (changes.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char* program, char* const argv[], char* const envp[],
                            const char* workingDirectory, int stdinFd, int stdoutFd, int stderrFd,
                            int errorFd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM}) sigaction(signalNumber, &defaults, nullptr);
  if ((*workingDirectory == '\0' || chdir(workingDirectory) == 0) && dup2(stdinFd, 0) >= 0 &&
      dup2(stdoutFd, 1) >= 0 && dup2(stderrFd, 2) >= 0) {
    execve(program, argv, envp);
  }
  const int failure = errno;
  [[maybe_unused]] ssize_t written = ::write(errorFd, &failure, sizeof failure);
  _exit(127);
}

// Reads what is there; false at end of output.
bool readChunk(int fd, std::string& into) {
  char chunk[4096];
  const ssize_t count = ::read(fd, chunk, sizeof chunk);
  if (count < 0) return errno == EINTR || errno == EAGAIN;
  into.append(chunk, static_cast<std::size_t>(count));
  return count > 0;
}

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
  std::vector<std::string> argvTexts = {options.program};
  argvTexts.insert(argvTexts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envTexts = childEnvironment(options.environment);
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  int in[2], out[2], err[2], report[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  makePipe(report);
  pid_ = fork();
  if (pid_ == 0) {
    execChild(options.program.c_str(), argv.data(), envp.data(), options.workingDirectory.c_str(),
              in[0], out[1], err[1], report[1]);
  }
  const int forkErrno = errno;
  for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  stderrFd_ = err[0];
  if (pid_ < 0) {
    for (int fd : {report[0], stdinFd_, stdoutFd_, stderrFd_}) ::close(fd);
    throw std::runtime_error(std::string("cannot fork: ") + std::strerror(forkErrno));
  }
  int execErrno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execErrno, sizeof execErrno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got > 0) {
    reap(true);
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
    throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(execErrno));
  }
  stdoutReader_ = std::thread([this] { readStdout(); });
  stderrReader_ = std::thread([this] { readStderr(); });
}

HostSimProcess::~HostSimProcess() {
  if (!exitStatus_) {
    try {
      if (stdinFd_ >= 0) send("quit");
    } catch (const std::exception&) {
      // It has stopped reading; the wait below decides.
    }
    try {
      wait(std::chrono::seconds(5));
    } catch (const std::exception&) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  joinReaders();
  closeFd(stdinFd_);
  closeFd(stdoutFd_);
  closeFd(stderrFd_);
}

void HostSimProcess::send(const std::string& line) { write(line + "\n"); }

void HostSimProcess::write(const std::string& data) {
  if (stdinFd_ < 0) throw std::runtime_error("input written after closeStdin: " + data);
  // A child that has gone makes the write raise SIGPIPE; keep it away from
  // the test process and report EPIPE instead.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  std::size_t done = 0;
  int failure = 0;
  while (done < data.size()) {
    const ssize_t count = ::write(stdinFd_, data.data() + done, data.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  if (failure == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    const timespec noWait = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure != 0) {
    throw std::runtime_error(describe("cannot write '" + data + "': " + std::strerror(failure)));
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
    lock.unlock();
    throw std::runtime_error(
        describe("no event within " + std::to_string(timeout.count()) + " ms"));
  }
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
    nlohmann::json event = nextEvent(std::max(left, std::chrono::milliseconds(0)));
    if (event.is_object() && event.value("event", "") == name) return event;
    if (skipped) skipped->push_back(std::move(event));
  }
}

void HostSimProcess::closeStdin() { closeFd(stdinFd_); }

void HostSimProcess::signal(int signalNumber) {
  if (!exitStatus_) ::kill(pid_, signalNumber);
}

int HostSimProcess::wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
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
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  exitStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  std::lock_guard<std::mutex> lock(mutex_);
  drainDeadline_ = Clock::now() + std::chrono::seconds(2);
  return true;
}

void HostSimProcess::joinReaders() {
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
}

// Reads `fd` until it ends, or until the drain deadline passes once the child
// has been reaped; `consume` gets the bytes read so far, under the mutex.
void HostSimProcess::pump(int fd, const std::function<void(std::string&)>& consume) {
  std::string chunk;
  bool open = true;
  while (open) {
    pollfd watched = {fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, 50);
    if (ready < 0) continue;
    if (ready == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (drainDeadline_ && Clock::now() > *drainDeadline_) return;
      continue;
    }
    open = readChunk(fd, chunk);
    std::lock_guard<std::mutex> lock(mutex_);
    consume(chunk);
  }
}

void HostSimProcess::readStdout() {
  std::string pending;
  pump(stdoutFd_, [&](std::string& chunk) {
    pending += chunk;
    chunk.clear();
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    lineArrived_.notify_all();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  stdoutEnded_ = true;
  lineArrived_.notify_all();
}

void HostSimProcess::readStderr() {
  pump(stderrFd_, [&](std::string& chunk) {
    stderr_ += chunk;
    chunk.clear();
  });
}

std::string HostSimProcess::describe(const std::string& problem) const {
  std::string text = "medit-host-sim (pid " + std::to_string(pid_) + "): " + problem;
  if (exitStatus_) text += "; exit status " + std::to_string(*exitStatus_);
  return text + "; standard error: [" + stderrText() + "]";
}

}  // namespace medit_sim
