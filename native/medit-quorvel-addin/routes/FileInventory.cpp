#include "routes/FileInventory.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "addin/MeditSdk.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxFileId = 2147483647;

std::unordered_set<int> requestedIdSet(const std::vector<int>& fileIds) {
  std::unordered_set<int> requested(fileIds.begin(), fileIds.end());
  if (requested.size() < fileIds.size()) throw std::runtime_error("duplicate SDK file ID");
  for (const int id : fileIds) {
    if (id <= 0) throw std::runtime_error("invalid SDK file ID");
  }
  return requested;
}

// The file ID that an info names about itself; only a JSON integer in the
// range of file IDs counts (a float, a string of digits or a boolean does not).
int infoIdentity(const json& info) {
  if (!info.is_object()) throw std::runtime_error("missing SDK file identity");
  const auto it = info.find("CaseItemFileID");
  if (it == info.end()) throw std::runtime_error("missing SDK file identity");
  bool inRange = false;
  if (it->is_number_unsigned()) {
    inRange = it->get<std::uint64_t>() >= 1 &&
              it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxFileId);
  } else if (it->is_number_integer()) {
    inRange = it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= kMaxFileId;
  }
  if (!inRange) throw std::runtime_error("invalid SDK file identity");
  return static_cast<int>(it->get<std::int64_t>());
}

// Maps each requested ID to the position of the info that names it.
std::unordered_map<int, std::size_t> infoPositionsById(const std::unordered_set<int>& requested,
                                                       const std::vector<json>& infos) {
  std::unordered_map<int, std::size_t> positions;
  positions.reserve(infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const int id = infoIdentity(infos[i]);
    if (requested.count(id) == 0 || !positions.emplace(id, i).second) {
      throw std::runtime_error("foreign or duplicate SDK file identity");
    }
  }
  if (positions.size() < requested.size()) {
    throw std::runtime_error("incomplete SDK file identities");
  }
  return positions;
}

}  // namespace

std::vector<json> buildFileRecords(const std::vector<int>& fileIds,
                                   const std::vector<std::string>& infoTexts) {
  std::vector<json> infos;
  infos.reserve(infoTexts.size());
  for (const std::string& text : infoTexts) infos.push_back(parseSdkJson(text));
  return checkFileIdentities(fileIds, std::move(infos));
}

std::vector<json> checkFileIdentities(const std::vector<int>& fileIds, std::vector<json> infos) {
  const std::unordered_set<int> requested = requestedIdSet(fileIds);
  const std::unordered_map<int, std::size_t> positions = infoPositionsById(requested, infos);

  // Each requested ID is distinct and named by exactly one info, so every
  // info is moved out exactly once.
  std::vector<json> records;
  records.reserve(fileIds.size());
  for (const int id : fileIds) {
    json record = std::move(infos[positions.at(id)]);
    record["sdkFileID"] = id;
    record["fileID"] = id;
    records.push_back(std::move(record));
  }
  return records;
}

bool containsFileId(const json& list, int fileId) {
  const json wanted = fileId;
  if (list.is_null()) return false;
  if (!list.is_structured()) return list == wanted;
  for (const json& element : list) {  // an object iterates over its member values
    if (element == wanted) return true;
  }
  return false;
}

namespace {

// The 32-bit ID that equals `value` as JSON numbers compare with an integer,
// or nothing when no ID does: an unsigned number compares as its signed
// 64-bit reading, a floating-point one by value.
std::optional<int> idEqualTo(const json& value) {
  std::int64_t number = 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    number = static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_float()) {
    const double real = value.get<double>();
    if (!(real >= std::numeric_limits<int>::min() && real <= std::numeric_limits<int>::max()) ||
        real != std::floor(real)) {
      return std::nullopt;
    }
    number = static_cast<std::int64_t>(real);
  } else {
    return std::nullopt;
  }
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

}  // namespace

FileIdSet::FileIdSet(const json& list) {
  const auto add = [this](const json& element) {
    if (const std::optional<int> id = idEqualTo(element)) ids_.insert(*id);
  };
  if (!list.is_structured()) {
    add(list);  // null is no number and adds nothing
    return;
  }
  ids_.reserve(list.size());
  for (const json& element : list) add(element);  // an object's member values
}

bool isMeshScanFile(int fileId) {
  medit::meditLinkAPI::FileType type = medit::meditLinkAPI::FILE_TYPE_UNKNOWN;
  return medit::meditLinkAPI::getFileType(fileId, type) == medit::MEDIT_SUCCESS &&
         type == medit::meditLinkAPI::FILE_TYPE_MESH_SCAN;
}

bool belongsToCase(const json& record, const json& caseItemID) {
  if (!record.is_object()) return true;
  const auto it = record.find("CaseItemID");
  return it == record.end() || *it == caseItemID;
}

}  // namespace quorvel
