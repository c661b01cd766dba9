// The compact text of a JSON document of any nesting depth.
//
// The JSON library writes nested arrays and objects recursively, one stack
// frame per level. SDK texts are the host's and may nest thousands of levels
// deep, and the workers that write answers have 1 MiB stacks on Windows, so a
// deep document is written here with a heap stack instead. Shallow documents,
// all that a well-behaved host sends, go straight to the library's writer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

// Byte for byte what value.dump() writes: no white space, raw UTF-8, keys in
// ascending byte order. Strict about UTF-8 as dump() is: a string that is not
// valid UTF-8 throws the same nlohmann::json::type_error (316).
std::string compactJsonText(const nlohmann::json& value);

}  // namespace quorvel
