#include "scans/ScanNames.h"

namespace quorvel {
namespace {

// Markers of scans that are not plain jaw scans (free-form, dynamic and
// movement recordings), matched between separators only.
constexpr std::string_view kExclusionWords[] = {"free", "dynamic", "movement"};

// Byte tests rather than find_first_of and its kin, which search their set of
// bytes once for every byte of the name: these run for every name field of
// every file an export selection judges.
bool isTrimmedByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDirectorySeparator(char c) { return c == '\\' || c == '/'; }

bool isTokenSeparator(char c) { return c == '_' || c == '-'; }

// What frames an exclusion word: `_`, and `-` and blanks, which read as `_`.
bool isMarkerSeparator(char c) { return c == '_' || c == '-' || c == ' '; }

void lowerAsciiInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string_view trimmed(std::string_view value) {
  std::size_t first = 0;
  std::size_t last = value.size();
  while (first < last && isTrimmedByte(value[first])) ++first;
  while (last > first && isTrimmedByte(value[last - 1])) --last;
  return value.substr(first, last - first);
}

std::string_view withoutDirectory(std::string_view value) {
  std::size_t start = value.size();
  while (start > 0 && !isDirectorySeparator(value[start - 1])) --start;
  return value.substr(start);
}

std::string_view withoutExtension(std::string_view value) {
  const std::size_t dot = value.rfind('.');
  return dot == std::string_view::npos ? value : value.substr(0, dot);
}

}  // namespace

const std::string* scanNameField(const nlohmann::json& record, const char* field) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(field);
  if (it == record.end()) return nullptr;
  return it->get_ptr<const nlohmann::json::string_t*>();
}

bool scanCandidateName(std::string_view value, std::string& candidate) {
  const std::string_view name = trimmed(value);
  if (name.empty()) return false;
  candidate.assign(withoutExtension(withoutDirectory(name)));
  lowerAsciiInPlace(candidate);
  return true;
}

std::vector<std::string> scanFileNames(const nlohmann::json& record) {
  std::vector<std::string> names;
  std::string candidate;
  for (const char* field : kScanNameFields) {
    const std::string* value = scanNameField(record, field);
    if (value != nullptr && scanCandidateName(*value, candidate)) names.push_back(candidate);
  }
  return names;
}

// The same as searching the name, framed by `_` and with `-` and blanks read
// as `_`, for "_free_", "_dynamic_" and "_movement_", without building that
// form: a word counts where a separator or an end of the name is on each side.
bool hasExclusionMarker(std::string_view name) {
  for (const std::string_view word : kExclusionWords) {
    for (std::size_t at = name.find(word); at != std::string_view::npos;
         at = name.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || isMarkerSeparator(name[at - 1])) &&
          (end == name.size() || isMarkerSeparator(name[end]))) {
        return true;
      }
    }
  }
  return false;
}

bool endsWithToken(std::string_view text, std::string_view token) {
  if (text == token) return true;
  if (text.size() <= token.size()) return false;
  const std::size_t start = text.size() - token.size();
  return text.substr(start) == token && isTokenSeparator(text[start - 1]);
}

std::string pathStem(std::string_view value) {
  std::string stem;
  assignPathStem(value, stem);
  return stem;
}

void assignPathStem(std::string_view value, std::string& stem) {
  // The last dot counts only when no separator follows it.
  std::size_t end = value.size();
  for (std::size_t i = value.size(); i > 0 && !isDirectorySeparator(value[i - 1]); --i) {
    if (value[i - 1] == '.') {
      end = i - 1;
      break;
    }
  }
  stem.assign(value.substr(0, end));
  lowerAsciiInPlace(stem);
}

}  // namespace quorvel
