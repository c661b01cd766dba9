/*
 * Holds one triangle in four fixed encodings and picks among them by format number, or by the
 * original name's extension for format 0. The export name is built from the same numbering and the
 * same name-splitting helpers, so a new format has to be added to both the switch and the
 * extension table.
 */
#include "MeshTexts.h"

#include <algorithm>

namespace medit_sim {
namespace {

constexpr std::string_view kPly =
    "ply\n"
    "format ascii 1.0\n"
    "comment medit-host-sim scan\n"
    "element vertex 3\n"
    "property float x\n"
    "property float y\n"
    "property float z\n"
    "element face 1\n"
    "property list uchar int vertex_indices\n"
    "end_header\n"
    "0 0 0\n"
    "1 0 0\n"
    "0 1 0\n"
    "3 0 1 2\n";

constexpr std::string_view kStl =
    "solid scan\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 0 0\n"
    "      vertex 0 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "endsolid scan\n";

// OBJ counts vertices from 1, so the face is 1 2 3 here but 0 1 2 in the PLY text.
constexpr std::string_view kObj =
    "# medit-host-sim scan\n"
    "v 0 0 0\n"
    "v 1 0 0\n"
    "v 0 1 0\n"
    "f 1 2 3\n";

constexpr std::string_view kMeditMesh =
    "MEDITMESH 1\n"
    "vertices 3\n"
    "0 0 0\n"
    "1 0 0\n"
    "0 1 0\n"
    "faces 1\n"
    "0 1 2\n";

// The name after its last '/' or '\'.
std::string_view baseName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The extension of a base name, dot included; empty when it has none.
std::string_view extensionOf(std::string_view base) {
  // Expects a base name, since a dot in a folder name would otherwise match. Only the last dot
  // counts, and a name such as .stl is all extension.
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// Changes only A to Z, so the result does not depend on the process locale.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

}  // namespace

std::string_view defaultMeshText() { return kPly; }

std::optional<std::string_view> meshTextFor(int meshFormat, std::string_view originalName) {
  switch (meshFormat) {
    case 0: {
      const std::string extension = lowerAscii(extensionOf(baseName(originalName)));
      if (extension == ".stl") return kStl;
      if (extension == ".obj") return kObj;
      if (extension == ".meditmesh") return kMeditMesh;
      return kPly;
    }
    case 1:
      return kStl;
    case 2:
      return kObj;
    case 3:
      return kPly;
    case 4:
      return kMeditMesh;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> exportFileName(int fileId, const std::optional<std::string>& fileName,
                                          int meshFormat) {
  // Indexed by mesh format; entry 0 is a placeholder, because format 0 keeps the original
  // extension.
  static constexpr std::string_view kExtensions[] = {"", ".stl", ".obj", ".ply", ".meditMesh"};
  if (meshFormat < 0 || meshFormat > 4) return std::nullopt;
  const std::string_view base = fileName ? baseName(*fileName) : std::string_view();
  const std::string_view extension = extensionOf(base);
  std::string stem(base.substr(0, base.size() - extension.size()));
  // For file 12 and format 3, scans/upper.stl gives upper.ply. The name ".." splits into stem "."
  // and extension ".", so the ID replaces the stem and the result is 12.ply.
  if (stem.empty() || stem == "." || stem == "..") stem = std::to_string(fileId);
  return stem + std::string(meshFormat == 0 ? extension : kExtensions[meshFormat]);
}

}  // namespace medit_sim
