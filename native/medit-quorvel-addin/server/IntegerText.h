// Reading a signed 32-bit integer from text the way std::stoi does in base 10,
// with failure texts that are the same on every platform.
#pragma once

#include <string>

namespace quorvel {

// Skips leading white space, reads an optional sign and the decimal digits up
// to the first other character; the rest of the text is ignored. Throws
// std::invalid_argument("invalid stoi argument") when no digit is found and
// std::out_of_range("stoi argument out of range") when the value does not fit
// in a signed 32-bit integer.
int toInt32(const std::string& text);

}  // namespace quorvel
