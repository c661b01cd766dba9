#include "routes/FileInventory.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "addin/MeditSdk.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxFileId = 2147483647;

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

// The records of one inventory, each put straight into the place of its ID
// in the requested order. Every info is checked and given the inventory's
// keys as soon as it arrives, while it is still in the processor's cache: on
// a case of ten thousand files a second pass over the parsed infos, long out
// of the cache, adds a fifth to the time of all the parsing.
class RecordSlots {
 public:
  // Refuses a list with a repeated ID, then one with an ID of 0 or less.
  explicit RecordSlots(const std::vector<int>& fileIds) : records_(fileIds.size()) {
    slotOf_.reserve(fileIds.size());
    bool repeated = false;
    for (std::size_t i = 0; i < fileIds.size(); ++i) {
      repeated = !slotOf_.emplace(fileIds[i], i).second || repeated;
    }
    if (repeated) throw std::runtime_error("duplicate SDK file ID");
    for (const int id : fileIds) {
      if (id <= 0) throw std::runtime_error("invalid SDK file ID");
    }
  }

  // The next info in the host's order; `onRecord` may be empty.
  void place(json info, const RecordHook& onRecord) {
    const int id = infoIdentity(info);
    const auto slot = slotOf_.find(id);
    if (slot == slotOf_.end() || records_[slot->second].is_object()) {
      throw std::runtime_error("foreign or duplicate SDK file identity");
    }
    info["sdkFileID"] = id;
    info["fileID"] = id;
    json& record = records_[slot->second];
    record = std::move(info);
    ++placed_;
    if (onRecord) onRecord(record, slot->second);
  }

  // Each requested ID is distinct, and each placed info named a different one.
  std::vector<json> take() {
    if (placed_ < records_.size()) throw std::runtime_error("incomplete SDK file identities");
    return std::move(records_);
  }

 private:
  std::unordered_map<int, std::size_t> slotOf_;
  std::vector<json> records_;  // null until placed; a placed record is an object
  std::size_t placed_ = 0;
};

}  // namespace

std::vector<json> buildFileRecords(const std::vector<int>& fileIds,
                                   const std::vector<std::string>& infoTexts) {
  return buildFileRecords(fileIds, infoTexts, RecordHook());
}

std::vector<json> buildFileRecords(const std::vector<int>& fileIds,
                                   const std::vector<std::string>& infoTexts,
                                   const RecordHook& onRecord) {
  RecordSlots slots(fileIds);
  for (const std::string& text : infoTexts) slots.place(parseSdkJson(text), onRecord);
  return slots.take();
}

std::vector<json> checkFileIdentities(const std::vector<int>& fileIds, std::vector<json> infos) {
  RecordSlots slots(fileIds);
  for (json& info : infos) slots.place(std::move(info), RecordHook());
  return slots.take();
}

bool containsFileId(const json& list, int fileId) {
  if (!list.is_structured()) return isNumberEqualTo(list, fileId);  // null is no number
  for (const json& element : list) {  // an object iterates over its member values
    if (isNumberEqualTo(element, fileId)) return true;
  }
  return false;
}

namespace {

// The 32-bit ID that equals `value` as isNumberEqualTo compares numbers, or
// nothing when no ID does.
std::optional<int> idEqualTo(const json& value) {
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxFileId)) return std::nullopt;
    number = static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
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
  medit::meditLinkAPI::FileType type = medit::meditLinkAPI::FILE_TYPE_NONE;
  return medit::meditLinkAPI::getFileType(fileId, type) == medit::MEDIT_SUCCESS &&
         type == medit::meditLinkAPI::FILE_TYPE_MESH_SCAN;
}

bool belongsToCase(const json& record, int caseItemID) {
  if (!record.is_object()) return true;
  const auto it = record.find("CaseItemID");
  return it == record.end() || isNumberEqualTo(*it, caseItemID);
}

bool isNumberEqualTo(const json& value, long long wanted) {
  if (value.is_number_unsigned()) {
    return wanted >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(wanted);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() == wanted;
  if (value.is_number_float()) return value.get<double>() == static_cast<double>(wanted);
  return false;
}

std::optional<CaseFiles> readCaseFiles(int caseItemID, const CaseFilesOptions& options) {
  namespace api = medit::meditLinkAPI;
  const auto fail = [&options](const std::string& message, medit::MeditErrorCode code) {
    if (options.answerFailuresTo != nullptr) {
      sendError(*options.answerFailuresTo, 502, message, code);
    }
    return std::nullopt;
  };
  // Built in place and returned as it is: the records of a large case are
  // never copied.
  std::optional<CaseFiles> files(std::in_place);
  medit::MeditErrorCode code = api::getFileIDs(caseItemID, files->fileIds);
  if (code != medit::MEDIT_SUCCESS) return fail("getFileIDs failed", code);
  if (files->fileIds.empty() && !options.readInfosOfEmptyCase) return files;
  std::vector<std::string> infoTexts;
  code = api::getFileInfos(files->fileIds, infoTexts);
  if (code != medit::MEDIT_SUCCESS) return fail("getFileInfos failed", code);
  try {
    files->records = buildFileRecords(files->fileIds, infoTexts, options.onRecord);
  } catch (const std::exception& error) {
    return fail(std::string("invalid SDK file identity: ") + error.what(), medit::MEDIT_SUCCESS);
  }
  return files;
}

}  // namespace quorvel
