/*
 * Starts a child with CreateProcessW and talks to it over three anonymous pipes. The constructor
 * turns the arguments into one command line and the environment into one block, then keeps the
 * parent's pipe ends and the process handle. Reading polls the pipe, because a wait with a time
 * limit is not available for it. The process handle serves for waiting, for the exit code and for
 * ending the child, and the exit code is kept after the first successful look.
 */
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "WideText_win32.h"

namespace medit_sim {
namespace {

std::string systemMessage(DWORD code) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `text`, hence the cast and the LocalFree below.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text ? std::string(text, length) : "error";
  if (text) LocalFree(text);
  // System messages end with a line break, which would split the error text before the number.
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  return message + " (error " + std::to_string(code) + ")";
}

void closeHandle(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  // The null makes a second close do nothing, and it is what inputOpen and writeInput test for.
  handle = nullptr;
}

// One argument quoted as the C runtime splits a command line again.
std::string quoted(const std::string& argument) {
  // Backslashes alone need no quoting, since they are special only before a quote. An empty
  // argument does need it, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    // Held back until the next character shows whether they stand before a quote. One backslash
    // and a quote inside an argument become three backslashes and the quote: 1 * 2 + 1.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  // Backslashes at the end now stand before the closing quote and are doubled, so that they do not
  // escape it.
  text.append(backslashes * 2, '\\');
  return text + "\"";
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, which a plain char above 127 may be;
  // hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The test's environment with the changes applied, as the block that
// CreateProcess takes (names compared without case, as Windows does).
std::string environmentBlock(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> changed;
  // Keyed by the upper-case name, so a change to "PATH" also replaces an inherited "Path".
  for (const auto& [name, value] : changes) changed[upper(name)] = name;
  std::string block;
  char* strings = GetEnvironmentStringsA();
  // The strings lie one after another, each closed by a zero byte, and an empty one ends the list.
  for (const char* entry = strings; entry && *entry; entry += std::strlen(entry) + 1) {
    const std::string text = entry;
    // Entries such as "=C:=C:\folder" begin with their "=".
    const std::size_t equals = text.find('=', 1);
    // For "=C:=C:\folder" the search from position 1 finds the second "=", so the name is "=C:"
    // and the entry passes through.
    if (changed.count(upper(text.substr(0, equals))) == 0) block += text + '\0';
  }
  if (strings) FreeEnvironmentStringsA(strings);
  for (const auto& [name, value] : changes) {
    if (value) block += name + "=" + *value + '\0';
  }
  // One more zero byte marks the end of the whole block.
  return block + '\0';
}

// A pipe whose child end is inherited and whose parent end is not.
void makePipe(HANDLE& childEnd, HANDLE& parentEnd, bool childReads) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherited, 0)) {
    throw std::runtime_error("cannot create a pipe: " + systemMessage(GetLastError()));
  }
  childEnd = childReads ? read : write;
  parentEnd = childReads ? write : read;
  // Both ends start out inheritable. If the child also got the parent's end of its own input, it
  // would never read end of input after closeInput.
  SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime keeps a copy of its own: change both.
  const std::string assignment = name + "=" + value.value_or("");
  _putenv(assignment.c_str());
  // _putenv removes a variable given an empty value; the system keeps it.
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

