// Reading a workstation file: turns its text into the Workstation that the
// SDK stand-in answers from, after checking that it follows the format.
#pragma once

#include <memory>
#include <string>

#include "Workstation.h"

namespace medit_sim {

// The workstation that `text` describes, with every ${STORAGE} replaced by
// `storageDir` (used as given). Throws std::runtime_error with a one-line text
// such as `cases[1].files[0].id: expected a 32-bit integer` when the text is
// not JSON or does not follow the format.
//
// INFO texts: a JSON string is the text itself; any other JSON value is its
// compact serialisation, in which the storage path is inserted JSON-escaped so
// that the text stays valid JSON; a `...Base64` sibling wins over the plain key.
std::unique_ptr<Workstation> parseWorkstation(const std::string& text,
                                              const std::string& storageDir);

}  // namespace medit_sim
