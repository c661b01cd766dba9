#include "routes/FilesRoute.h"

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "addin/MeditSdk.h"
#include "routes/FileInventory.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;

// The records that the inventory hands over become the answer array as they
// are, without a copy per record.
static_assert(std::is_same_v<json::array_t, std::vector<json>>,
              "file records must be movable into a JSON array as a whole");

constexpr char kTypeCodeKey[] = "fileTypeCode";

// Where a record's type code goes: made room for while the inventory builds
// the record, so that filling it in after the type calls touches one map node
// instead of searching thousands of records that have left the cache. A value
// the host itself gave under that key stays until a type replaces it.
struct TypeCodeSlot {
  json* value = nullptr;
  bool added = false;  // the key is ours: it goes again when the type call fails
};

}  // namespace

void answerCaseFiles(const httplib::Request& req, httplib::Response& res) {
  const int caseItemID = pathId(req);

  std::vector<int> fileIds;
  medit::MeditErrorCode code = api::getFileIDs(caseItemID, fileIds);
  if (code != medit::MEDIT_SUCCESS) {
    sendError(res, 502, "getFileIDs failed", code);
    return;
  }
  // Asked also for an empty list of IDs.
  std::vector<std::string> infoTexts;
  code = api::getFileInfos(fileIds, infoTexts);
  if (code != medit::MEDIT_SUCCESS) {
    sendError(res, 502, "getFileInfos failed", code);
    return;
  }

  std::vector<TypeCodeSlot> typeCodes(fileIds.size());
  std::vector<json> records;
  try {
    records = buildFileRecords(fileIds, infoTexts, [&typeCodes](json& record, std::size_t i) {
      const auto member = record.get_ref<json::object_t&>().emplace(kTypeCodeKey, nullptr);
      typeCodes[i] = {&member.first->second, member.second};
    });
  } catch (const std::exception& e) {
    sendError(res, 502, std::string("invalid SDK file identity: ") + e.what(),
              medit::MEDIT_SUCCESS);
    return;
  }
  std::vector<std::string>().swap(infoTexts);  // the texts are parsed; free them early

  // Record i belongs to fileIds[i]: the inventory keeps the order of the IDs.
  for (std::size_t i = 0; i < records.size(); ++i) {
    api::FileType type = api::FILE_TYPE_NONE;
    if (api::getFileType(fileIds[i], type) == medit::MEDIT_SUCCESS) {
      *typeCodes[i].value = static_cast<int>(type);
    } else if (typeCodes[i].added) {
      records[i].erase(kTypeCodeKey);
    }
  }
  sendJson(res, json(std::move(records)), 200);
}

}  // namespace quorvel
