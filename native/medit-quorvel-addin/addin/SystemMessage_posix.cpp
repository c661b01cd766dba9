#include "addin/SystemMessage.h"

namespace quorvel::platform {

// The C library's messages carry no line break at the end.
std::string systemMessage(const std::error_code& error) { return error.message(); }

}  // namespace quorvel::platform
