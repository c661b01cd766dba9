// What the fuzz targets share: a sandbox folder that every file they make
// lands in, and the one way a broken promise ends a run.
//
// A run that finds a fault must stop with the input that caused it, so a
// violated expectation prints what was expected and aborts; libFuzzer then
// keeps the input as a crash file.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::fuzzing {

// A fresh folder under the system's temporary folder, made the current folder
// of the process; created on the first call, the same folder afterwards, and
// removed when the process exits normally.
const std::filesystem::path& sandbox();

// Removes everything in the sandbox but `keep` (a name directly inside it).
void clearSandbox(const std::string& keep);

// Prints `what` and aborts the run when `condition` is false.
void require(bool condition, const std::string& what);

// True when `dir`, as the export route would create it, stays inside the
// current folder: a relative path without a ".." part.
bool staysInSandbox(const std::string& dir);

}  // namespace quorvel::fuzzing
