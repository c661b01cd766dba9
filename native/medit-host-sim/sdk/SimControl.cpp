/*
 * Sets up the process-wide state that the SDK functions read. A workstation is parsed completely
 * before it is swapped in, so a parse error leaves the old one in place, and holds are reopened
 * only after the swap.
 */
#include "SimControl.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "FileWriter.h"
#include "MeshTexts.h"
#include "PathText.h"
#include "SimState.h"
#include "WorkstationParser.h"

namespace medit_sim {
namespace {

// The storage folder as an absolute path without a trailing separator, so
// that "${STORAGE}/12" never holds a doubled one.
std::string absoluteStorage(const std::string& storageDir) {
  // An empty folder argument means the current directory.
  const std::filesystem::path given = pathFromUtf8(storageDir.empty() ? "." : storageDir);
  std::string path = utf8Text(std::filesystem::absolute(given).lexically_normal());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void loadWorkstation(const std::string& workstationJson, const std::string& storageDir) {
  std::unique_ptr<Workstation> next =
      parseWorkstation(workstationJson, absoluteStorage(storageDir));
  // The old workstation is deleted at once, so no SDK call may still be reading it.
  delete simState().workstation.exchange(next.release(), std::memory_order_acq_rel);
  simState().heldCalls.reopen();
}

void releaseHeldCalls() { simState().heldCalls.release(); }

void writePresentFiles() {
  const Workstation& workstation = *simState().workstation.load(std::memory_order_acquire);
  for (const SimFile* file : workstation.presentFiles) {
    const std::filesystem::path target = pathFromUtf8(*file->presentPath);
    std::error_code error;
    // symlink_status() does not follow links, so a dangling link counts as existing and is
    // skipped, as is a path whose status cannot be read.
    if (std::filesystem::symlink_status(target, error).type() !=
        std::filesystem::file_type::not_found) {
      continue;
    }
    writeFileWithFolders(target, file->content ? *file->content : defaultMeshText());
  }
}

void setCallLog(const std::string& path) { simState().callLog.open(path); }

void setMessageSink(MessageSink sink) { simState().messageSink = std::move(sink); }

}  // namespace medit_sim
