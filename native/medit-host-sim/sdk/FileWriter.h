// Writing the files of the simulated workstation to disk: downloads, present
// files and exports. Failures throw std::runtime_error naming the path.
#pragma once

#include <filesystem>
#include <string_view>

namespace medit_sim {

// Writes `content` to `target`, creating its missing parent folders. The file
// appears whole: it is written beside the target and then renamed over it,
// so a concurrent reader never sees a partial file.
void writeFileWithFolders(const std::filesystem::path& target, std::string_view content);

// Writes `content` to `target` as is (the target's folder must exist).
void writeFileInPlace(const std::filesystem::path& target, std::string_view content);

}  // namespace medit_sim
