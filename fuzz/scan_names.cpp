// Fuzz target: the scan name rules, scanRole and isSelectedScan on arbitrary
// file records. They must never throw, and what they give must stay within
// what the naming rules can give.
//
// Input: one byte of selection flags, then the record as JSON text; text that
// is no JSON becomes a record whose three name fields all hold that text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "scans/ScanNames.h"
#include "scans/ScanRoles.h"
#include "scans/ScanSelection.h"

namespace {

using nlohmann::json;
using quorvel::fuzzing::require;

// The position is the bit number in the flag byte: 0x05 sets bits 0 and 2, which are maxillaBase
// and mandibleBase.
constexpr const char* kFlagKeys[] = {"maxillaBase",
                                     "maxillaPreOp",
                                     "mandibleBase",
                                     "mandiblePreOp",
                                     "firstOcclusion",
                                     "secondOcclusion",
                                     "dynamicOcclusionMaxilla",
                                     "dynamicOcclusionMandible"};

// The empty text stands for "no role" and is accepted.
bool isRole(const std::string& role) {
  return role.empty() || role == quorvel::kMaxillaPreOp || role == quorvel::kMandiblePreOp ||
         role == quorvel::kMaxillaBase || role == quorvel::kMandibleBase;
}

// Looks at A to Z only; bytes beyond ASCII pass, so upper case in other scripts is not held
// against a name.
bool hasAsciiUpperCase(std::string_view text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Checks the candidate names taken from one record, then runs the helpers that work on a single
// name. Any exception goes up to the caller, which reports it as a failure.
void checkNames(const json& record) {
  const std::vector<std::string> names = quorvel::scanFileNames(record);
  require(names.size() <= 3, "at most one candidate per name field");
  for (const std::string& name : names) {
    require(!hasAsciiUpperCase(name), "candidates are lower-cased: " + name);
    require(name.find_first_of("/\\") == std::string::npos,
            "candidates have no directory part: " + name);
    // Either answer is fine; the call is here only to show that it does not throw.
    quorvel::hasExclusionMarker(name);
    const std::string stem = quorvel::pathStem(name);
    require(stem.size() <= name.size(), "a path stem is never longer than its value");
    for (const quorvel::OcclusionKind& kind : quorvel::kOcclusionKinds) {
      for (const std::string_view token : kind.tokens) {
        if (quorvel::endsWithToken(name, token)) {
          // The size is tested first because the subtraction below is unsigned and would wrap for
          // a token longer than the name.
          require(name.size() >= token.size() &&
                      name.compare(name.size() - token.size(), token.size(), token) == 0,
                  "a matched token ends the text");
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One byte is enough: the text is then empty, which is no JSON, and the record gets three empty
  // names.
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  json record;
  try {
    // Any JSON value is kept as it is, so the record may also be a number, an array or null.
    record = json::parse(text);
  } catch (const json::exception&) {
    record = json{{"FileName", text}, {"DisplayName", text}, {"FileFullPath", text}};
  }
  json selection = json::object();
  for (int bit = 0; bit < 8; ++bit) {
    // A clear bit leaves its key out instead of storing false, so flags of 0 give an empty
    // selection.
    if (flags & (1u << bit)) selection[kFlagKeys[bit]] = true;
  }

  try {
    checkNames(record);
    const std::string classified = quorvel::classifyScanFile(record);
    const std::string role = quorvel::scanRole(record);
    require(isRole(classified) && isRole(role), "roles are one of the four or none");

    const bool selected = quorvel::isSelectedScan(record, selection);
    require(!quorvel::isSelectedScan(record, json::object()), "an empty selection takes nothing");
    if (!role.empty()) {
      // The role text doubles as the selection key, so each role must be spelled like the flag
      // that takes it.
      require(quorvel::isSelectedScan(record, json{{role, true}}),
              "a file is taken by the flag of its role");
    }
    if (selected) {
      // Whatever some of the flags take, all eight together must take too; a rule by which one
      // flag shuts out another's files would fail here.
      require(quorvel::isSelectedScan(record, json{{"maxillaBase", true},
                                                   {"maxillaPreOp", true},
                                                   {"mandibleBase", true},
                                                   {"mandiblePreOp", true},
                                                   {"firstOcclusion", true},
                                                   {"secondOcclusion", true},
                                                   {"dynamicOcclusionMaxilla", true},
                                                   {"dynamicOcclusionMandible", true}}),
              "more flags never take fewer files");
    }
    // Flags that are not the boolean true set nothing.
    json loose = selection;
    // Keeps the keys but turns each true into the integer 1, which must not count as set. With no
    // flags the loop does nothing and the check repeats the one for the empty selection.
    for (auto& [key, value] : loose.items()) value = 1;
    require(!quorvel::isSelectedScan(record, loose), "only true sets a flag");
    for (const quorvel::OcclusionKind& kind : quorvel::kOcclusionKinds) {
      // The result is dropped, as with the last call below: these calls only have to return
      // without throwing.
      quorvel::matchesScanTokens(record, kind.tokens);
    }
    quorvel::isSelectedScan(record, record);  // any JSON value as the selection
  } catch (const std::exception& e) {
    require(false, std::string("a scan rule threw: ") + e.what());
  }
  return 0;
}
