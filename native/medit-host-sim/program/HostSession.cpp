#include "HostSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "DynamicLibrary.h"
#include "EventWriter.h"
#include "LineInput.h"
#include "ListenReport.h"
#include "PathText.h"
#include "ProcessExit.h"
#include "ProgramArguments.h"
#include "SimControl.h"
#include "addin/MeditSdk.h"

namespace medit_host {
namespace {

using GetInstance = medit::addin::IAddinApplication* (*)();

constexpr const char* kDefaultStorage = "medit-host-storage";
constexpr const char* kAddinName = "medit-quorvel-addin";

// Prints "medit-host-sim: <message>" as one line on standard error.
int fail(int status, std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "medit-host-sim: %s\n", message.c_str());
  return status;
}

std::string readWholeFile(const std::string& path) {
  std::FILE* file = medit_sim::openFile(medit_sim::pathFromUtf8(path), "rb");
  if (!file) throw std::runtime_error(std::strerror(errno));
  std::string text;
  char chunk[65536];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) throw std::runtime_error(std::strerror(readErrno));
  return text;
}

// The event writer lives as long as the process: an add-in that the loader
// keeps until exit shows its last messages after runHost has returned.
EventWriter& events() {
  static EventWriter* const writer = new EventWriter(stdout);
  return *writer;
}

// The loaded add-in as the host sees it: the instance that getInstance gave
// and the linker through which commands and queries reach it.
class AddinHost {
 public:
  explicit AddinHost(GetInstance getInstance) : getInstance_(getInstance) {}

  void callGetInstance() {
    medit::addin::IAddinApplication* instance = getInstance_();
    if (instance != instance_) linker_ = nullptr;
    instance_ = instance;
    events().instance(instance);
  }

  // Runs one add-in line: getInstance, command NAME, hostQuery; any other
  // line is an error event.
  void run(const std::string& line) {
    static const std::string kCommand = "command ";
    if (line == "getInstance") {
      callGetInstance();
    } else if (line.rfind(kCommand, 0) == 0) {
      const std::string name = line.substr(kCommand.size());
      events().command(name, guarded([&](medit::addin::IAddinLinker& linker) {
                         return linker.executeCommand(name);
                       }));
    } else if (line == "hostQuery") {
      events().hostQuery(
          guarded([](medit::addin::IAddinLinker& linker) { return linker.hostQuery(); }));
    } else {
      events().error(line);
    }
  }

 private:
  // The add-in's answer through its linker; false, with a note, when there is
  // no instance or the add-in lets an exception escape.
  template <typename Call>
  bool guarded(Call call) {
    if (!instance_) {
      std::fprintf(stderr, "medit-host-sim: getInstance gave no instance\n");
      return false;
    }
    try {
      if (!linker_) linker_ = instance_->createAddinLinker();
      return call(*linker_);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "medit-host-sim: the add-in threw: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "medit-host-sim: the add-in threw\n");
    }
    return false;
  }

  GetInstance getInstance_;
  medit::addin::IAddinApplication* instance_ = nullptr;
  medit::addin::IAddinLinker* linker_ = nullptr;
};

// Loads the workstation, makes the storage folder, opens the call log and
// writes the present files; an empty text on success, else the message.
std::string setUpWorkstation(const CommandLine& commandLine) {
  const std::string storage = commandLine.storage.value_or(kDefaultStorage);
  const std::string source = commandLine.workstation.value_or("built-in demo workstation");
  std::string text;
  if (commandLine.workstation) {
    try {
      text = readWholeFile(*commandLine.workstation);
    } catch (const std::exception& error) {
      return source + ": cannot read the workstation file: " + error.what();
    }
  } else {
    text = medit_sim::demoWorkstationJson();
  }
  try {
    medit_sim::loadWorkstation(text, storage);
  } catch (const std::exception& error) {
    return source + ": " + error.what();
  }
  std::error_code error;
  const std::filesystem::path storageFolder = medit_sim::pathFromUtf8(storage);
  std::filesystem::create_directories(storageFolder, error);
  if (error || !std::filesystem::is_directory(storageFolder, error)) {
    return storage + ": cannot create the storage folder" + (error ? ": " + error.message() : "");
  }
  if (commandLine.callLog) {
    try {
      medit_sim::setCallLog(*commandLine.callLog);
    } catch (const std::exception& failure) {
      return *commandLine.callLog + ": " + failure.what();
    }
  }
  try {
    medit_sim::writePresentFiles();
  } catch (const std::exception& failure) {
    return source + ": " + failure.what();
  }
  return {};
}

std::string addinPath(const CommandLine& commandLine) {
  if (commandLine.addin) return *commandLine.addin;
  return programDirectory() + "/" + sharedLibraryFileName(kAddinName);
}

// The end of the program under the add-in's live threads: the call log is
// closed first (a thread stopped inside it, or its buffer freed at the C
// runtime's exit, could hold up the end; calls after this are not logged);
// the event writer must be idle once the other threads are stopped.
bool eventWriterIsIdle() { return events().isIdle(); }

[[noreturn]] void endNow(int status) {
  medit_sim::setCallLog("");
  endProcessNow(status, eventWriterIsIdle);
}

// The lines whose call may start the bridge: getInstance and commands.
bool mayStartBridge(const std::string& line) {
  return line == "getInstance" || line.rfind("command ", 0) == 0;
}

// Closes the add-in library at run time, as the host does at unload.
void unload(DynamicLibrary& library) {
  medit_sim::releaseHeldCalls();  // the add-in's stop waits for the host calls in flight
  if (std::string problem = library.close(); !problem.empty()) {
    std::fprintf(stderr, "medit-host-sim: closing the add-in failed: %s\n", problem.c_str());
  }
  events().unloaded();
}

}  // namespace

int runHost(const CommandLine& commandLine) {
  LineInput input;
  if (std::string problem = setUpWorkstation(commandLine); !problem.empty()) {
    return fail(kExitBadSetup, problem);
  }
  medit_sim::setMessageSink([](int type, const std::string& title, const std::string& text) {
    events().message(type, title, text);
  });

  std::string path;
  std::unique_ptr<DynamicLibrary> library;
  try {
    path = addinPath(commandLine);
    library = std::make_unique<DynamicLibrary>(path);
  } catch (const std::exception& error) {
    return fail(kExitBadAddin,
                (path.empty() ? "" : path + ": ") + "cannot load the add-in: " + error.what());
  }
  auto getInstance = reinterpret_cast<GetInstance>(library->symbol("getInstance"));
  if (!getInstance) return fail(kExitBadAddin, path + ": the library has no getInstance");

  std::optional<ListenReport> report;
  if (commandLine.reportListening) {
    report.emplace(configuredBridgePort(environmentVariable("MEDIT_LOCAL_PORT")));
    report->beforeCall();
  }
  AddinHost host(getInstance);
  host.callGetInstance();
  events().ready();
  if (report) report->afterCall(events());
  bool loaded = true;
  while (std::optional<std::string> line = input.nextLine()) {
    if (*line == "quit") break;
    if (*line == "exit") endNow(kExitOk);
    if (*line == "unload" && loaded) {
      unload(*library);
      loaded = false;
    } else if (loaded) {
      const bool probe = report && mayStartBridge(*line);
      if (probe) report->beforeCall();
      host.run(*line);
      if (probe) report->afterCall(events());
    } else {
      // The add-in is gone: nothing of it may be called any more.
      events().error(*line);
    }
  }
  if (loaded) unload(*library);
  medit_sim::setCallLog("");
  return endAfterUnload(kExitOk, eventWriterIsIdle);
}

}  // namespace medit_host
