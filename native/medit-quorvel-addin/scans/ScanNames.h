// How the names of a scan file are read and compared.
//
// What a scan shows is judged from its file record's name fields alone, never
// from the file's contents. This module brings those names to a comparable
// form (byte-wise, lower-casing only ASCII letters), spots the exclusion
// markers that keep a file out of every jaw role, and provides the one token
// rule by which every naming token is matched. None of these functions ever
// throws, whatever JSON value or bytes they are given.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The name fields of a file record, always visited in this order.
inline constexpr const char* kScanNameFields[] = {"FileName", "DisplayName", "FileFullPath"};

// A fixed list of naming tokens, viewing a constant array.
class TokenList {
 public:
  // Implicit, so that a token table can be passed where a list is expected.
  template <std::size_t N>
  constexpr TokenList(const std::string_view (&tokens)[N]) : first_(tokens), last_(tokens + N) {}
  constexpr const std::string_view* begin() const { return first_; }
  constexpr const std::string_view* end() const { return last_; }

 private:
  const std::string_view* first_;
  const std::string_view* last_;
};

// The string value of `field` in `record`, or null when the record is not an
// object or the field is missing or holds anything but a string.
const std::string* scanNameField(const nlohmann::json& record, const char* field);

// The candidate names of a record, one per name field holding a string, in
// field order: the value trimmed of blanks, tabs, CR and LF at both ends, its
// directory part and last extension dropped, then lower-cased. Empty values
// and values of blanks only give no candidate; a candidate may be empty.
// Equal candidates are all kept.
std::vector<std::string> scanFileNames(const nlohmann::json& record);

// The candidate name of one name field's value, as scanFileNames makes it,
// written over `candidate` (whose storage is reused); false, leaving
// `candidate` unspecified, when the value gives no candidate.
bool scanCandidateName(std::string_view value, std::string& candidate);

// True when the candidate, with `-` and blanks read as `_` and framed by `_`,
// contains "_free_", "_dynamic_" or "_movement_".
bool hasExclusionMarker(std::string_view name);

// True when `text` equals `token`, or ends with it right after a `_` or `-`.
// Byte for byte and case-sensitive; only the end of the text counts.
bool endsWithToken(std::string_view text, std::string_view token);

// The whole value lower-cased, with the extension after its last dot removed
// when that dot follows the last `\` or `/`. Nothing is trimmed and the
// directory part stays.
std::string pathStem(std::string_view value);

// pathStem written over `stem`, whose storage is reused.
void assignPathStem(std::string_view value, std::string& stem);

}  // namespace quorvel
