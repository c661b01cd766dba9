// The system's text for an error, fit for an answer of the bridge: always
// UTF-8. Windows writes its messages in the local code page (code page 949 on
// a Korean workstation), which the strict JSON writer refuses; this module
// asks Windows for the wide form of the message and converts it. Other
// systems give the C library's text, which is ASCII or UTF-8 there.
#pragma once

#include <string>
#include <system_error>

namespace quorvel::platform {

// The message for `error` as UTF-8, without the line break and blanks that
// some system messages end with. For the system category on Windows it is the
// system's own message (FormatMessageW); for other categories, or a code the
// system has no message for, error.message() converted from the local code
// page. Never empty for a failure; never throws for lack of a message.
std::string systemMessage(const std::error_code& error);

}  // namespace quorvel::platform