std::optional<std::string> environmentValue(const std::string& name) {
  // Reads the C runtime's copy, which setEnvironmentVariable updates through _putenv.
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool ChildProcess::deliversSignals() { return false; }

struct ChildProcess::Handles {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const EnvironmentChanges& environment,
                           const std::string& workingDirectory)
    : handles_(std::make_unique<Handles>()) {
  std::string commandLine = quoted(program);
  for (const std::string& argument : args) commandLine += " " + quoted(argument);
  std::string block = environmentBlock(environment);

  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
  Handles& h = *handles_;
  makePipe(childIn, h.in, true);
  makePipe(childOut, h.out, false);
  makePipe(childErr, h.err, false);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Without this flag the three handles below are ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = childErr;
  PROCESS_INFORMATION started = {};
  // The program, its arguments and its folder are UTF-8 texts: started the
  // wide way, so any name works whatever the ANSI code page. The environment
  // block stays the narrow one (no CREATE_UNICODE_ENVIRONMENT).
  const std::wstring wideProgram = wideFromUtf8(program);
  std::wstring wideCommandLine = wideFromUtf8(commandLine);
  const std::wstring wideFolder = wideFromUtf8(workingDirectory);
  // TRUE lets the child inherit its pipe ends. The command line is passed as a writable buffer,
  // because CreateProcessW may change it in place.
  const BOOL ok = CreateProcessW(
      wideProgram.c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
      wideFolder.empty() ? nullptr : wideFolder.c_str(), &startup, &started);
  // Read at once, before CloseHandle can replace the error code.
  const DWORD failure = GetLastError();
  // The parent must not keep the child's ends: with a write end still open here, read would never
  // report that a stream has ended.
  for (HANDLE end : {childIn, childOut, childErr}) CloseHandle(end);
  if (!ok) {
    closeHandle(h.in);
    closeHandle(h.out);
    closeHandle(h.err);
    throw std::runtime_error("cannot start " + program + ": " + systemMessage(failure));
  }
  // Only the process handle is needed later; closing the thread's handle does not stop the thread.
  CloseHandle(started.hThread);
  h.process = started.hProcess;
  h.id = started.dwProcessId;
}

ChildProcess::~ChildProcess() {
  closeHandle(handles_->in);
  closeHandle(handles_->out);
  closeHandle(handles_->err);
  // Gives up the handle only; the process itself goes on.
  closeHandle(handles_->process);
}

long ChildProcess::id() const { return static_cast<long>(handles_->id); }

std::string ChildProcess::writeInput(const std::string& data) {
  if (!handles_->in) return "the input is closed";
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD written = 0;
    if (!WriteFile(handles_->in, data.data() + done, static_cast<DWORD>(data.size() - done),
                   &written, nullptr)) {
      return systemMessage(GetLastError());
    }
    // WriteFile may report fewer bytes than asked for, so the loop goes on from where it stopped.
    done += written;
  }
  return {};
}

void ChildProcess::closeInput() { closeHandle(handles_->in); }

bool ChildProcess::inputOpen() const { return handles_->in != nullptr; }

ChildProcess::ReadOutcome ChildProcess::read(Stream stream, std::string& into,
                                             std::chrono::milliseconds wait) {
  // Anonymous pipes cannot be waited on: look at them until bytes come.
  const HANDLE pipe = stream == Stream::output ? handles_->out : handles_->err;
  const auto end = std::chrono::steady_clock::now() + wait;
  DWORD available = 0;
  while (true) {
    // Fails once the child's end is closed and nothing is left to read.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return ReadOutcome::ended;
    if (available > 0) break;
    // Checked after the look at the pipe, so a wait of 0 still looks once and bytes that are
    // already there are returned.
    if (std::chrono::steady_clock::now() >= end) return ReadOutcome::nothingYet;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  char chunk[4096];
  DWORD count = 0;
  // Asks only for bytes already seen, so ReadFile does not wait. With 10000 bytes there, this call
  // takes 4096 and later calls the rest.
  const DWORD wanted = available < sizeof chunk ? available : static_cast<DWORD>(sizeof chunk);
  if (!ReadFile(pipe, chunk, wanted, &count, nullptr) || count == 0) return ReadOutcome::ended;
  into.append(chunk, count);
  return ReadOutcome::data;
}

void ChildProcess::signal(int) {
  // deliversSignals returns false here, so a caller can ask before it tries.
  throw std::runtime_error("no signals on Windows: end the host program with quit or exit");
}

void ChildProcess::kill() {
  // 137 is 128 + 9, the status that the POSIX version reports for a child ended by SIGKILL.
  if (!exitStatus_) TerminateProcess(handles_->process, 137);
}

std::optional<int> ChildProcess::exitStatus(bool block) {
  if (exitStatus_) return exitStatus_;
  // A timeout of 0 only looks whether the child has ended. The code is read after that, since a
  // running process would give STILL_ACTIVE (259) instead.
  if (WaitForSingleObject(handles_->process, block ? INFINITE : 0) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(handles_->process, &code);
  // Exit codes are unsigned on Windows, so large ones turn negative: 0xC0000005 becomes
  // -1073741819.
  exitStatus_ = static_cast<int>(code);
  return exitStatus_;
}

}  // namespace medit_sim
