// Comparing protocol and command names as ASCII text: only the letters A to Z
// are folded, so bytes outside ASCII (UTF-8 included) must match exactly and
// the process's locale plays no part.
#pragma once

#include <string_view>

namespace quorvel {

// True when `a` and `b` have the same length and the same bytes once A to Z
// are taken for a to z. Never throws.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace quorvel
