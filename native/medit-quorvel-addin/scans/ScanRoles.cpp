#include "scans/ScanRoles.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "scans/ScanNames.h"

namespace quorvel {
namespace {

// A naming rule: its tokens, tested in order, and the role a match gives.
struct RoleRule {
  TokenList tokens;
  const char* role;
};

constexpr std::string_view kPreOpMaxillaNames[] = {"preoperationmaxillary", "preoperationmaxilla"};
constexpr std::string_view kPreOpMandibleNames[] = {"preoperationmandibular",
                                                    "preoperationmandible"};
constexpr std::string_view kMaxillaryNames[] = {"maxillary"};
constexpr std::string_view kMandibularNames[] = {"mandibular"};
// The candidate names keep their hyphens, so both separators are listed.
constexpr std::string_view kMaxillaSituTokens[] = {"upperjaw-situ", "upperjaw_situ", "maxilla-situ",
                                                   "maxilla_situ"};
constexpr std::string_view kMandibleSituTokens[] = {"lowerjaw-situ", "lowerjaw_situ",
                                                    "mandible-situ", "mandible_situ"};
constexpr std::string_view kMaxillaTokens[] = {"upperjaw", "upper_jaw", "maxilla"};
constexpr std::string_view kMandibleTokens[] = {"lowerjaw", "lower_jaw", "mandible"};

// Whole-name groups: each candidate is compared for equality with every name
// of the group's rules before the next candidate.
constexpr RoleRule kPreOpNameGroup[] = {{kPreOpMaxillaNames, kMaxillaPreOp},
                                        {kPreOpMandibleNames, kMandiblePreOp}};
constexpr RoleRule kJawNameGroup[] = {{kMaxillaryNames, kMaxillaBase},
                                      {kMandibularNames, kMandibleBase}};
// Token groups, matched against the end of each candidate. The upper-jaw and
// lower-jaw base tokens are separate groups, so an upper-jaw token on any
// candidate wins.
constexpr RoleRule kInSituGroup[] = {{kMaxillaSituTokens, kMaxillaPreOp},
                                     {kMandibleSituTokens, kMandiblePreOp}};
constexpr RoleRule kMaxillaGroup[] = {{kMaxillaTokens, kMaxillaBase}};
constexpr RoleRule kMandibleGroup[] = {{kMandibleTokens, kMandibleBase}};

bool equalsName(std::string_view candidate, std::string_view name) { return candidate == name; }

using NameTest = bool (*)(std::string_view candidate, std::string_view token);

// The role of the group's first rule that a candidate meets, candidates in
// list order; nullptr when none does.
template <typename Candidates, std::size_t N>
const char* groupRole(const Candidates& candidates, const RoleRule (&group)[N], NameTest test) {
  for (const std::string_view candidate : candidates) {
    for (const RoleRule& rule : group) {
      for (const std::string_view token : rule.tokens) {
        if (test(candidate, token)) return rule.role;
      }
    }
  }
  return nullptr;
}

bool anyExclusionMarker(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (hasExclusionMarker(candidate)) return true;
  }
  return false;
}

template <typename Candidates>
const char* firstMatchingRole(const Candidates& candidates) {
  if (const char* role = groupRole(candidates, kPreOpNameGroup, equalsName)) return role;
  if (const char* role = groupRole(candidates, kJawNameGroup, equalsName)) return role;
  if (const char* role = groupRole(candidates, kInSituGroup, endsWithToken)) return role;
  if (const char* role = groupRole(candidates, kMaxillaGroup, endsWithToken)) return role;
  return groupRole(candidates, kMandibleGroup, endsWithToken);
}

}  // namespace

std::string classifyScanFile(const nlohmann::json& record) {
  const std::vector<std::string> candidates = scanFileNames(record);
  if (anyExclusionMarker(candidates)) return {};
  const char* role = firstMatchingRole(candidates);
  return role == nullptr ? std::string() : std::string(role);
}

// Runs for every scan of a case that an export selection judges, so it reuses
// two buffers instead of building a list of names, a record per name and a
// set of roles; the roles are the rules' own constants.
std::string scanRole(const nlohmann::json& record) {
  std::string candidate;
  std::string reread;
  const char* agreed = nullptr;
  bool conflicting = false;
  for (const char* field : kScanNameFields) {
    const std::string* value = scanNameField(record, field);
    if (value == nullptr || !scanCandidateName(*value, candidate)) continue;
    if (hasExclusionMarker(candidate)) return {};
    // Read as a file name of its own, as the record {"FileName": candidate +
    // ".ply"} would be; the added extension goes again.
    candidate += ".ply";
    if (!scanCandidateName(candidate, reread) || hasExclusionMarker(reread)) continue;
    const std::string_view names[] = {reread};
    const char* role = firstMatchingRole(names);
    if (role == nullptr) continue;
    if (agreed == nullptr) {
      agreed = role;
    } else if (std::string_view(agreed) != role) {
      conflicting = true;
    }
  }
  return agreed == nullptr || conflicting ? std::string() : std::string(agreed);
}

}  // namespace quorvel
