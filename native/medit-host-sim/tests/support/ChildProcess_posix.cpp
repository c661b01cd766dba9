/*
 * Starts a child with fork and execve and talks to it over three pipes, while a fourth pipe tells
 * the constructor whether execve worked. Everything the child needs is built before the fork,
 * because little may be called between fork and exec. After that the parent holds one end of each
 * stream pipe and the process ID. The exit status is collected once with waitpid and kept, and
 * signal and kill look at it before they use the ID.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ChildProcess.h"

extern char** environ;

namespace medit_sim {
namespace {

// The -1 makes a second close do nothing, and it is what inputOpen and writeInput test for.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void makePipe(int fds[2]) {
  // Close-on-exec is set as the pipe is made, so a child started meanwhile on another thread does
  // not keep these ends. A stray copy of a write end would hold back the end of input.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
}

// The test's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Leaves out every changed name, whether it gets a new value or is removed; the loop below
    // adds back only those with a value.
    if (changes.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The result points into `texts`, which must stay alive and unchanged until execve has read it.
// The closing null ends the list, as execve requires.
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
  // A blocked signal stays blocked across fork and exec, so the mask is emptied for the new
  // program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  // An ignored signal would also stay ignored across exec.
  for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM}) sigaction(signalNumber, &defaults, nullptr);
  // The copies made by dup2 do not close on exec, unlike the pipe ends they come from. The folder
  // changes before execve, so a relative program path is looked up from the new folder.
  if ((*workingDirectory == '\0' || chdir(workingDirectory) == 0) && dup2(stdinFd, 0) >= 0 &&
      dup2(stdoutFd, 1) >= 0 && dup2(stderrFd, 2) >= 0) {
    execve(program, argv, envp);
  }
  // Reached only when a step above has failed; errno is saved before write can change it.
  const int failure = errno;
  [[maybe_unused]] ssize_t written = ::write(errorFd, &failure, sizeof failure);
  // Skips the exit handlers and the unwritten stdio buffers that the fork copied from the test
  // process.
  _exit(127);
}

}  // namespace

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool ChildProcess::deliversSignals() { return true; }

struct ChildProcess::Handles {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const EnvironmentChanges& environment,
                           const std::string& workingDirectory)
    : handles_(std::make_unique<Handles>()) {
  // These texts and pointer lists are made before the fork, since allocating memory is not allowed
  // in the child.
  std::vector<std::string> argvTexts = {program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = childEnvironment(environment);
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  int in[2], out[2], err[2], report[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  makePipe(report);
  Handles& h = *handles_;
  h.pid = fork();
  if (h.pid == 0) {
    execChild(program.c_str(), argv.data(), envp.data(), workingDirectory.c_str(), in[0], out[1],
              err[1], report[1]);
  }
  // Saved before the closes below can overwrite it.
  const int forkErrno = errno;
  // The parent must drop its copies of the child's ends: while it held report[1], the read below
  // would never see the end of that pipe.
  for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
  h.in = in[1];
  h.out = out[0];
  h.err = err[0];
  if (h.pid < 0) {
    ::close(report[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(forkErrno));
  }
  int execErrno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execErrno, sizeof execErrno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A successful execve closes the report pipe, and the read returns 0. Bytes here are the errno
  // of the step that failed.
  if (got > 0) {
    // Collects the child, which is about to leave with 127, so that no zombie stays behind.
    exitStatus(true);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(execErrno));
  }
}

ChildProcess::~ChildProcess() {
  closeFd(handles_->in);
  closeFd(handles_->out);
  closeFd(handles_->err);
}

long ChildProcess::id() const { return handles_->pid; }

std::string ChildProcess::writeInput(const std::string& data) {
  if (handles_->in < 0) return "the input is closed";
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
  // One write may take only part of the data: if 65536 of 100000 bytes go through, the next asks
  // for the other 34464.
  while (done < data.size()) {
    const ssize_t count = ::write(handles_->in, data.data() + done, data.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  // The blocked SIGPIPE is now pending and must be taken before the old mask returns, or it would
  // be delivered then. One that was pending before is left alone.
  if (failure == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    const timespec noWait = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure == 0 ? std::string() : std::strerror(failure);
}

void ChildProcess::closeInput() { closeFd(handles_->in); }

bool ChildProcess::inputOpen() const { return handles_->in >= 0; }

ChildProcess::ReadOutcome ChildProcess::read(Stream stream, std::string& into,
                                             std::chrono::milliseconds wait) {
  const int fd = stream == Stream::output ? handles_->out : handles_->err;
  pollfd watched = {fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
  // Covers a timeout as well as a poll that a signal interrupted.
  if (ready <= 0) return ReadOutcome::nothingYet;
  char chunk[4096];
  const ssize_t count = ::read(fd, chunk, sizeof chunk);
  if (count < 0) {
    return errno == EINTR || errno == EAGAIN ? ReadOutcome::nothingYet : ReadOutcome::ended;
  }
  // poll also reports a closed pipe as ready; bytes still in it are read first, and then read
  // returns 0.
  if (count == 0) return ReadOutcome::ended;
  into.append(chunk, static_cast<std::size_t>(count));
  return ReadOutcome::data;
}

void ChildProcess::signal(int signalNumber) {
  // Once the status has been collected, the system may give the ID to another process.
  if (!exitStatus_) ::kill(handles_->pid, signalNumber);
}

void ChildProcess::kill() {
  if (!exitStatus_) ::kill(handles_->pid, SIGKILL);
}

std::optional<int> ChildProcess::exitStatus(bool block) {
  if (exitStatus_) return exitStatus_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(handles_->pid, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  // waitpid returns 0 while the child still runs, and -1 when it fails.
  if (done != handles_->pid) return std::nullopt;
  // A child ended by SIGKILL (9) gives 137, and one that exits with 3 gives 3.
  exitStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return exitStatus_;
}

}  // namespace medit_sim
