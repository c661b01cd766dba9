#include "scans/ScanNames.h"

#include <algorithm>

namespace quorvel {
namespace {

// Markers of scans that are not plain jaw scans (free-form, dynamic and
// movement recordings), matched between separators only.
constexpr std::string_view kExclusionMarkers[] = {"_free_", "_dynamic_", "_movement_"};

constexpr std::string_view kTrimmedBytes = " \t\r\n";
constexpr std::string_view kDirectorySeparators = "\\/";

bool isTokenSeparator(char c) { return c == '_' || c == '-'; }

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string_view trimmed(std::string_view value) {
  const std::size_t first = value.find_first_not_of(kTrimmedBytes);
  if (first == std::string_view::npos) return {};
  const std::size_t last = value.find_last_not_of(kTrimmedBytes);
  return value.substr(first, last - first + 1);
}

std::string_view withoutDirectory(std::string_view value) {
  const std::size_t separator = value.find_last_of(kDirectorySeparators);
  return separator == std::string_view::npos ? value : value.substr(separator + 1);
}

std::string_view withoutExtension(std::string_view value) {
  const std::size_t dot = value.rfind('.');
  return dot == std::string_view::npos ? value : value.substr(0, dot);
}

std::string markerForm(std::string_view name) {
  std::string form;
  form.reserve(name.size() + 2);
  form += '_';
  form += name;
  form += '_';
  std::replace(form.begin(), form.end(), '-', '_');
  std::replace(form.begin(), form.end(), ' ', '_');
  return form;
}

}  // namespace

const std::string* scanNameField(const nlohmann::json& record, const char* field) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(field);
  if (it == record.end()) return nullptr;
  return it->get_ptr<const nlohmann::json::string_t*>();
}

std::vector<std::string> scanFileNames(const nlohmann::json& record) {
  std::vector<std::string> names;
  for (const char* field : kScanNameFields) {
    const std::string* value = scanNameField(record, field);
    if (value == nullptr) continue;
    const std::string_view name = trimmed(*value);
    if (name.empty()) continue;
    names.push_back(lowerAscii(withoutExtension(withoutDirectory(name))));
  }
  return names;
}

bool hasExclusionMarker(std::string_view name) {
  const std::string form = markerForm(name);
  return std::any_of(
      std::begin(kExclusionMarkers), std::end(kExclusionMarkers),
      [&form](std::string_view marker) { return form.find(marker) != std::string::npos; });
}

bool endsWithToken(std::string_view text, std::string_view token) {
  if (text == token) return true;
  if (text.size() <= token.size()) return false;
  const std::size_t start = text.size() - token.size();
  return text.substr(start) == token && isTokenSeparator(text[start - 1]);
}

std::string pathStem(std::string_view value) {
  std::string stem = lowerAscii(value);
  const std::size_t separator = stem.find_last_of(kDirectorySeparators);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
    stem.erase(dot);
  }
  return stem;
}

}  // namespace quorvel
