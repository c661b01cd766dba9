// The small meshes that the SDK stand-in writes in place of real scans, and
// the names under which it exports a case file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace medit_sim {

// A one-triangle ASCII PLY mesh: what downloads and present files hold when
// the workstation gives no "content".
std::string_view defaultMeshText();

// A small valid mesh in the given mesh format (1 ASCII STL, 2 OBJ, 3 ASCII
// PLY, 4 meditMesh); 0 keeps the format of `originalName`'s extension, ASCII
// PLY for an extension that names no mesh format. Nothing for other values.
std::optional<std::string_view> meshTextFor(int meshFormat, std::string_view originalName);

// The file name of an exported file: `fileName` without its directory part
// and extension, followed by the extension of the mesh format (the original
// one for 0). The file ID takes the place of a missing or empty name, so the
// name always stays inside the export folder. Nothing for unknown formats.
std::optional<std::string> exportFileName(int fileId, const std::optional<std::string>& fileName,
                                          int meshFormat);

}  // namespace medit_sim
