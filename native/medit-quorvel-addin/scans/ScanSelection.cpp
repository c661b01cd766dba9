/*
 * Judges a record by its names against the request's flags: the jaw role is tried first, then the
 * occlusion kinds whose flag is set, until one matches.
 */
#include "scans/ScanSelection.h"

#include <string>

#include "scans/ScanRoles.h"

namespace quorvel {

bool selectionFlag(const nlohmann::json& selection, std::string_view key) {
  if (!selection.is_object()) return false;
  const auto it = selection.find(key);
  // The type test comes first because get<bool>() throws on a non-boolean, such as the number 1.
  return it != selection.end() && it->is_boolean() && it->get<bool>();
}

bool matchesScanTokens(const nlohmann::json& record, TokenList tokens) {
  std::string stem;
  for (const char* field : kScanNameFields) {
    const std::string* value = scanNameField(record, field);
    if (value == nullptr) continue;
    assignPathStem(*value, stem);
    for (const std::string_view token : tokens) {
      // "Case_Bite.stl" gives the stem "case_bite", which matches "bite"; "case bite" does not,
      // since a blank is no token separator.
      if (endsWithToken(stem, token)) return true;
    }
  }
  return false;
}

bool isSelectedScan(const nlohmann::json& record, const nlohmann::json& selection) {
  const std::string role = scanRole(record);
  // A role whose flag is unset does not settle it: an occlusion flag may still select the scan.
  if (!role.empty() && selectionFlag(selection, role)) return true;
  for (const OcclusionKind& kind : kOcclusionKinds) {
    if (selectionFlag(selection, kind.flagKey) && matchesScanTokens(record, kind.tokens)) {
      return true;
    }
  }
  return false;
}

}  // namespace quorvel
