// Whether a scan file belongs to an export request's selection.
//
// A selection is a JSON object of boolean flags, one per scan kind. Jaw scans
// are chosen through their scan role, whose string is the flag key; occlusion
// scans through tokens at the end of their names, whatever their role. A flag
// counts only when its value is the JSON boolean true. None of these functions
// ever throws, whatever JSON values they are given.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "scans/ScanNames.h"

namespace quorvel {

inline constexpr std::string_view kFirstOcclusionTokens[] = {"occlusion", "bite"};
inline constexpr std::string_view kSecondOcclusionTokens[] = {"occlusion_second", "occlusion_2nd",
                                                              "occlusion_secondary"};
inline constexpr std::string_view kMaxillaDynamicTokens[] = {"maxilla_dynamic", "upperjaw_dynamic",
                                                             "upper_jaw_dynamic"};
inline constexpr std::string_view kMandibleDynamicTokens[] = {
    "mandible_dynamic", "lowerjaw_dynamic", "lower_jaw_dynamic"};

// An occlusion kind: the selection flag that asks for it and its tokens.
struct OcclusionKind {
  const char* flagKey;
  TokenList tokens;
};

// The occlusion kinds, in the order in which a selection tries them.
inline constexpr OcclusionKind kOcclusionKinds[] = {
    {"firstOcclusion", kFirstOcclusionTokens},
    {"secondOcclusion", kSecondOcclusionTokens},
    {"dynamicOcclusionMaxilla", kMaxillaDynamicTokens},
    {"dynamicOcclusionMandible", kMandibleDynamicTokens},
};

// True when `selection` is an object holding `key` with the JSON boolean true.
bool selectionFlag(const nlohmann::json& selection, std::string_view key);

// True when the path stem of one of the record's name fields ends in one of
// `tokens` by the token rule. The stem keeps the directory part and nothing is
// trimmed, so a name joined to its folder by `\` or `/` does not match.
bool matchesScanTokens(const nlohmann::json& record, TokenList tokens);

// True when the record's scan role is a set flag of `selection`, or when a set
// occlusion flag's tokens match the record's names.
bool isSelectedScan(const nlohmann::json& record, const nlohmann::json& selection);

}  // namespace quorvel
