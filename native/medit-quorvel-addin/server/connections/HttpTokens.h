// The small pieces of HTTP's grammar (RFC 9110 §5.6) that the framing and
// the reading of field values share: ASCII case folding, tokens and the
// optional white space around list elements. Pure, never throw.
#pragma once

#include <string_view>

namespace quorvel {

// `c` with A to Z taken for a to z; every other byte as it is.
char lowerAscii(char c);

// True when `a` and `b` are the same once A to Z are folded.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True for a tchar: a letter, a digit or one of !#$%&'*+-.^_`|~.
bool isTokenChar(char c);

// True for a non-empty run of tchar (letters, digits and !#$%&'*+-.^_`|~).
bool isToken(std::string_view text);

// `text` without the spaces and tabs at its start and end.
std::string_view trimmed(std::string_view text);

}  // namespace quorvel
