// The jaw and scan role of a scan file, judged from its names alone.
//
// A role names the part a scan plays in a case: the upper (maxilla) or lower
// (mandible) jaw, as a pre-operation scan (in-situ scans count as such) or as
// a base scan. The role strings are also the flag keys of an export request's
// selection. Occlusion scans get no role here. Neither function ever throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

inline constexpr char kMaxillaPreOp[] = "maxillaPreOp";
inline constexpr char kMandiblePreOp[] = "mandiblePreOp";
inline constexpr char kMaxillaBase[] = "maxillaBase";
inline constexpr char kMandibleBase[] = "mandibleBase";

// The role of the first naming rule that one of the record's candidate names
// meets, or "" (also when any candidate carries an exclusion marker). The
// rules run group after group over all candidates: whole pre-operation names,
// whole "maxillary"/"mandibular", in-situ tokens (upper before lower per
// candidate), then upper-jaw tokens, then lower-jaw tokens.
std::string classifyScanFile(const nlohmann::json& record);

// The one role on which all of the record's names agree: each candidate name
// is classified on its own (re-read as a file name, so blanks in front of it
// go), names without a role do not count, and names giving different roles
// cancel out to "". Any exclusion marker gives "".
std::string scanRole(const nlohmann::json& record);

}  // namespace quorvel
