// Control of the SDK stand-in: what the host program (and in-process tests)
// use to set up the simulated workstation that the meditLinkAPI functions
// answer from. Not part of the SDK; the add-in never includes this header.
//
// Setup calls are made before the add-in is loaded or the bridge is started;
// they are not safe against concurrent SDK calls. The SDK functions themselves
// may be called from any number of threads once setup is done.
#pragma once

#include <functional>
#include <string>

#include "addin/MeditSdk.h"

namespace medit_sim {

// Replaces the simulated workstation by the one that `workstationJson` (the
// workstation file's text) describes; every ${STORAGE} in its texts becomes
// `storageDir`, made absolute (inside texts given as JSON values, JSON-escaped
// so that they stay valid JSON). Throws std::runtime_error with a one-line
// text saying what is wrong, such as "cases[0].id: expected a 32-bit integer",
// when the document does not follow the contract; the previous workstation is
// then kept. A loaded workstation's hang rules hold calls again after
// releaseHeldCalls().
MEDIT_SDK_API void loadWorkstation(const std::string& workstationJson,
                                   const std::string& storageDir);

// The built-in demo workstation's text (a workstation file).
MEDIT_SDK_API std::string demoWorkstationJson();

// Ends every SDK call that a hang rule holds, and holds no call from now on
// until the next loadWorkstation. The host program calls it just before it
// unloads the add-in. Safe against concurrent SDK calls.
MEDIT_SDK_API void releaseHeldCalls();

// Writes the files marked "present" into place (never over an existing path),
// creating missing folders. Throws std::runtime_error naming the path when a
// file cannot be written.
MEDIT_SDK_API void writePresentFiles();

// Appends one JSON line per SDK call to `path` from now on; empty turns it off.
// Throws std::runtime_error when the file cannot be opened for appending.
MEDIT_SDK_API void setCallLog(const std::string& path);

// Receives showMessage calls. The default prints the message event line
// {"event":"message",...} on standard output; an empty sink restores it.
using MessageSink =
    std::function<void(int type, const std::string& title, const std::string& text)>;
MEDIT_SDK_API void setMessageSink(MessageSink sink);

}  // namespace medit_sim
